/*
 * Keeps the video count in step with the frames as they enter, leave or are dropped. Both Add
 * forms make room before they push, so new frames are not among those dropped and the count may
 * exceed the limit until the next Add. Clear leaves the lost count alone.
 */
#include "camera/vqt/upload_queue.h"

#include "camera/vqt/vqt_log.h"

namespace vqt {

void UploadQueue::DropForRoom(bool logEach) {
    if (m_video <= m_limit || m_frames.empty()) return;
    // Without a key frame this stays at the last index, which empties the queue.
    size_t k = m_frames.size() - 1;
    for (size_t i = 0; i < m_frames.size(); ++i) {
        if (m_frames[i].key) {
            k = i;
            break;
        }
    }
    // With audio, video, key, video waiting, k is 2: three frames go, two count as lost, and the
    // last video frame stays.
    for (size_t i = 0; i <= k; ++i) {
        if (m_frames.front().type == kFlvVideo) {
            m_lost += 1;
            if (m_video > 0) m_video -= 1;
            if (logEach) VQT_LOG(L"LostCnt++");
        }
        m_frames.pop_front();
    }
}

void UploadQueue::Push(UploadFrame&& frame) {
    if (frame.type == kFlvVideo) m_video += 1;
    m_frames.push_back(std::move(frame));
}

void UploadQueue::Add(UploadFrame frame, bool logEach) {
    DropForRoom(logEach);
    Push(std::move(frame));
}

void UploadQueue::Add(UploadBatch batch) {
    DropForRoom(false);
    for (UploadFrame& frame : batch) Push(std::move(frame));
}

bool UploadQueue::Take(UploadFrame& frame) {
    if (m_frames.empty()) return false;
    frame = std::move(m_frames.front());
    m_frames.pop_front();
    if (frame.type == kFlvVideo && m_video > 0) m_video -= 1;
    return true;
}

void UploadQueue::Clear() {
    m_frames.clear();
    m_video = 0;
}

}  // namespace vqt
