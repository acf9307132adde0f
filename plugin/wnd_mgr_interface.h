// The window manager's service {BE11A99E}, as the plug-in's lower layers call it (the contact list
// opens a device's window through it); the device window side implements it. Host main thread only.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/host/mv_data.h"

struct INEXWndMgr : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{BE11A99E-67BB-46FE-8072-054983F66DE4}");
    // Mode 1 a public device list window, 2 a public camera window, otherwise the device's own kind.
    virtual HRESULT OpenWindow(uint64_t din, IMVData* tabInfo, uint32_t mode) = 0;  // 3
    virtual HRESULT GetOpenCount(uint32_t* count) = 0;                              // 4
    virtual HRESULT IncreaseOpenCount(uint64_t din) = 0;                            // 5
    virtual HRESULT DecreaseOpenCount(uint64_t din) = 0;                            // 6
    virtual BOOL IsOpenedMoreThanOnce() = 0;                                        // 7
    virtual uintptr_t GetWindowHandle(uint64_t din) = 0;                            // 8
    virtual HRESULT OpenPublicDevice(uint64_t din) = 0;                             // 9
};
