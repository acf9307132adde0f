// CMVThreadModel: the host's worker thread object. StartThread runs Run once on a thread of its
// own. Delete it only once Run has done its work (typically on the main loop, told by the worker's
// last act): the object then joins the thread's last steps, so no thread runs on a freed object. Deleted by
// its own worker (when nobody else could take it, as after the main loop has gone), it lets the
// ending thread go instead. Start from one thread; Run runs on the worker.
#pragma once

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
        m_thread = std::thread([this] {
            { std::lock_guard started(m_startMutex); }
            Run();
        });
        return true;
    }

protected:
    virtual void Run() = 0;

private:
    std::mutex m_startMutex;
    std::thread m_thread;
};
