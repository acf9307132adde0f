// A FlowTestLink that records what the upload test's reader and sender hand it, for their tests.
// It keeps the first `keep` frames and counts the rest. Thread-safe.
#pragma once

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "camera/vqt/upload_frame.h"

namespace vqt::testing {

class RecordingFlowLink : public FlowTestLink {
public:
    explicit RecordingFlowLink(size_t keep = 100000) : m_keep(keep) {}

    void OnFlvFrame(UploadFrame frame) override { OnFlvFrames({std::move(frame)}); }
    void OnFlvFrames(UploadBatch batch) override {
        std::lock_guard lock(m_lock);
        batches += 1;
        for (UploadFrame& f : batch) {
            if (frames.size() < m_keep) frames.push_back(std::move(f));
        }
        m_changed.notify_all();
    }
    void OnFlvReadEnd() override { Count(readEnds); }
    void PostStopTest() override { Count(stops); }
    void PostUploadStarted() override { Count(uploadStarts); }

    // Waits (a safety cap, in real time) until `done` holds under the lock.
    template <class Pred>
    bool WaitFor(Pred done, int capMs = 20000) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(capMs), [&] { return done(); });
    }
    std::unique_lock<std::mutex> Locked() { return std::unique_lock(m_lock); }

    size_t batches = 0;
    std::vector<UploadFrame> frames;
    int readEnds = 0;
    int stops = 0;
    int uploadStarts = 0;

private:
    void Count(int& counter) {
        std::lock_guard lock(m_lock);
        counter += 1;
        m_changed.notify_all();
    }

    const size_t m_keep;
    std::mutex m_lock;
    std::condition_variable m_changed;
};

}  // namespace vqt::testing
