// CNEXMainWnd: the window of one of the user's own devices, built from "NEX.xml|NEXMainWnd": a tab
// control with the messages, camera, settings and (for the device's owner only) members tabs,
// whose pages it owns and makes when their tab is first chosen. A message that arrives while
// another tab is current marks the messages tab with a red point until that tab is chosen. Closing
// while the camera records asks first; Esc leaves full screen or closes; F2 talks to the camera
// while held. In the camera's full screen the window may grow to the full-screen rectangle. Going
// offline on the settings or members tab is told in a box a moment later. Tab use, maximising,
// minimising and closing are reported to the statistics service. On its close it tells the window
// event's subscribers ("OnCloseWnd"), the window manager among them, and touches nothing of itself
// after. Host main thread only.
#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "devicewnd/auth_page.h"
#include "devicewnd/device_pages.h"
#include "devicewnd/device_wnd.h"
#include "devicewnd/element_event_router.h"
#include "devicewnd/element_sink_holder.h"
#include "devicewnd/msg_page.h"
#include "devicewnd/setting_page.h"
#include "plugin/event_delegate.h"
#include "plugin/event_interfaces.h"

namespace devicewnd {

template <class Impl>
struct TabPageFactoryForwarder : ITabPageFactory {
    using Interface = ITabPageFactory;
    using Handlers = std::tuple<HRESULT(IRDElement*, IRDElement*, IRDElement**)>;
    HRESULT CreatePage(IRDElement* button, IRDElement* parent, IRDElement** page) override {
        return static_cast<Impl*>(this)->template Invoke<0>(button, parent, page);
    }
};

class CNEXMainWnd final : public CNEXWndBase {
public:
    static constexpr uint32_t kKeyEsc = 27;
    static constexpr uint32_t kKeyF2 = 113;
    static constexpr uint32_t kOfflineTimer = 1000;
    // The window's framework options: off on Windows XP, and on.
    static constexpr wchar_t kOptionLayered[] = L"layered";
    static constexpr wchar_t kOptionShadow[] = L"shadow";

    explicit CNEXMainWnd(
        std::unique_ptr<CNEXCameraMonitorView> cameraPage = std::make_unique<CNEXCameraMonitorView>());
    ~CNEXMainWnd() override;

    HRESULT Show(uint64_t din, IMVData* tabInfo) override;
    BOOL IsClosed() override { return m_bClosed; }
    void ReleaseWindowElement() override;
    uint32_t GetKind() override { return kWndKindMain; }
    void RefreshTitle() override;
    void GetWindowString(CMVStringW& out) override;
    void OnNewMsg(IMVData* msg) override;
    void OnIMStatusChange(uint16_t status) override;
    uintptr_t GetWindowHandle() override;

    HRESULT CreateTabPage(IRDElement* button, IRDElement* parent, IRDElement** page);
    const std::wstring& GetCurrentTab() const { return m_strCurrentTab; }

private:
    void Create();
    HRESULT OnTabChanged(IMVData* record);
    HRESULT OnWindowClosing();
    void ClosePages();
    HRESULT OnCloseQuery(int64_t* result);
    HRESULT OnKey(uint32_t message, IMVData* record);
    HRESULT OnSizeLimits(IMVData* record);
    HRESULT OnSysCommand(IMVData* record);
    HRESULT OnTimer(uint32_t id);
    void ShowRedPoint(const wchar_t* tab, bool show);
    CComPtr<IRDTabButton> FindTab(const wchar_t* name);

    CComPtr<IRDWindow> m_window;
    CComPtr<IRDTabControl> m_tabCtrl;
    CComPtr<IRDTabButton> m_authTab;
    CComPtr<IRDElement> m_pageContainer;
    plugin::EventDelegateHolder<CNEXMainWnd, TabPageFactoryForwarder> m_pageFactory{this};
    ElementEventRouter m_router{this};
    ElementSinkHolder m_sinkHolder;
    uint64_t m_u64Din = 0;
    std::wstring m_strCurrentTab;
    std::unique_ptr<CNEXCameraMonitorView> m_cameraPage;
    CNEXMsgPage m_msgPage;
    CNEXSettingPage m_settingPage;
    CNEXAuthPage m_authPage;
    BOOL m_bClosed = 1;
    BOOL m_bOffline = 0;
    plugin::EventDelegateHolder<CNEXMainWnd, plugin::TimerForwarder> m_timerSink{this};
};

}  // namespace devicewnd
