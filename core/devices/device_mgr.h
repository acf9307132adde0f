// The device manager: the account's device list and product records, and the device operations.
// So far it holds only what the notification object hands it: the set-up events.
#pragma once

#include <cstdint>

struct tag_st_nfc_device_list;

class CDeviceMgr {
public:
    // A device's set-up finished (error 0 on success).
    void OnSetupComplete(uint64_t din, uint32_t error);
    // The set-up list of devices found nearby.
    void OnDeviceList(const tag_st_nfc_device_list* list);
};

CDeviceMgr* GetDeviceMgr();
