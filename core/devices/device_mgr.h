// The device manager: the account's device list and product records, and the device operations.
// So far it holds what the notification object hands it (the set-up events) and the engine's device
// operations, which are not built yet: each logs that and answers false. Called on "Main".
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/base/buffer.h"

struct tag_st_nfc_device_list;
struct tag_st_device_info;

class CDeviceMgr {
public:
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
    // Restores the account's stored device list.
    bool LoadLocalDeviceData();
};

CDeviceMgr* GetDeviceMgr();
