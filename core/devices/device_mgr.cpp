#include "core/devices/device_mgr.h"

#include "platform/base/log.h"

void CDeviceMgr::OnSetupComplete(uint64_t din, uint32_t error) {
    vxsyslog(VXLOG_INFO, "smartdevice.device_mgr", __LINE__, "OnSetupComplete din:%llu error:%u (not handled yet)",
             static_cast<unsigned long long>(din), error);
}

void CDeviceMgr::OnDeviceList(const tag_st_nfc_device_list*) {
    vxsyslog(VXLOG_INFO, "smartdevice.device_mgr", __LINE__, "OnDeviceList (not handled yet)");
}

CDeviceMgr* GetDeviceMgr() {
    static CDeviceMgr* mgr = new CDeviceMgr;  // lives until the process ends
    return mgr;
}
