// AmrFilePlayer: plays a device's AMR-NB voice clip, loaded from its "#!AMR\n" file or given as a
// stream of frames, through the host's speech engine (the shared player base). Created in process by
// the voice bubble and the camera views; any thread (speech_player_base.h).
#pragma once

#include "devicewnd/speech_player_base.h"
#include "platform/com/module.h"
#include "platform/com/unknown.h"

namespace devicewnd {

struct IAmrFilePlayer : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{76791CB8-F4AA-44C5-9F01-8EBEA196CC63}");
    // Appends the `length` bytes at data + offset to what waits for the engine; S_OK.
    virtual HRESULT AddData(const uint8_t* data, uint32_t offset, uint32_t length) = 0;
    virtual HRESULT Stop() = 0;
    // Loads the file for Play; `seconds` is its play time rounded to the nearest second.
    virtual HRESULT Open(const wchar_t* path, uint32_t* seconds) = 0;
    // E_FAIL when nothing is loaded; the loaded data stays for a later Play.
    virtual HRESULT Play() = 0;
};

class AmrFilePlayer : public SpeechPlayerBase, public IAmrFilePlayer, public IProvideClassInfo, public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{8164706A-C61B-4B12-8072-BC15A039E2A7}");

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT AddData(const uint8_t* data, uint32_t offset, uint32_t length) override;
    HRESULT Stop() override;
    HRESULT Open(const wchar_t* path, uint32_t* seconds) override;
    HRESULT Play() override;
    HRESULT GetClassInfo(ITypeInfo** info) override;
};

}  // namespace devicewnd
