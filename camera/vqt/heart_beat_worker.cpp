/*
 * A Tick that posts itself again sends the heartbeats on the task thread; Start posts the first,
 * and Stop sends the last. Tick alone touches m_last and m_sentOnce, so they need no lock.
 */
#include "camera/vqt/heart_beat_worker.h"

#include "camera/vqt/vqt_log.h"
#include "platform/base/clock.h"

namespace vqt {
namespace {
std::atomic<int> g_running{0};
}  // namespace

HeartBeatWorker::HeartBeatWorker(uint32_t intervalMs, std::shared_ptr<FrameTimeSource> source, Send send)
    : m_interval(intervalMs), m_source(std::move(source)), m_send(std::move(send)) {}

HeartBeatWorker::~HeartBeatWorker() { Stop(); }

bool HeartBeatWorker::Start() {
    if (m_started || !m_source) return false;
    if (!m_task.Start()) {
        VQT_LOG(L"HeartBeatThread could not start");
        return false;
    }
    m_started = true;
    ++g_running;
    m_task.Post([this] { Tick(); });
    return true;
}

void HeartBeatWorker::Tick() {
    if (m_stop.load()) return;
    const uint64_t now = vx::GetClock().MonotonicMs();
    // Measured from the last send: an interval of 1200 with ticks at 500 sends at 0, 1500 and
    // 3000.
    if (!m_sentOnce || now - m_last >= m_interval) {
        m_send(m_source->GetFrameTime());
        m_last = now;
        m_sentOnce = true;
    }
    m_task.PostDelayed([this] { Tick(); }, kTickMs);
}

void HeartBeatWorker::Stop() {
    // The exchange lets one call through, so the destructor's Stop after an explicit one sends
    // nothing.
    if (!m_started || m_stop.exchange(true)) return;
    // Stopped before the last send, so m_send does not run on two threads at once.
    m_task.Stop();
    --g_running;
    m_send(m_source->GetFrameTime());
}

int HeartBeatWorker::Running() { return g_running.load(); }

}  // namespace vqt
