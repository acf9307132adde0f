/*
 * Decides whether a device notice is acted on and logs the cause of each refusal.
 */
#include "core/devices/device_notice.h"

#include "platform/base/log.h"

bool AcceptDeviceNotice(const DEVMSG::tagMsgHead& head, uint64_t din, bool listed, const char* tag,
                        const char* what) {
    if (head.bServerRoute || (head.dwFromUin == din && listed)) return true;
    // The sender is tested first: with din 7, a notice from peer 9 logs "another sender" even when
    // 7 is unlisted.
    vxsyslog(VXLOG_WARNING, tag, __LINE__, "%s about device %llu from peer %llu dropped: %s", what,
             static_cast<unsigned long long>(din), static_cast<unsigned long long>(head.dwFromUin),
             head.dwFromUin != din ? "another sender" : "a device the account does not list");
    return false;
}
