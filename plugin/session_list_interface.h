// The session list provider's service {367784D3}, as the contact list calls it: the recent-session
// entries of the user's devices in the host's list. Host main thread only.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/host/mv_data.h"

struct ISessionListProvider : IDispatch {
    static constexpr GUID kIid = com::MakeGuid("{367784D3-07EF-49D6-8A29-51C9216E5F61}");
    // E_FAIL when the device list is empty or missing.
    virtual HRESULT AddAllDevices(BOOL force) = 0;  // 7
    // Without `force` only an existing entry is refreshed.
    virtual HRESULT AddOrUpdateDevice(uint64_t din, BOOL force) = 0;  // 8
    // The host's answer; E_FAIL when nothing changed.
    virtual HRESULT OnDeviceMessage(uint64_t din, IMVData* msg) = 0;  // 9
    virtual HRESULT SetUnreadCount(uint64_t din, uint32_t count) = 0;  // 10
    virtual HRESULT RemoveDevice(uint64_t din) = 0;                    // 11
    virtual BOOL IsDeviceListed(uint64_t din) = 0;                     // 12
    virtual ~ISessionListProvider() = default;
};
