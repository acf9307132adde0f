// AacVoicePlayer: plays the AAC sound of the public cameras, which send it in ADTS frames, through
// the host's speech engine, which plays AMR-NB: each call decodes one ADTS frame to 16-bit PCM at
// 8 kHz, keeps the first channel, encodes every whole 20 ms of it as AMR-NB at 12.2 kbit/s (what is
// left over waits for the next frame) and plays the frames through the shared player base, also
// handing them back to the caller to record. AddData must not run on two threads at once (one
// receive thread calls it); the playback side is speech_player_base.h's.
#pragma once

#include <cstdint>

#include "devicewnd/speech_player_base.h"
#include "platform/com/module.h"
#include "platform/com/unknown.h"
#include "platform/host/amr_nb_encoder.h"
#include "platform/host/mv_data.h"

namespace camera {

struct IAacVoicePlayer : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{76791CB8-F4AA-44C5-9F01-8EBEA196CC7C}");
    // `format`: bits 8-15 the bits per sample, 16-23 the sample rate in kHz. Decodes the first ADTS
    // frame of `data`; the AMR frames made are appended to `out` (when given) and `mode` becomes 7.
    // S_OK, or S_FALSE (logged, `out` unchanged) when nothing could be decoded.
    virtual HRESULT AddData(const uint8_t* data, uint32_t format, uint32_t length, IMVBuffer* out, uint32_t* mode) = 0;
    virtual HRESULT Stop() = 0;
    // As the AMR file player's Open, but the first six bytes are skipped unread.
    virtual HRESULT Open(const wchar_t* path, uint32_t* seconds) = 0;
    virtual HRESULT Play() = 0;
};

class AacVoicePlayer : public devicewnd::SpeechPlayerBase,
                       public IAacVoicePlayer,
                       public IProvideClassInfo,
                       public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{8164706A-C61B-4B12-8072-BC15A039E2B8}");
    static constexpr uint32_t kAmrMode = 7;  // 12.2 kbit/s
    static constexpr uint32_t kPcmSamples = 5120;

    AacVoicePlayer();
    ~AacVoicePlayer() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT AddData(const uint8_t* data, uint32_t format, uint32_t length, IMVBuffer* out, uint32_t* mode) override;
    HRESULT Stop() override;
    HRESULT Open(const wchar_t* path, uint32_t* seconds) override;
    HRESULT Play() override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    // PCM of the first channel waiting for a whole 20 ms piece; for tests.
    uint32_t CarriedSamples() const { return m_nPcmSamples; }

private:
    bool ConfigureDecoder(const uint8_t* data, uint32_t format, uint32_t length);

    void* m_hAacDecoder = nullptr;
    bool m_bDecoderReady = false;
    int16_t m_pcm[kPcmSamples] = {};
    uint32_t m_nPcmSamples = 0;
    host::AmrNbEncoder m_encoder;
};

}  // namespace camera
