// The RTMP sender's frame queue: frames in arrival order, and the rule that bounds it. When more
// than `limit` video frames wait as new frames come, the frames from the oldest through the first
// waiting key frame (the whole queue when none waits) are dropped, and each dropped video frame
// counts as lost, so a slow connection loses frames instead of delaying the stream.
// Not thread-safe: the sender keeps it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "camera/vqt/upload_frame.h"

namespace vqt {

class UploadQueue {
public:
    void SetLimit(uint32_t videoFrames) { m_limit = videoFrames; }
    // `logEach` logs "LostCnt++" for each video frame dropped.
    void Add(UploadFrame frame, bool logEach);
    void Add(UploadBatch batch);
    // False when empty.
    bool Take(UploadFrame& frame);
    void Clear();
    bool Empty() const { return m_frames.empty(); }
    uint32_t VideoCount() const { return m_video; }
    uint32_t Lost() const { return m_lost; }
    void ResetLost() { m_lost = 0; }

private:
    void DropForRoom(bool logEach);
    void Push(UploadFrame&& frame);

    std::deque<UploadFrame> m_frames;
    uint32_t m_limit = 40;
    uint32_t m_video = 0;
    uint32_t m_lost = 0;
};

}  // namespace vqt
