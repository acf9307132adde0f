// The upload test's frames: what the FLV reader cuts from the sample file and the RTMP sender
// publishes, and the link through which both threads reach their session. Plain data; a frame
// belongs to whoever holds it.
#pragma once

#include <cstdint>
#include <vector>

namespace vqt {

inline constexpr uint32_t kFlvAudio = 8;
inline constexpr uint32_t kFlvVideo = 9;

struct UploadFrame {
    uint32_t key = 0;        // 1 for a video key frame
    uint32_t timestamp = 0;  // the tag's 32-bit time stamp plus the reader's loop offset
    uint32_t type = 0;       // kFlvAudio or kFlvVideo
    std::vector<uint8_t> data;  // the tag body
};

// The audio frames read before one video frame, then that video frame.
using UploadBatch = std::vector<UploadFrame>;

// The session as its reader and sender see it. Called on their threads; the posting operations
// only post to the main thread, and do nothing once the session is gone.
class FlowTestLink {
public:
    virtual ~FlowTestLink() = default;
    virtual void OnFlvFrame(UploadFrame frame) = 0;
    virtual void OnFlvFrames(UploadBatch batch) = 0;
    virtual void OnFlvReadEnd() = 0;
    virtual void PostStopTest() = 0;
    // The sender took its first frame: the heartbeats begin.
    virtual void PostUploadStarted() = 0;
};

}  // namespace vqt
