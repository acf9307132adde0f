/*
 * Runs a probe's Run on a detached thread, with m_running and m_exit guarded by one lock and both
 * the exit request and the thread's end announced through m_changed.
 */
#include "camera/vqt/probe_thread.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "camera/vqt/vqt_log.h"

namespace vqt {

bool ProbeThread::StartThread(std::shared_ptr<void> self) {
    std::lock_guard lock(m_lock);
    if (m_running) return false;
    m_running = true;
    // Clears an earlier exit request, so a probe that was stopped can start again.
    m_exit = false;
    try {
        std::thread([this, self = std::move(self)] {
            Run();
            // This lock is released before the captured self, which may be the last reference to
            // the object that owns the mutex.
            std::lock_guard done(m_lock);
            m_running = false;
            m_changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        VQT_LOG(L"probe thread could not start");
        m_running = false;
        return false;
    }
    return true;
}

void ProbeThread::AskExit() {
    std::lock_guard lock(m_lock);
    m_exit = true;
    m_changed.notify_all();
}

bool ProbeThread::WaitExited(uint32_t ms) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_running; });
}

bool ProbeThread::IsThreadRunning() {
    std::lock_guard lock(m_lock);
    return m_running;
}

bool ProbeThread::ExitAsked() {
    std::lock_guard lock(m_lock);
    return m_exit;
}

void ProbeThread::Nap(uint32_t ms) {
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_exit; });
}

}  // namespace vqt
