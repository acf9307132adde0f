#include "core/smallfile/mini_file_socket_watch.h"

#include <algorithm>
#include <cstdint>

#include "core/hub.h"
#include "platform/base/block_socket.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace {

constexpr const char* kTag = "smartdevice";

uint32_t TimeoutMs() {
    const int64_t ms = vx::Settings::Instance().GetInt("smallfile.socket_timeout_ms",
                                                       CMiniFileSocketWatch::kDefaultTimeoutMs);
    return static_cast<uint32_t>(std::clamp<int64_t>(ms, 1, UINT32_MAX));
}

}  // namespace

CMiniFileSocketWatch::CMiniFileSocketWatch() : CVXTimer(0, GetMainTask()) {}

uint32_t CMiniFileSocketWatch::Arm(uint32_t id, int sock) {
    // A restart takes a fresh id: a fall-due of the old deadline already on its way to OnTimer then
    // finds nothing, where reusing the id would let it shut down the next exchange.
    if (id != 0) Disarm(id);
    {
        std::lock_guard lock(m_mutex);
        do {
            id = ++m_dwLastId;
        } while (id == 0 || id == UINT32_MAX || m_mapSockets.count(id) != 0);  // -1 kills all
        m_mapSockets[id] = sock;
    }
    SetTimer(TimeoutMs(), id, 1);
    return id;
}

void CMiniFileSocketWatch::Disarm(uint32_t id) {
    {
        std::lock_guard lock(m_mutex);
        m_mapSockets.erase(id);
    }
    KillTimer(static_cast<int>(id));  // one that fires meanwhile finds nothing
}

void CMiniFileSocketWatch::OnTimer(uint32_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_mapSockets.find(id);
    if (it == m_mapSockets.end()) return;
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile: no answer within [%u] ms, connection shut down",
             TimeoutMs());
    vxsocket_shutdown(it->second);
    m_mapSockets.erase(it);
}

CMiniFileSocketWatch* GetMiniFileSocketWatch() {
    static CMiniFileSocketWatch* watch = new CMiniFileSocketWatch;  // lives until the process ends
    return watch;
}
