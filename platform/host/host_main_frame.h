// The host's main frame {404D3901}, whose parent window owns the host's dialogs, and the app-bar
// functions of the host's helper library: a popup menu shown at a screen point of a frame, and the
// lock of the host's automatic hiding (counted; a dialog holds it while it is up). The frame's
// window is made on first need. Main loop only; the lock count may be read from any thread.
#pragma once

#include <cstdint>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/ui/ui_interfaces.h"

struct IHostMainFrame : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{404D3901-A1DD-4355-AB8A-14A7D52E0C5B}");
    // clang-format off
    virtual HRESULT Reserved3() = 0; virtual HRESULT Reserved4() = 0; virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0; virtual HRESULT Reserved7() = 0; virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0;
    // clang-format on
    virtual HRESULT GetParentWindow(IRDElement** window) = 0;  // 10
};

namespace host {

class MainFrame final : public com::HostObject<IHostMainFrame> {
public:
    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    // clang-format on
    // A window named "MainFrame".
    HRESULT GetParentWindow(IRDElement** window) override;

private:
    CComPtr<IRDElement> m_window;
};

// How many locks of the automatic hiding are held.
int32_t AutoHideLocks();

}  // namespace host

namespace Util::Misc {
// Shows `menu` (a framework menu) at (x, y) over `frame` as the popup "menu"; `flag` keeps the
// callers' shape.
HRESULT TrackPopupMenuForAppbar(IUnknown* menu, IUnknown* frame, int32_t x, int32_t y, uint32_t flag);
void LockAutoHide(uint32_t flag);
void UnlockAutoHide(uint32_t flag);
}  // namespace Util::Misc
