// The device windows the window manager holds: the window interface every kind implements, the
// kinds, and the event a window raises on its host source while it closes ("OnCloseWnd", on every
// subscriber in turn). A window may still run code after raising it, so whoever deletes a window
// on that event must not do so inside the call. Host main thread only.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_string.h"

namespace devicewnd {

// The kinds windows report through GetKind.
enum WndKind : uint32_t {
    kWndKindMain = 2,
    kWndKindStorage = 9,
    kWndKindPublicList = 10000,
    kWndKindPublicCamera = 10001,
};

class CNEXWndBase {
public:
    virtual ~CNEXWndBase() = default;
    // Creates the window's element when needed and brings it to the front on the tab `tabInfo`
    // names (may be null).
    virtual HRESULT Show(uint64_t din, IMVData* tabInfo) = 0;
    // Non-zero once closed, and before the window was first shown.
    virtual BOOL IsClosed() = 0;
    virtual void ReleaseWindowElement() = 0;
    virtual uint32_t GetKind() = 0;
    virtual void RefreshTitle() = 0;
    // The caption, which messages use as the device's name.
    virtual void GetWindowString(CMVStringW& out) = 0;
    virtual void OnNewMsg(IMVData* msg) = 0;
    // 10 online, 20 offline.
    virtual void OnIMStatusChange(uint16_t status) = 0;
    virtual uintptr_t GetWindowHandle() = 0;
};

}  // namespace devicewnd

struct IDeviceWndEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{61A32024-E8D1-4899-974B-98063379AE49}");
    virtual HRESULT OnCloseWnd(uint64_t din) = 0;  // 3
};
