#include "core/session/net_monitor.h"

#include "core/hub.h"
#include "core/transport/channel_mgr.h"
#include "core/transport/cs_processor.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.net_monitor";

}  // namespace

CNetMonitor::CNetMonitor() : CVXTimer(0, GetMainTask()) { GetCSProcessor()->SetNetBrokenSink(this); }

void CNetMonitor::Start() {
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "local-IP monitoring of the TCP session is not available yet");
}

void CNetMonitor::OnTimer(uint32_t) {}

void CNetMonitor::OnNetBroken() {
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "OnNetBroken: reconnecting the TCP session is not available yet");
}

CNetMonitor* GetNetMonitor() {
    static CNetMonitor* monitor = new CNetMonitor;  // lives until the process ends
    return monitor;
}

void StartNetMonitor() {
    if (GetChannelMgr()->IsSSO()) GetNetMonitor()->Start();
}
