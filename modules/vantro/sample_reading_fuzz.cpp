// Feeds arbitrary samples to the muxer as a camera's frames would reach it: each chunk is a kind
// byte (bit 0 video, bit 1 key frame), a 16-bit little-endian length and the bytes, so the
// parameter-set reading, the sequence-set parse and the AMR frame walk all meet damaged input.
#include <cstdint>
#include <cstdlib>

#include "modules/vantro/h264_parameter_sets.h"
#include "modules/vantro/mp4_muxer.h"
#include "platform/base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (vx::SetLogLevel(0), true);
    (void)quiet;
    const auto info =
        vantro::ReadSequenceParameterSet(std::string(reinterpret_cast<const char*>(data), size));
    if (info && (info->dwWidth == 0 || info->dwWidth > 8192 || info->dwHeight == 0 || info->dwHeight > 8192))
        std::abort();
    vantro::Mp4Muxer muxer;
    if (!muxer.Open(L"/dev/null", 0, 0)) return 0;
    muxer.SetAudioFormat(vantro::kAudioAmrNb);
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t kind = data[at];
        const size_t len = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
        muxer.WriteSample(data + at + 3, static_cast<uint32_t>(len), kind & 1, (kind >> 1) & 1);
        at += 3 + len;
    }
    muxer.Close();
    return 0;
}
