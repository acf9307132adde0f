#include "core/session/heartbeat.h"

#include "core/hub.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "baseim.heart_beat";

}  // namespace

CHeartBeat::CHeartBeat() : CVXTimer(0, GetMainTask()) {}

void CHeartBeat::SayHello() {
    vxsyslog(VXLOG_WARNING, kTag, __LINE__,
             "[CHeartBeat::SayHello] hello over the TCP session is not available yet");
}

void CHeartBeat::KillTimers() { KillTimer(-1); }

void CHeartBeat::OnReply(tag_pt_obj*, tag_pt_cs_rq*) {}

void CHeartBeat::OnTimeOut(tag_pt_cs_rq*) {}

void CHeartBeat::OnTimer(uint32_t) {}
