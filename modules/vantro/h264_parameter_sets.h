// Reading what a muxer needs from an H.264 key frame in Annex B form (start codes 00 00 01 or
// 00 00 00 01): its sequence and picture parameter sets, and from the sequence set the picture size
// and the frame duration of its timing information. Bounds-checked on every read, for bytes that
// come from a camera; pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vantro {

struct H264StreamInfo {
    uint32_t dwWidth = 0;
    uint32_t dwHeight = 0;
    // Seconds per frame as a fraction; 1/25 when the sequence set carries no timing.
    uint32_t dwFrameNum = 1;
    uint32_t dwFrameDen = 25;
};

struct H264ParameterSets {
    std::string sps;  // the NAL units without their start codes
    std::string pps;
};

// The first sequence and picture parameter sets of the access unit; nullopt unless both are there.
std::optional<H264ParameterSets> FindParameterSets(const uint8_t* data, size_t len);

// The size (1 to 8192 on each side, after cropping) and frame rate of a sequence parameter set NAL
// unit; nullopt for a damaged or unsupported one.
std::optional<H264StreamInfo> ReadSequenceParameterSet(const std::string& sps);

}  // namespace vantro
