// CMVThreadModel: the host's worker thread object. StartThread runs Run once on a thread of its
// own. Delete it only once Run has done its work (typically on the main loop, told by the worker's
// last act): the object then joins the thread's last steps, so no thread runs on a freed object. Deleted by
// its own worker (when nobody else could take it, as after the main loop has gone), it lets the
// ending thread go instead. StopThread sets the exit event that Run polls (QueryExitEvent) and waits
// a bounded time for Run to return. Start and stop from one thread; Run runs on the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class CMVThreadModel {
public:
    CMVThreadModel() = default;
    CMVThreadModel(const CMVThreadModel&) = delete;
    CMVThreadModel& operator=(const CMVThreadModel&) = delete;
    virtual ~CMVThreadModel() {
        if (!m_thread.joinable()) return;
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    // False when the thread was started already.
    bool StartThread() {
        if (m_thread.joinable()) return false;
        // Run waits until the thread is ours: it may end (and delete) the object right away.
        std::lock_guard lock(m_startMutex);
        {
            std::lock_guard running(m_pState->mutex);
            m_pState->bRunning = true;
        }
        // The end is told through the shared state: Run may have deleted the object.
        m_thread = std::thread([this, state = m_pState] {
            { std::lock_guard started(m_startMutex); }
            Run();
            std::lock_guard ended(state->mutex);
            state->bRunning = false;
            state->ended.notify_all();
        });
        return true;
    }
    // Asks Run to end and waits at most `waitMs` (a bound on a thread's end, not a protocol time);
    // true when it has ended. The destructor still joins a thread that outlived the wait.
    bool StopThread(uint32_t waitMs) {
        m_bExit.store(true);
        std::unique_lock lock(m_pState->mutex);
        return m_pState->ended.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !m_pState->bRunning; });
    }
    bool IsThreadRunning() const {
        std::lock_guard lock(m_pState->mutex);
        return m_pState->bRunning;
    }
    // Whether StopThread was called: a long Run polls it.
    bool QueryExitEvent() const { return m_bExit.load(); }

protected:
    virtual void Run() = 0;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        bool bRunning = false;
    };
    std::mutex m_startMutex;
    const std::shared_ptr<State> m_pState = std::make_shared<State>();
    std::atomic<bool> m_bExit{false};
    std::thread m_thread;
};
