#include "core/messaging/read_report.h"

#include "platform/base/log.h"

void CReadReport::AddKey(const tagMsgKey& key) {
    // Nothing confirms pushes yet: the key is only recorded in the log.
    vxsyslog(VXLOG_DETAIL, "smartdevice.readreport", __LINE__,
             "[CReadReport::AddKey]not reported yet, msg seq:%u from:%llu to:%llu uid:%llu type:0x%x",
             key.dwMsgSeq, static_cast<unsigned long long>(key.ddwFromUin),
             static_cast<unsigned long long>(key.ddwToUin), static_cast<unsigned long long>(key.ddwMsgUid),
             key.dwMsgType);
}

CReadReport* GetReadReport() {
    static CReadReport* report = new CReadReport;
    return report;
}
