// The device setting service's two calls the device list makes for every listed device. The service
// itself (its settings, fetches and events) is a later part of the plug-in; until it is built the
// host has no such service, and the device list's calls are skipped. Main thread.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

struct INEXSettingService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{A9CEF0BA-5896-456A-8F68-1F7AE6C6F8BB}");
    virtual HRESULT FetchLightAppSetting(uint64_t din, uint32_t a, uint32_t b) = 0;
    virtual HRESULT FetchDeviceMsgSetting(uint64_t din) = 0;
};
