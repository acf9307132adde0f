// VoiceStatusStore: the status of each voice message by message id (16 once played, absent or 0 not
// yet), kept in memory while the plug-in runs. Init reads it from "NEXAudioMsgStatus.dat" in the
// user's "FileRecv\NEXFile\AudioInfo" folder (mounted as "NEXAudioMsgFileSystem:"), Uninit writes it
// back. The file is a serialised host bag whose array "arrMsgStatus" holds one record
// {"msgID", "dwStatus"} per message in ascending id order; a file that cannot be read or does not
// parse is moved aside (and the table starts empty; when it cannot be moved, nothing is saved over
// it), and a save goes through a temporary file, so a failed one leaves the old file. Main thread
// only, checked in debug builds.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/com/module.h"
#include "platform/host/plugin_context.h"

namespace devicewnd {

struct IVoiceStatusStore : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{C3BA6E50-E243-4420-BF78-F04B9D0C0A0D}");
    // Leaves `status` as it was for an id the table does not hold.
    virtual HRESULT GetStatus(uint64_t msgId, uint32_t* status) = 0;
    virtual HRESULT SetStatus(uint64_t msgId, uint32_t status) = 0;
    virtual HRESULT RemoveStatus(uint64_t msgId) = 0;
};

using VoiceStatusTable = std::map<uint64_t, uint32_t>;

// The file's bytes into `table` (a later duplicate id wins); false, with `table` untouched, when
// they are not a serialised bag with the status array.
bool ParseVoiceStatusFile(const uint8_t* data, size_t length, VoiceStatusTable& table);
std::vector<uint8_t> SerializeVoiceStatusTable(const VoiceStatusTable& table);

class VoiceStatusStore : public IVoiceStatusStore,
                         public com::DispatchImpl<IPluginObject>,
                         public IProvideClassInfo,
                         public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{8ABDD9C3-9746-44C6-A498-6A451E571143}");
    static constexpr uint32_t kPlayed = 16;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT GetStatus(uint64_t msgId, uint32_t* status) override;
    HRESULT SetStatus(uint64_t msgId, uint32_t status) override;
    HRESULT RemoveStatus(uint64_t msgId) override;

    HRESULT Init() override;
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

private:
    HRESULT LoadStatusFile();
    void SaveStatusFile();

    VoiceStatusTable m_table;
    bool m_bKeepFile = false;  // the file could be neither read nor moved aside
};

}  // namespace devicewnd
