// CMVThreadModel: the host's worker thread object. StartThread runs Run once on a thread of its
// own; the object joins that thread when it is destroyed, so whoever deletes it (typically the main
// loop, told by the worker's last act) never leaves the thread running on a freed object. Start and
// destroy from one thread; Run runs on the worker.
#pragma once

#include <thread>

class CMVThreadModel {
public:
    CMVThreadModel() = default;
    CMVThreadModel(const CMVThreadModel&) = delete;
    CMVThreadModel& operator=(const CMVThreadModel&) = delete;
    virtual ~CMVThreadModel() {
        if (m_thread.joinable()) m_thread.join();
    }
    // False when the thread was started already.
    bool StartThread() {
        if (m_thread.joinable()) return false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }

protected:
    virtual void Run() = 0;

private:
    std::thread m_thread;
};
