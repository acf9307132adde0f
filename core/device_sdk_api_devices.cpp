// The flat API's device operations: thin calls into the device manager, which re-posts them to "Main".
#include "core/device_sdk_api.h"
#include "core/devices/device_mgr.h"
#include "core/devices/device_records.h"
#include "platform/base/log.h"

namespace DeviceSdkApi {
namespace {
constexpr const char* kTag = "smartdevice.engine";
// Only logs a warning, so each caller still chooses its own return value. __LINE__ is the line of
// this helper whoever calls it, which leaves the name in the text as the way to tell the callers
// apart.
void NotAvailable(const char* what) {
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "%s: the device manager does not offer it yet", what);
}
}  // namespace

void LoadProductInfoList() { NotAvailable("LoadProductInfoList"); }

bool BindDevice(uint64_t) {
    NotAvailable("BindDevice");
    return false;
}

void UnBindDevice(uint64_t din) { GetDeviceMgr()->UnBind(din); }
void SetRemark(uint64_t din, const std::string& remark) { GetDeviceMgr()->SetRemark(din, remark); }
void GetDeviceList(std::vector<tag_st_device_info>& out) { out.clear(); }
bool GetDeviceInfo(uint64_t din, tag_st_device_info* out) {
    // The null test comes first, so a null `out` answers false without the manager being called.
    return out && GetDeviceMgr()->GetDeviceInfo(din, out);
}

bool SendCloudPrintCmd(uint64_t din, std::string, std::string, std::string, const std::array<uint32_t, 9>&) {
    tag_st_device_info info;
    // The lookup comes before the warning, so an unlisted device answers false and this function
    // logs nothing for it.
    if (!GetDeviceMgr()->GetDeviceInfo(din, &info)) return false;
    NotAvailable("SendCloudPrintCmd");
    return true;
}

void FetchDeviceList() { GetDeviceMgr()->FetchDeviceList(); }
void QueryAllDeviceStatus() { GetDeviceMgr()->QueryDeviceStatus({}); }
bool GetProductInfo(uint32_t, tag_st_product_info*) { return false; }
void FetchProductInfo(uint32_t productId) { GetDeviceMgr()->FetchProductInfo(productId); }

}  // namespace DeviceSdkApi
