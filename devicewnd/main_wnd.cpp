/*
 * Runs the main window of one device: builds it from a layout, hosts its tab pages and turns
 * window, tab and key events into calls on them. Show stores the device number and creates the
 * window when there is none; the tab control then obtains pages through CreateTabPage.
 * OnTabChanged keeps the current tab's name, which decides later whether a new message gets a red
 * point and which offline text appears. The camera page is asked about recording and full screen
 * before closing, sizing and Esc are handled. Closing releases pages and handlers first and tells
 * subscribers last.
 */
#include "devicewnd/main_wnd.h"

#include <vector>

#include "devicewnd/element_helpers.h"
#include "platform/host/mv_timer.h"
#include "platform/host/string_table.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr char kTag[] = "CNEXMainWnd";
constexpr wchar_t kTabMsg[] = L"TabBtn_MSG";
constexpr wchar_t kTabMonitor[] = L"TabBtn_MONITOR";
constexpr wchar_t kTabSet[] = L"TabBtn_SET";
constexpr wchar_t kTabAuth[] = L"TabBtn_AUTH";
// Indexed by the nTabBtnType value that openers pass to Show: 0 is the message tab, 3 the members
// tab. Reordering it changes which tab they get.
constexpr const wchar_t* kTabsByType[] = {kTabMsg, kTabMonitor, kTabSet, kTabAuth};

constexpr uint32_t kEventDestroyed = 4098;
constexpr uint32_t kEventTabChanged = 865;
constexpr uint32_t kEventClosing = 256;
constexpr uint32_t kMsgSizeLimits = 905;
constexpr uint32_t kMsgCloseQuery = 906;
constexpr uint32_t kMsgSysCommand = 930;
constexpr uint16_t kScMaximize = 0xF030;
constexpr uint16_t kScMinimize = 0xF020;
constexpr uint32_t kOfflineDelayMs = 10;
constexpr uint32_t kOfflineBoxStyle = 48;
constexpr uint32_t kMsgKeyDown = 203;
constexpr uint32_t kMsgKeyUp = 204;
constexpr uint32_t kMsgStopSpeak = 908;
constexpr uint32_t kShowRestore = 9;
constexpr uint32_t kRecordingBoxStyle = 49;
constexpr int32_t kIdOk = 1;
constexpr uint32_t kUserTypeOwner = 1;

// Statistics operations of the window.
constexpr uint32_t kReportMonitorTab = 134239462;
constexpr uint32_t kReportMsgTab = 134239461;
constexpr uint32_t kReportSetTab = 134239463;
constexpr uint32_t kReportClose = 134239483;
constexpr uint32_t kReportMaximize = 134239482;
constexpr uint32_t kReportMinimize = 134239481;

// The element hands over a BSTR that must be freed here, on the failure path too; freeing null is
// allowed. A null element or a failed call gives an empty text, which matches no tab.
std::wstring NameOf(IRDElement* element) {
    BSTR name = nullptr;
    std::wstring text;
    if (element && SUCCEEDED(element->GetName(&name)) && name) text.assign(name, SysStringLen(name));
    SysFreeString(name);
    return text;
}

std::wstring LoadText(const wchar_t* name) {
    return MVLoadString(name, plugin::GetPluginModuleName().c_str()).str();
}

}  // namespace

// Takes over the camera page, which must not be null: the methods and the destructor use it
// unchecked.
CNEXMainWnd::CNEXMainWnd(std::unique_ptr<CNEXCameraMonitorView> cameraPage)
    : m_cameraPage(std::move(cameraPage)) {}

// Cuts off the timer, the page factory and the event handlers before closing the pages, since the
// handlers call back into this object and must not run while it is being taken apart.
CNEXMainWnd::~CNEXMainWnd() {
    MVTimer::EraseTimerCallback(m_timerSink.Sink(), kOfflineTimer);
    m_timerSink->ReleaseHandlers();
    m_pageFactory->ReleaseHandlers();
    m_router.Clear();
    m_sinkHolder.DetachAll();
    ClosePages();
}

// Expects m_u64Din to be set, as the owner check and the title both read it. If the layout gives
// no window it only logs, and Show finds m_window still null.
void CNEXMainWnd::Create() {
    CMVStringW path;
    MakeXtmlPath(path);
    const std::wstring full = path.str() + L"NEX.xml|NEXMainWnd";
    if (SUCCEEDED(CreateWindowFromXtml(full.c_str(), m_window, nullptr)) && m_window) {
        if (plugin::IsWindowsXP()) m_window->SetAttribute(kOptionLayered, L"0");
        // Bound before the tab control receives the factory below, so its first request for a page
        // already finds CreateTabPage.
        m_pageFactory->Bind<0>(&CNEXMainWnd::CreateTabPage);
        m_window->SetAttribute(kOptionShadow, L"1");
        if (FindChildElement(m_window, L"TAB_CTRL", m_tabCtrl) &&
            FindChildElement(m_window, L"PageContainer", m_pageContainer)) {
            m_tabCtrl->SetPageContainer(m_pageContainer);
            m_tabCtrl->SetPageFactory(m_pageFactory.Sink());
        }
        // The members tab is the owner's only.
        CComPtr<INEXEngine> engine;
        CComPtr<IMVData> device;
        // Starts as a value that is not the owner's, so if the engine, the device or the field
        // can't be read, the members tab is hidden.
        uint32_t userType = ~0u;
        if (plugin::GetNEXEngine(engine) && engine && SUCCEEDED(engine->GetDeviceInfo(m_u64Din, &device)) && device) {
            device->GetDWord("dwUserType", &userType);
        }
        if (userType != kUserTypeOwner && FindChildElement(m_window, kTabAuth, m_authTab)) {
            m_authTab->SetVisible(false);
        }
        m_router.Register(m_window, kEventDestroyed, ElementEventRouter::ShortHandler([this](IMVData*) {
                              ClosePages();
                              return S_OK;
                          }));
        if (m_tabCtrl) {
            m_router.Register(m_tabCtrl, kEventTabChanged,
                              ElementEventRouter::ShortHandler([this](IMVData* r) { return OnTabChanged(r); }));
        }
        m_router.Register(m_window, kEventClosing,
                          ElementEventRouter::ShortHandler([this](IMVData*) { return OnWindowClosing(); }));
        if (SUCCEEDED(AttachChildElement(m_sinkHolder, m_window))) {
            m_sinkHolder.Register(m_window, kMsgSysCommand, [this](IRDElement*, IMVData* record, int64_t*) {
                return OnSysCommand(record);
            });
            m_sinkHolder.Register(m_window, kMsgSizeLimits, [this](IRDElement*, IMVData* record, int64_t*) {
                return OnSizeLimits(record);
            });
            m_sinkHolder.Register(m_window, kMsgCloseQuery,
                                  [this](IRDElement*, IMVData*, int64_t* result) { return OnCloseQuery(result); });
            for (uint32_t message : {kMsgKeyDown, kMsgKeyUp, kMsgStopSpeak}) {
                // `message` is captured by value because the three registrations share OnKey,
                // which needs to know which one arrived.
                m_sinkHolder.Register(m_window, message, [this, message](IRDElement*, IMVData* record, int64_t*) {
                    return OnKey(message, record);
                });
            }
        }
        RefreshTitle();
    } else {
        NEX_LOG(1, L"CNEXMainWnd", L"no window from %ls", full.c_str());
    }
    // Undoes the mark left by an earlier close; with it still set, OnWindowClosing would return at
    // once and subscribers would not hear of this window's close.
    m_bClosed = 0;
    m_timerSink->Bind<0>(&CNEXMainWnd::OnTimer);
}

// Also serves a window that is already open: it then only stores the number, selects the tab and
// restores the window. Returns S_OK even when no window could be made.
HRESULT CNEXMainWnd::Show(uint64_t din, IMVData* tabInfo) {
    plugin::CheckOnMainThread(kTag, "CNEXMainWnd::Show");
    m_u64Din = din;
    if (!m_window) Create();
    if (!m_window) return S_OK;
    // An int, as every opener puts it; -1 (or a value without a tab) selects none.
    int32_t type = -1;
    if (tabInfo) tabInfo->GetInt("nTabBtnType", &type);
    // For example, 2 selects the settings tab, while -1 and 4 both fail here and leave the current
    // tab as it was.
    if (type >= 0 && static_cast<size_t>(type) < std::size(kTabsByType)) {
        if (CComPtr<IRDTabButton> button = FindTab(kTabsByType[type])) {
            m_tabCtrl->SelectTab(button);
            m_strCurrentTab = kTabsByType[type];
        }
    }
    m_window->ShowWindow(kShowRestore);
    return S_OK;
}

CComPtr<IRDTabButton> CNEXMainWnd::FindTab(const wchar_t* name) {
    CComPtr<IRDTabButton> button;
    if (m_tabCtrl) FindChildElement(m_tabCtrl, name, button);
    return button;
}

// Called by the tab control through the page factory. The button's name picks the page; an unknown
// name leaves `*page` null and still returns 0.
HRESULT CNEXMainWnd::CreateTabPage(IRDElement* button, IRDElement* parent, IRDElement** page) {
    if (!button || !page) return 0;
    *page = nullptr;
    const std::wstring name = NameOf(button);
    if (name == kTabMsg) m_msgPage.CreatePage(m_u64Din, parent, page);
    if (name == kTabMonitor) m_cameraPage->CreatePage(m_u64Din, parent, page);
    if (name == kTabSet) m_settingPage.CreatePage(m_u64Din, parent, page);
    if (name == kTabAuth) m_authPage.CreatePage(m_u64Din, parent, page);
    return 0;
}

HRESULT CNEXMainWnd::OnTabChanged(IMVData* record) {
    CComPtr<IRDTabButton> button;
    if (!record || FAILED(record->GetInterface("pTabButton", IID_OF(IRDTabButton), button.ppv())) || !button) {
        return S_OK;
    }
    m_strCurrentTab = NameOf(button);
    const auto state = [this](const wchar_t* tab) {
        return m_strCurrentTab == tab ? CNEXDevicePage::kShown : CNEXDevicePage::kHidden;
    };
    // Passed on before the OnTabShow calls, so the settings page knows the recording state by the
    // time it is shown.
    if (m_strCurrentTab == kTabSet) m_settingPage.SetCameraRecording(m_cameraPage->IsRecording());
    // All four pages hear of each change, so the one being left is hidden without remembering
    // which it was. A name that matches no tab hides them all.
    m_cameraPage->OnTabShow(state(kTabMonitor), 0);
    m_msgPage.OnTabShow(state(kTabMsg), 0);
    m_settingPage.OnTabShow(state(kTabSet), 0);
    m_authPage.OnTabShow(state(kTabAuth), 0);
    // The members tab has no row, so opening it reports nothing.
    const struct {
        const wchar_t* tab;
        uint32_t report;
    } kReports[] = {{kTabMonitor, kReportMonitorTab}, {kTabMsg, kReportMsgTab}, {kTabSet, kReportSetTab}};
    for (const auto& row : kReports) {
        if (m_strCurrentTab == row.tab) plugin::ReportDeviceEvent(m_u64Din, row.report, 0, CMVBSTR(L""));
    }
    ShowRedPoint(m_strCurrentTab.c_str(), false);
    return S_OK;
}

// The page gets the message whichever tab is open; the red point is only for a user looking
// elsewhere and goes away in OnTabChanged.
void CNEXMainWnd::OnNewMsg(IMVData* msg) {
    if (m_strCurrentTab != kTabMsg) ShowRedPoint(kTabMsg, true);
    m_msgPage.OnNewMsg(msg);
}

// The marker is made the first time it has to be shown and reused afterwards. It is found again by
// its name, such as TabBtn_MSG_RedPoint, so the name set on creation must be the one searched for.
// Hiding a marker that was never made does nothing.
void CNEXMainWnd::ShowRedPoint(const wchar_t* tab, bool show) {
    CComPtr<IRDTabButton> button = FindTab(tab);
    if (!button) return;
    const std::wstring name = std::wstring(tab) + L"_RedPoint";
    CComPtr<IRDElement> marker;
    if (!FindChildElement(button, name.c_str(), marker)) {
        CComPtr<IRDPicture> picture;
        if (!show || !CreateRDPictureElement(picture) || !picture) return;
        CMVStringW res;
        MakeResPath(res);
        picture->SetName(name.c_str());
        picture->SetRect({0, 0, 8, 8});
        picture->SetAttribute(L"image", (res.str() + L"Tab_RedPoint.png").c_str());
        button->AppendChild(picture);
        picture->SetVisible(show);
        return;
    }
    marker->SetVisible(show);
}

// Status 20 means offline and 10 ends it; other values keep the last state.
void CNEXMainWnd::OnIMStatusChange(uint16_t status) {
    if (status != 10 && status != 20) return;
    m_bOffline = status == 20;
    // The notice is a modal box, so it is left to OnTimer and this call goes on to the pages
    // without waiting for an answer.
    if (m_bOffline) MVTimer::SetTimeout(kOfflineDelayMs, m_timerSink.Sink(), kOfflineTimer);
    m_cameraPage->SetOffline(m_bOffline);
    m_settingPage.SetOffline(m_bOffline);
    m_authPage.SetOffline(m_bOffline);
}

// Chooses the text by the tab open when the timer fires, not when the status changed. Only the
// settings and members tabs have one; on the others no box appears.
HRESULT CNEXMainWnd::OnTimer(uint32_t id) {
    if (id != kOfflineTimer) return S_OK;
    const wchar_t* text = m_strCurrentTab == kTabSet    ? L"IDS_NEX_SETTING_OFFLINE"
                          : m_strCurrentTab == kTabAuth ? L"IDS_NEX_AUTH_OFFLINE"
                                                        : nullptr;
    CComPtr<IRDMessageBox> box;
    if (!text || !CreateRDMessageBox(box) || !box) return S_OK;
    box->SetText(LoadText(text).c_str());
    box->SetTitle(LoadText(L"IDS_NEX_SETTING_Unbind_MSGBOX_TITLE").c_str());
    box->SetStyle(kOfflineBoxStyle);
    int32_t answer = 0;
    box->DoModal(m_window, &answer);
    return S_OK;
}

// In full screen, replaces the window's limits with the camera page's rectangle. A rectangle from
// x 1920 to 3840 and y 0 to 1080 gives a size of 1920 by 1080 at position 1920, 0. Otherwise the
// record stays untouched.
HRESULT CNEXMainWnd::OnSizeLimits(IMVData* record) {
    if (!record || !m_cameraPage->IsFullScreen()) return S_OK;
    const ScreenRect rect = m_cameraPage->GetFullScreenRect();
    record->SetInt("nMaxSizeX", rect.right - rect.left);
    record->SetInt("nMaxSizeY", rect.bottom - rect.top);
    record->SetInt("nMaxTrackSizeX", rect.right - rect.left);
    record->SetInt("nMaxTrackSizeY", rect.bottom - rect.top);
    record->SetInt("nMaxPositionX", rect.left);
    record->SetInt("nMaxPositionY", rect.top);
    return S_OK;
}

HRESULT CNEXMainWnd::OnSysCommand(IMVData* record) {
    uint16_t command = 0;
    if (record) record->GetWord("wCommand", &command);
    if (command == kScMaximize) plugin::ReportDeviceEvent(m_u64Din, kReportMaximize, 0, CMVBSTR(L""));
    if (command == kScMinimize) plugin::ReportDeviceEvent(m_u64Din, kReportMinimize, 0, CMVBSTR(L""));
    return S_OK;  // the command goes on
}

HRESULT CNEXMainWnd::OnCloseQuery(int64_t* result) {
    if (!m_cameraPage->IsRecording()) return S_OK;
    CComPtr<IRDMessageBox> box;
    // Preset to OK so that the window can still close when the box can't be created.
    int32_t answer = kIdOk;
    if (CreateRDMessageBox(box) && box) {
        box->SetText(LoadText(L"IDS_NEX_MONITOR_RECORDINGWORNING").c_str());
        box->SetTitle(LoadText(L"IDS_NEX_SETTING_Unbind_MSGBOX_TITLE").c_str());
        box->SetStyle(kRecordingBoxStyle);
        box->DoModal(m_window, &answer);
    }
    if (answer != kIdOk && result && *result != 1) *result = 1;  // stays open
    return S_OK;
}

HRESULT CNEXMainWnd::OnKey(uint32_t message, IMVData* record) {
    uint32_t key = 0;
    if (record) record->GetDWord("key", &key);
    if (message == kMsgKeyDown && key == kKeyF2 && m_cameraPage->CanSpeak()) m_cameraPage->StartSpeak();
    // Speaking ends on releasing F2 or on the stop message, for which the key doesn't matter.
    if (((message == kMsgKeyUp && key == kKeyF2) || message == kMsgStopSpeak) && m_cameraPage->CanSpeak()) {
        m_cameraPage->StopSpeak();
    }
    if (message == kMsgKeyDown && key == kKeyEsc) {
        // Esc first leaves full screen; only a further press closes the window.
        if (m_cameraPage->IsFullScreen()) {
            m_cameraPage->ExitFullScreen();
        } else if (m_window) {
            // A reference of its own, since closing runs handlers and subscribers that may drop
            // m_window before the call returns.
            CComPtr<IRDWindow> window(m_window);
            window->CloseWindow();
        }
    }
    return S_OK;
}

HRESULT CNEXMainWnd::OnWindowClosing() {
    if (m_bClosed) return S_OK;  // the close this window's own release started
    plugin::ReportDeviceEvent(m_u64Din, kReportClose, 0, CMVBSTR(L""));
    ClosePages();
    m_tabCtrl.Release();
    m_pageContainer.Release();
    m_pageFactory->ReleaseHandlers();
    m_router.Clear();
    // Set before the subscribers run, so a close they start in turn ends at the check above
    // instead of reporting and notifying again.
    m_bClosed = 1;
    // Copied because a subscriber may destroy this object; from here on only locals are used.
    const uint64_t din = m_u64Din;
    std::vector<CComPtr<IDeviceWndEvents>> sinks;
    plugin::CollectEventSubscribers(sinks, nullptr, L"OnCloseWnd");
    for (const CComPtr<IDeviceWndEvents>& sink : sinks) sink->OnCloseWnd(din);
    return S_OK;
}

// Reached from the closing event, the destroyed event and the destructor, so ClosePage has to bear
// being called more than once.
void CNEXMainWnd::ClosePages() {
    m_cameraPage->ClosePage();
    m_msgPage.ClosePage();
    m_settingPage.ClosePage();
    m_authPage.ClosePage();
}

// Closes the window quietly: with the mark set first, OnWindowClosing returns at once, so there is
// no close report and no OnCloseWnd. The sinks are detached only after the close.
void CNEXMainWnd::ReleaseWindowElement() {
    m_bClosed = 1;
    if (CComPtr<IRDWindow> window = std::move(m_window)) window->CloseWindow();
    m_sinkHolder.DetachAll();
}

void CNEXMainWnd::RefreshTitle() {
    if (m_window) m_window->SetCaption(plugin::GetDeviceDisplayName(m_u64Din).c_str());
}

void CNEXMainWnd::GetWindowString(CMVStringW& out) {
    BSTR caption = nullptr;
    // Cleared first, so without a window or a caption the caller gets an empty text rather than
    // its old one.
    out = L"";
    if (m_window && SUCCEEDED(m_window->GetCaption(&caption)) && caption) out = std::wstring(caption, SysStringLen(caption));
    SysFreeString(caption);
}

// This is the address of the window element, not a system window handle. It adds no reference and
// is 0 without a window.
uintptr_t CNEXMainWnd::GetWindowHandle() { return reinterpret_cast<uintptr_t>(m_window.get()); }

}  // namespace devicewnd
