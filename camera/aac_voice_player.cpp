/*
 * Turns AAC in ADTS frames into AMR-NB, for playback and for the caller's buffer. The first usable
 * frame also configures the decoder; after that, each call passes through extraction, decoding,
 * checks on the decoder's answer, the PCM carry and the encoder. The refusals come before the
 * carry, so a refused frame leaves the waiting samples and `out` as they were. Decoder and carry
 * hold state between calls, so the frames of one stream must go in order to one player.
 */
#include "camera/aac_voice_player.h"

#include <neaacdec.h>

#include <algorithm>
#include <vector>

#include "camera/adts_frame.h"
#include "plugin/plugin_log.h"

namespace camera {
namespace {

constexpr wchar_t kTag[] = L"AACPlayer";
constexpr int kLevel = 2;
constexpr uint32_t kSampleRate = 8000;

// Hands SetContent the old bytes and the new ones joined, so frames from earlier calls stay in
// front.
void AppendTo(IMVBuffer* out, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> all(out->GetData(), out->GetData() + out->GetSize());
    all.insert(all.end(), bytes.begin(), bytes.end());
    out->SetContent(all.data(), static_cast<uint32_t>(all.size()));
}

}  // namespace

// A failure here is only logged. Without a decoder AddData gives S_FALSE at once; without an
// encoder it makes no AMR frames, and `out` and `mode` stay untouched.
AacVoicePlayer::AacVoicePlayer() : m_hAacDecoder(NeAACDecOpen()) {
    if (!m_hAacDecoder) NEX_LOG(kLevel, kTag, L"%s", "Create AAC Decoder failed");
    if (!m_encoder.IsOpen()) NEX_LOG(kLevel, kTag, L"%s", "Create Amr handle failed");
}

AacVoicePlayer::~AacVoicePlayer() {
    if (m_hAacDecoder) NeAACDecClose(static_cast<NeAACDecHandle>(m_hAacDecoder));
}

// IAacVoicePlayer and IProvideClassInfo each bring an IUnknown; answering IUnknown through the
// first one every time keeps the object's COM identity single.
void* AacVoicePlayer::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IAacVoicePlayer::kIid) return static_cast<IAacVoicePlayer*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

// Takes the sample format from `format`: 0x081000 means 8 * 1000 Hz and 16 bits. A refusal leaves
// m_bDecoderReady false, so the next AddData tries again with its own frame.
bool AacVoicePlayer::ConfigureDecoder(const uint8_t* data, uint32_t format, uint32_t length) {
    auto* decoder = static_cast<NeAACDecHandle>(m_hAacDecoder);
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(decoder);
    config->defObjectType = LC;
    config->defSampleRate = ((format >> 16) & 0xFF) * 1000;
    if (const uint32_t bits = (format >> 8) & 0xFF; bits != 16) {
        NEX_LOG(kLevel, kTag, L"Only Support 16 bits now,nBit=%d", static_cast<int>(bits));
        return false;
    }
    config->outputFormat = FAAD_FMT_16BIT;
    // Otherwise FAAD may double a low sample rate on the guess that SBR is present, and 8 kHz
    // sound would fail AddData's rate check.
    config->dontUpSampleImplicitSBR = 1;
    NeAACDecSetConfiguration(decoder, config);
    uint8_t frame[kAdtsFrameBufferBytes];
    size_t frameLength = 0;
    if (ExtractAdtsFrame(data, length, frame, &frameLength) != 0) {
        NEX_LOG(kLevel, kTag, L"%s", "get_one_ADTS_frame failed");
        return false;
    }
    unsigned long rate = 0;
    unsigned char channels = 0;
    NeAACDecInit(decoder, frame, static_cast<unsigned long>(frameLength), &rate, &channels);
    m_bDecoderReady = true;
    return true;
}

HRESULT AacVoicePlayer::AddData(const uint8_t* data, uint32_t format, uint32_t length, IMVBuffer* out, uint32_t* mode) {
    if (!m_hAacDecoder || !data || !length) return S_FALSE;
    if (!m_bDecoderReady && !ConfigureDecoder(data, format, length)) return S_FALSE;
    uint8_t frame[kAdtsFrameBufferBytes];
    size_t frameLength = 0;
    if (ExtractAdtsFrame(data, length, frame, &frameLength) != 0) {
        NEX_LOG(kLevel, kTag, L"%s", "get_one_ADTS_frame failed");
        return S_FALSE;
    }
    NeAACDecFrameInfo info{};
    const auto* pcm = static_cast<const int16_t*>(
        NeAACDecDecode(static_cast<NeAACDecHandle>(m_hAacDecoder), &info, frame, static_cast<unsigned long>(frameLength)));
    if (info.error > 0) {
        NEX_LOG(kLevel, kTag, L"NeAACDecDecode failed[%d], err_msg:%s", static_cast<int>(info.error),
                NeAACDecGetErrorMessage(info.error));
        return S_FALSE;
    }
    // Not always an error in the stream: the decoder can take a frame and give no samples yet, as
    // it may with the first one.
    if (!pcm || info.samples == 0) {
        NEX_LOG(kLevel, kTag, L"NeAACDecDecode failed, out_data null or samples[%lu]==0", info.samples);
        return S_FALSE;
    }
    if (info.samplerate != kSampleRate) {
        NEX_LOG(kLevel, kTag, L"Only Support 8k sample rate now, samplerate=%lu", info.samplerate);
        return S_FALSE;
    }
    // The first channel by the decoder's own channel count, after what the last frame left over.
    const size_t channels = std::max<size_t>(info.channels, 1);
    // `samples` counts all channels together and the PCM is interleaved: 2048 samples of stereo
    // give 1024, taken from indexes 0, 2, 4 and so on. The bound keeps the carry inside m_pcm.
    for (size_t i = 0; i < info.samples / channels && m_nPcmSamples < kPcmSamples; ++i)
        m_pcm[m_nPcmSamples++] = pcm[i * channels];

    std::vector<uint8_t> amr;
    uint32_t used = 0;
    if (m_encoder.IsOpen()) {
        // With 64 samples waiting and 1024 new ones, 1088 make six pieces of 160, and 128 are
        // left.
        for (; used + host::AmrNbEncoder::kSamplesPerFrame <= m_nPcmSamples; used += host::AmrNbEncoder::kSamplesPerFrame) {
            const std::string encoded =
                m_encoder.Encode(std::span<const int16_t>(m_pcm + used, host::AmrNbEncoder::kSamplesPerFrame));
            amr.insert(amr.end(), encoded.begin(), encoded.end());
        }
    }
    // The rest moves to the front, where the next frame's samples join on without a gap.
    std::copy(m_pcm + used, m_pcm + m_nPcmSamples, m_pcm);
    m_nPcmSamples -= used;
    if (!amr.empty()) {
        if (out) AppendTo(out, amr);
        if (mode) *mode = kAmrMode;
        AppendPending(amr.data(), static_cast<uint32_t>(amr.size()));
    }
    return S_OK;
}

HRESULT AacVoicePlayer::Stop() { return StopPlayback(); }

HRESULT AacVoicePlayer::Open(const wchar_t* path, uint32_t* seconds) { return LoadAmrFile(path, false, seconds); }

HRESULT AacVoicePlayer::Play() { return PlayPending(); }

HRESULT AacVoicePlayer::GetClassInfo(ITypeInfo** info) {
    // The out pointer is cleared even though the call fails, so the caller never reads a stale
    // one.
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

}  // namespace camera
