// The device manager: the account's device list and product records, and the device operations.
// So far it holds what the notification object hands it (the set-up events) and the engine's device
// operations, which are not built yet: each logs that and answers false. Called on "Main".
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/devices/cloud_print.h"
#include "platform/base/buffer.h"

struct tag_st_nfc_device_list;
struct tag_st_device_info;
struct tag_st_product_info;

class CDeviceMgr : public ICloudPrint {
public:
    // Becomes the cloud-print manager's print sink.
    CDeviceMgr();

    // A device's set-up finished (error 0 on success).
    void OnSetupComplete(uint64_t din, uint32_t error);
    // The set-up list of devices found nearby.
    void OnDeviceList(const tag_st_nfc_device_list* list);

    // The engine's device operations.
    bool FetchDeviceList();
    bool UnBind(uint64_t din);
    bool SetRemark(uint64_t din, const bi_str_utf8& remark);
    bool QueryDeviceStatus(const std::vector<uint64_t>& dins);
    bool QueryIsDeviceHasBeenBinded(uint32_t word, const bi_str_utf8& text);
    bool FetchProductInfo(uint32_t productId);
    bool FetchBinderList(const std::array<uint32_t, 6>& words);
    bool SetDeviceVasFlag(const std::array<uint32_t, 5>& words);
    // Copies the record of `din` into `out`; false when the list does not hold it. The list is
    // not kept yet, so it holds no device. Any thread.
    bool GetDeviceInfo(uint64_t din, tag_st_device_info* out) const;
    // Copies of the device list, fetched first when it was never fetched (GetDeviceList), or as
    // cached (CopyDeviceList); the product record of `productId`, false when absent; the stored
    // product records; a bind of `din` with its token. The lists are not kept yet: they are empty,
    // and loading or binding logs that and does nothing. Any thread.
    void GetDeviceList(std::vector<tag_st_device_info>* out);
    void CopyDeviceList(std::vector<tag_st_device_info>* out) const;
    bool GetProductInfo(uint32_t productId, tag_st_product_info* out) const;
    void LoadProductInfoList();
    bool Bind(uint64_t din, const tag_bi_buf& bindToken, uint32_t type);
    // Writes a changed record back without a list-change notice; false when the list does not hold
    // it (the list is not kept yet). Any thread.
    bool UpdateDeviceInfo(const tag_st_device_info& info);
    // Restores the account's stored device list.
    bool LoadLocalDeviceData();

    // Cloud print: the command goes out through the cloud-print manager, on the caller's thread.
    bool SendCloudPrintCmd(const bi_str_utf8& serialNum, uint32_t productId, uint64_t din,
                           const bi_str_utf8& text1, const bi_str_utf8& text2, const bi_str_utf8& text3,
                           const std::array<uint32_t, 9>& words);
    // A print-job event, passed to IIMNotify::OnPrintJobNotify.
    void OnPrintJobNotify(uint32_t eventType, bi_str_utf8 jobId, uint64_t din, uint32_t eventValue) override;
};

CDeviceMgr* GetDeviceMgr();
