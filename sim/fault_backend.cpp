/*
 * Decides the fate of each request between a caller and another back end. The decision is taken
 * under the mutex, the inner back end is called with the mutex released, and the mutex is taken
 * again to count the outcome. The count of calls in progress ties this path to TakeDown, which
 * waits for it to reach zero.
 */
#include "sim/fault_backend.h"

#include "platform/base/log.h"

namespace sim {
namespace {
constexpr const char* kTag = "sim.fault_backend";
}  // namespace

FaultBackend::FaultBackend(IBackend& inner) : m_inner(inner) {}

void FaultBackend::DropNext(uint32_t n) {
    std::lock_guard lock(m_mutex);
    m_queFaults.insert(m_queFaults.end(), n, std::nullopt);
}

void FaultBackend::ReplaceNextAnswer(const CBIBuffer& body) {
    std::lock_guard lock(m_mutex);
    m_queFaults.emplace_back(body);
}

void FaultBackend::SetDown(bool down) {
    std::lock_guard lock(m_mutex);
    m_bDown = down;
}

void FaultBackend::TakeDown() {
    std::unique_lock lock(m_mutex);
    m_bDown = true;
    // The wait releases the mutex, which calls on their way out need to lower the count; the flag
    // set above keeps new ones out.
    m_cvOutside.wait(lock, [this] { return m_nInside == 0; });
}

std::optional<CBIBuffer> FaultBackend::Handle(const SimRequest& request) {
    std::optional<CBIBuffer> replacement;
    {
        std::lock_guard lock(m_mutex);
        if (m_bDown) {
            ++m_counters.lost;
            vxsyslog(VXLOG_INFO, kTag, __LINE__, "down: [%s] seq[%u] lost", request.strServiceCmd.c_str(),
                     request.dwSeqWord);
            return std::nullopt;
        }
        if (!m_queFaults.empty()) {
            replacement = std::move(m_queFaults.front());
            m_queFaults.pop_front();
            if (!replacement) {
                ++m_counters.dropped;
                vxsyslog(VXLOG_INFO, kTag, __LINE__, "[%s] seq[%u] dropped", request.strServiceCmd.c_str(),
                         request.dwSeqWord);
                return std::nullopt;
            }
        }
        // Counted in the same locked section as the down check, so TakeDown cannot see zero
        // between that check and the inner call.
        ++m_nInside;
    }
    std::optional<CBIBuffer> answer = m_inner.Handle(request);
    std::lock_guard lock(m_mutex);
    if (--m_nInside == 0) m_cvOutside.notify_all();
    if (replacement) {
        ++m_counters.replaced;
        return replacement;
    }
    ++m_counters.passed;
    return answer;
}

FaultBackend::Counters FaultBackend::GetCounters() const {
    std::lock_guard lock(m_mutex);
    return m_counters;
}

}  // namespace sim
