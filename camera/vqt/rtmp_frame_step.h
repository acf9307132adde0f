// The frame a video packet of an RTMP pull gives: a sequence header sets the NAL length size and
// the parameter-set lengths; a packet of NAL units is one frame, kind 0 when it holds an IDR slice
// (once both parameter sets are known), kind 1 when it holds another slice after the first IDR.
// The walk checks every read against the packet's end, ends without a frame at a unit longer than
// what remains, and always moves forward. Not thread-safe (the pull thread's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vqt {

class RtmpFrameStep {
public:
    // `body` is the packet's body (its first byte frame type and codec); answers the frame's kind.
    std::optional<uint32_t> Step(const uint8_t* body, size_t length);

private:
    bool m_bIdrSeen = false;
    size_t m_lengthSize = 0;  // 0 until a sequence header; units are then read with 4
    uint32_t m_spsLength = 0;
    uint32_t m_ppsLength = 0;
};

}  // namespace vqt
