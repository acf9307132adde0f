// The upload test's heartbeat worker: one per attempt, started when the upload takes its first
// frame. It sends a heartbeat at once and then at the first 500 ms tick after each heartbeat
// interval, with the frame time its source gives, and one last heartbeat when it is stopped. The
// ticks are delayed calls of its own task thread on the injectable clock, so a manual clock drives
// them. It holds its frame-time source, so nothing it reads dies before it.
//
// Threading: Start and Stop on the main thread; the heartbeats go out on the worker's thread, the
// last one on Stop's. Stop joins the thread; destruction stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/task.h"

namespace vqt {

class FrameTimeSource {
public:
    virtual ~FrameTimeSource() = default;
    virtual uint32_t GetFrameTime() = 0;
};

class HeartBeatWorker {
public:
    using Send = std::function<void(uint32_t frameTime)>;
    HeartBeatWorker(uint32_t intervalMs, std::shared_ptr<FrameTimeSource> source, Send send);
    ~HeartBeatWorker();
    HeartBeatWorker(const HeartBeatWorker&) = delete;
    HeartBeatWorker& operator=(const HeartBeatWorker&) = delete;

    bool Start();
    // Ends the ticks, joins the thread and sends the last heartbeat (once).
    void Stop();
    // Heartbeat threads running now in the process: none may outlive its attempt.
    static int Running();

private:
    void Tick();

    static constexpr uint32_t kTickMs = 500;
    const uint32_t m_interval;
    const std::shared_ptr<FrameTimeSource> m_source;
    const Send m_send;
    CVXTaskBase m_task{"HeartBeat", 0, 0};
    std::atomic<bool> m_stop{false};
    bool m_started = false;
    uint64_t m_last = 0;
    bool m_sentOnce = false;
};

}  // namespace vqt
