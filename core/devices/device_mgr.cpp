#include "core/devices/device_mgr.h"

#include "core/devices/device_records.h"
#include "core/hub.h"
#include "core/im_notify.h"
#include "platform/base/log.h"

CDeviceMgr::CDeviceMgr() { GetCloudDeviceMgr()->SetPrintSink(this); }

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

void CDeviceMgr::GetDeviceList(std::vector<tag_st_device_info>* out) {
    FetchDeviceList();  // the list was never fetched
    CopyDeviceList(out);
}

void CDeviceMgr::CopyDeviceList(std::vector<tag_st_device_info>* out) const {
    if (out) out->clear();
}

bool CDeviceMgr::GetProductInfo(uint32_t, tag_st_product_info*) const { return false; }

void CDeviceMgr::LoadProductInfoList() { NotAvailable("LoadProductInfoList"); }

bool CDeviceMgr::Bind(uint64_t, const tag_bi_buf&, uint32_t) { return NotAvailable("Bind"); }

bool CDeviceMgr::UpdateDeviceInfo(const tag_st_device_info&) { return false; }

bool CDeviceMgr::SendCloudPrintCmd(const bi_str_utf8& serialNum, uint32_t productId, uint64_t din,
                                   const bi_str_utf8& text1, const bi_str_utf8& text2,
                                   const bi_str_utf8& text3, const std::array<uint32_t, 9>& words) {
    vxsyslog(VXLOG_INFO, "smartdevice.device_mgr.clouddevice", __LINE__,
             "[CDeviceMgr::SendCloudPrintCmd]sn:%s,pid:%u", serialNum.c_str(), productId);
    return GetCloudDeviceMgr()->SendCloudPrintCmd(serialNum, productId, din, text1, text2, text3, words);
}

void CDeviceMgr::OnPrintJobNotify(uint32_t eventType, bi_str_utf8 jobId, uint64_t din, uint32_t eventValue) {
    vxsyslog(VXLOG_INFO, "smartdevice.device_mgr.clouddevice", __LINE__,
             "[CDeviceMgr::OnPrintJobNotify] eventType:%d jobId:%s din:%llu eventValue:%d",
             static_cast<int>(eventType), jobId.c_str(), static_cast<unsigned long long>(din),
             static_cast<int>(eventValue));
    if (IIMNotify* notify = GetAppNotify()) notify->OnPrintJobNotify(eventType, jobId, din, eventValue);
}

bool CDeviceMgr::LoadLocalDeviceData() { return NotAvailable("LoadLocalDeviceData"); }

CDeviceMgr* GetDeviceMgr() {
    static CDeviceMgr* mgr = new CDeviceMgr;  // lives until the process ends
    return mgr;
}
