/*
 * Two triggers lead to the same reaction: a timer tick that finds another local IP address, and
 * the CS processor's own report of a broken connection. Both end in `asNetBroken`, which restarts
 * the processor. The remembered address is the only state, and since the entry points check that
 * they run on the main task, it needs no lock.
 */
#include "core/session/net_monitor.h"

#include "core/hub.h"
#include "core/transport/channel_mgr.h"
#include "core/transport/cs_processor.h"
#include "platform/base/log.h"
#include "platform/base/net.h"
#include "platform/base/sync.h"

namespace {

constexpr const char* kTag = "smartdevice.net_monitor";
constexpr uint32_t kTimerIpCheck = 0;
constexpr uint32_t kIpCheckMs = 5000;
constexpr uint8_t kStopNetBroken = 8;

}  // namespace

CNetMonitor::CNetMonitor() : CVXTimer(0, GetMainTask()) { GetCSProcessor()->SetNetBrokenSink(this); }

void CNetMonitor::Start() {
    CheckOnMainTask("CNetMonitor::Start");
    m_dwLocalIp = vxnet_getlocalip(0);
    if (m_dwLocalIp == 0) return;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "Start Check IP Change...CurIP[%s] ",
             vxnet_iptostr(m_dwLocalIp).c_str());
    SetTimer(kIpCheckMs, kTimerIpCheck, 0);
}

void CNetMonitor::OnTimer(uint32_t id) {
    CheckOnMainTask("CNetMonitor::OnTimer");
    if (id != kTimerIpCheck) return;
    const uint32_t ip = vxnet_getlocalip(0);
    if (ip == m_dwLocalIp) return;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "Notify IP Change Call asNetBroken,OldIP[%s] --> CurIP[%s]",
             vxnet_iptostr(m_dwLocalIp).c_str(), vxnet_iptostr(ip).c_str());
    // Stored before the restart, so the next tick compares with the new address and one change
    // causes one restart. Losing the address (0) and getting one back count as two changes.
    m_dwLocalIp = ip;
    asNetBroken("");
}

void CNetMonitor::OnNetBroken() {
    CheckOnMainTask("CNetMonitor::OnNetBroken");
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "asNetBroken, Change Buddy Status");
    asNetBroken("");
}

CNetMonitor* GetNetMonitor() {
    static CNetMonitor* monitor = new CNetMonitor;  // lives until the process ends
    return monitor;
}

void StartNetMonitor() {
    // The monitor is fetched only inside the branch, so without SSO this call neither creates it
    // nor registers its sink.
    if (GetChannelMgr()->IsSSO()) GetNetMonitor()->Start();
}

void asNetBroken(const std::string&) {
    CheckOnMainTask("asNetBroken");
    vxsyslog(VXLOG_ERROR, "smartdevice.assistant", __LINE__, "asNetBroken Stop Login, Change Buddy Status");
    // Stop has to come first, so that requests pending on the old connection end with reason 8
    // before Start connects again.
    GetCSProcessor()->Stop(kStopNetBroken);
    GetCSProcessor()->Start();
    vx_msleep(1);
}
