// The worker thread of a probe. The thread holds the probe (the reference given at start), so a
// stop whose bounded wait runs out only drops the caller's reference and never frees a running
// thread. StartThread, AskExit, WaitExited and IsThreadRunning may be called on any thread; Run
// runs on the worker, and its naps end early when an exit is asked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vqt {

class ProbeThread {
public:
    virtual ~ProbeThread() = default;

protected:
    // False when the thread already runs or cannot be started.
    bool StartThread(std::shared_ptr<void> self);
    void AskExit();
    // Waits at most `ms` real milliseconds; true when the thread has ended (or never ran).
    bool WaitExited(uint32_t ms);
    bool IsThreadRunning();
    bool ExitAsked();
    // Sleeps `ms` real milliseconds, or less when an exit is asked.
    void Nap(uint32_t ms);

    virtual void Run() = 0;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_running = false;
    bool m_exit = false;
};

}  // namespace vqt
