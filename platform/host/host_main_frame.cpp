#include "platform/host/host_main_frame.h"

#include <atomic>

#include "platform/base/log.h"
#include "platform/host/ui/rd_api.h"

namespace {
std::atomic<int32_t> g_autoHideLocks{0};
}  // namespace

namespace host {

HRESULT MainFrame::GetParentWindow(IRDElement** window) {
    if (!window) return E_POINTER;
    *window = nullptr;
    if (!m_window) {
        CComPtr<IRDElement> made;
        const HRESULT hr = Util::RD::CreateObject(IID_OF(IRDWindow), IID_OF(IRDElement), made.ppv());
        if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_FAIL;
        made->SetName(L"MainFrame");
        m_window = made;
    }
    *window = m_window.get();
    (*window)->AddRef();
    return S_OK;
}

int32_t AutoHideLocks() { return g_autoHideLocks.load(); }

}  // namespace host

namespace Util::Misc {

HRESULT TrackPopupMenuForAppbar(IUnknown* menu, IUnknown* frame, int32_t x, int32_t y, uint32_t) {
    CComPtr<IRDMenu> popup;
    if (!menu || FAILED(menu->QueryInterface(IID_OF(IRDMenu), popup.ppv())) || !popup) {
        vxsyslog(VXLOG_ERROR, "HostMainFrame", __LINE__, "TrackPopupMenuForAppbar: no menu to show");
        return E_INVALIDARG;
    }
    CComPtr<IRDElement> owner;
    if (frame) frame->QueryInterface(IID_OF(IRDElement), owner.ppv());
    popup->SetName(L"menu");
    return popup->Popup(owner, x, y);
}

void LockAutoHide(uint32_t) { ++g_autoHideLocks; }

void UnlockAutoHide(uint32_t) {
    if (--g_autoHideLocks < 0) {
        vxsyslog(VXLOG_ERROR, "HostMainFrame", __LINE__, "UnlockAutoHide without a lock");
        g_autoHideLocks = 0;
    }
}

}  // namespace Util::Misc
