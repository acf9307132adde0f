/*
 * Looks up the handler for a request's command and runs it. One mutex guards both the table and
 * the count of unmatched commands, and is held only for the lookup, never while a handler runs.
 */
#include "sim/backend.h"

#include "platform/base/log.h"

namespace sim {

void Backend::SetHandler(const std::string& serviceCmd, Handler handler) {
    std::lock_guard lock(m_mutex);
    m_mapHandlers[serviceCmd] = std::move(handler);
}

std::optional<CBIBuffer> Backend::Handle(const SimRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_mapHandlers.find(request.strServiceCmd);
        if (it == m_mapHandlers.end()) {
            ++m_dwUnknown;
            vxsyslog(VXLOG_WARNING, "sim.backend", __LINE__,
                     "unknown service command [%s] seq[%u]: no answer", request.strServiceCmd.c_str(),
                     request.dwSeqWord);
            return std::nullopt;
        }
        // Copied out so that it stays callable if SetHandler replaces the entry meanwhile, and so
        // that a handler can itself use this table without deadlocking on the mutex.
        handler = it->second;
    }
    return handler(request);
}

bool Backend::HasHandler(const std::string& serviceCmd) const {
    std::lock_guard lock(m_mutex);
    return m_mapHandlers.count(serviceCmd) != 0;
}

Backend::Handler Backend::GetHandler(const std::string& serviceCmd) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_mapHandlers.find(serviceCmd);
    return it == m_mapHandlers.end() ? Handler() : it->second;
}

uint32_t Backend::GetUnknownCount() const {
    std::lock_guard lock(m_mutex);
    return m_dwUnknown;
}

}  // namespace sim
