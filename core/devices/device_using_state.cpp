/*
 * Receives replies and timeouts for requests and only logs their command; nothing is decoded,
 * stored or passed on, so neither outcome changes any state here.
 */
#include "core/devices/device_using_state.h"

#include "core/hub.h"
#include "core/transport/cs_records.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.device_mgr";

}  // namespace

void CDeviceUsingState::OnReply(tag_pt_obj*, tag_pt_cs_rq* request) {
    CheckOnMainTask("CDeviceUsingState::OnReply");
    // A null request is allowed and logged as command 0, here and on a timeout.
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "[CDeviceUsingState::OnReply] cmd:%d: unknown answer ignored",
             request ? static_cast<int>(request->wCmd) : 0);
}

void CDeviceUsingState::OnTimeOut(tag_pt_cs_rq* request) {
    CheckOnMainTask("CDeviceUsingState::OnTimeOut");
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "[CDeviceUsingState::OnTimeOut] cmd:%d: ignored",
             request ? static_cast<int>(request->wCmd) : 0);
}
