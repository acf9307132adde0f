#include "core/devices/device_mgr.h"

#include "platform/base/log.h"

void CDeviceMgr::OnSetupComplete(uint64_t din, uint32_t error) {
    vxsyslog(VXLOG_INFO, "smartdevice.device_mgr", __LINE__,
             "OnSetupComplete din:%llu error:%u (not handled yet)", static_cast<unsigned long long>(din),
             error);
}

void CDeviceMgr::OnDeviceList(const tag_st_nfc_device_list*) {
    vxsyslog(VXLOG_INFO, "smartdevice.device_mgr", __LINE__, "OnDeviceList (not handled yet)");
}

namespace {

bool NotAvailable(const char* operation) {
    vxsyslog(VXLOG_WARNING, "smartdevice.device_mgr", __LINE__, "%s: not available yet", operation);
    return false;
}

}  // namespace

bool CDeviceMgr::FetchDeviceList() { return NotAvailable("FetchDeviceList"); }

bool CDeviceMgr::UnBind(uint64_t) { return NotAvailable("UnBind"); }

bool CDeviceMgr::SetRemark(uint64_t, const bi_str_utf8&) { return NotAvailable("SetRemark"); }

bool CDeviceMgr::QueryDeviceStatus(const std::vector<uint64_t>&) { return NotAvailable("QueryDeviceStatus"); }

bool CDeviceMgr::QueryIsDeviceHasBeenBinded(uint32_t, const bi_str_utf8&) {
    return NotAvailable("QueryIsDeviceHasBeenBinded");
}

bool CDeviceMgr::FetchProductInfo(uint32_t) { return NotAvailable("FetchProductInfo"); }

bool CDeviceMgr::FetchBinderList(const std::array<uint32_t, 6>&) { return NotAvailable("FetchBinderList"); }

bool CDeviceMgr::SetDeviceVasFlag(const std::array<uint32_t, 5>&) { return NotAvailable("SetDeviceVasFlag"); }

bool CDeviceMgr::GetDeviceInfo(uint64_t, tag_st_device_info*) const { return false; }

bool CDeviceMgr::LoadLocalDeviceData() { return NotAvailable("LoadLocalDeviceData"); }

CDeviceMgr* GetDeviceMgr() {
    static CDeviceMgr* mgr = new CDeviceMgr;  // lives until the process ends
    return mgr;
}
