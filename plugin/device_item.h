// DeviceItem: the display record of one of the user's devices that the contact list, the windows,
// the bubbles and the notices read; a reference-counted record shared by pointer. Every record made
// anywhere in the plug-in takes the next contact number of one plug-in-wide counter (1102 at load,
// so the first record gets 1103); a number is never reused. Made and read on the main thread; the
// reference count is interlocked.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/base/refcount.h"

namespace plugin {

class DeviceItem {
public:
    static constexpr uint32_t kFirstContactNumber = 1103;
    static constexpr uint16_t kOnline = 10;
    static constexpr uint32_t kCamera = 2;
    static constexpr uint32_t kStorage = 9;

    // A new record holding one reference for the caller.
    static DeviceItem* Create();
    DeviceItem(const DeviceItem&) = delete;
    DeviceItem& operator=(const DeviceItem&) = delete;

    void AddRef();
    void Release();  // frees the record with its last reference

    // The remark, else the product's name, else the device's own name.
    std::wstring GetDisplayName() const;
    // The downloaded icon, else the default one.
    std::wstring GetIconPath() const;
    bool IsOnline() const { return m_shUserStatus == kOnline; }

    uint64_t m_u64Din = 0;
    std::wstring m_strName;
    std::wstring m_strRemark;
    std::wstring m_strType;
    std::wstring m_strSerialNum;
    uint32_t m_dwProductId = 0;
    uint32_t m_dwUserType = 0;
    uint16_t m_shDeviceStatus = 1;
    uint16_t m_shUserStatus = 20;
    uint32_t m_dwProductType = 0;
    uint32_t m_dwUin;
    uint32_t m_dwDeviceType = kCamera;
    uint32_t m_dwOwnAppId = 0;
    std::wstring m_strProductName;
    std::wstring m_strWebUrl;
    std::wstring m_strIconUrl;
    std::wstring m_strIconPath;
    std::wstring m_strDefaultIconPath;
    std::wstring m_strH5Url;

private:
    DeviceItem();
    ~DeviceItem() = default;
    std::atomic<uint32_t> m_nRef{0};
};

// Holds one reference to a record.
using DeviceItemPtr = CRefPtr<DeviceItem>;

}  // namespace plugin
