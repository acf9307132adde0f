/*
 * Keeps at most one live window per device id and routes host events to it. Requests to open go
 * through FindOrCreateWindow, which reuses a window, or picks a kind from the mode or the device
 * list and has the factory build it. A public device without a window is first asked about over
 * the network, and the answer opens the window. A closed window leaves the map at once but is
 * destroyed later from the main loop. The state is unlocked, so the calls belong on the main
 * thread.
 */
#include "devicewnd/wnd_mgr.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "devicewnd/device_msg_history.h"
#include "devicewnd/element_helpers.h"
#include "devicewnd/main_wnd.h"
#include "devicewnd/public_device_info.h"
#include "platform/com/module.h"
#include "platform/host/fmt_string.h"
#include "platform/host/host_identity.h"
#include "platform/host/message_loop.h"
#include "platform/host/string_table.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr char kTag[] = "CNEXWndMgr";
constexpr wchar_t kTagW[] = L"CNEXWndMgr";
constexpr int32_t kOperationRemark = 4;
constexpr uint16_t kOnline = 10;
constexpr uint16_t kOffline = 20;
constexpr uint32_t kUnbindBoxStyle = 48;
constexpr uint32_t kModePublicCamera = 2;

// The id is not needed to build this window; it gets its device in Show.
std::unique_ptr<CNEXWndBase> MakeMainWnd(uint64_t) { return std::make_unique<CNEXMainWnd>(); }

// One row for each window kind; the name serves only the log line for a kind without a creator.
struct KindRow {
    uint32_t kind;
    const wchar_t* name;
    std::unique_ptr<CNEXWndBase> (*create)(uint64_t din);
};
// The window classes not built yet have no creator: asked for, they log and open nothing.
constexpr KindRow kKinds[] = {
    {kWndKindMain, L"CNEXMainWnd", MakeMainWnd},
    {kWndKindStorage, L"CNEXNASWnd", nullptr},
    {kWndKindPublicList, L"CNEXPublicWnd", nullptr},
    {kWndKindPublicCamera, L"CNEXPublicCameraWnd", nullptr},
};

// The length comes from the BSTR itself, so zeros inside the text survive, and a null one reads as
// empty.
std::wstring TextOf(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

std::wstring LoadText(const wchar_t* name) {
    return MVLoadString(name, plugin::GetPluginModuleName().c_str()).str();
}

}  // namespace

// A kind that is in the table but has no creator is logged; a kind that is not in the table
// returns null silently. Callers must handle null in both cases.
std::unique_ptr<CNEXWndBase> CreateWindowOfKind(uint32_t kind, uint64_t din) {
    for (const KindRow& row : kKinds) {
        if (row.kind != kind) continue;
        if (row.create) return row.create(din);
        NEX_LOG(2, kTagW, L"no %ls for device %llu: that window is not available", row.name,
                static_cast<unsigned long long>(din));
        return nullptr;
    }
    return nullptr;
}

CNEXWndMgr::CNEXWndMgr() : m_factory(CreateWindowOfKind) {}

CNEXWndMgr::~CNEXWndMgr() {
    // Done first, so that a deletion still waiting in the main loop finds no manager and does
    // nothing. Windows still open then give up their elements before they are destroyed.
    m_weak.Invalidate();
    for (auto& [din, window] : m_mapWindows) window->ReleaseWindowElement();
    m_mapWindows.clear();
    m_vecClosing.clear();
}

void* CNEXWndMgr::Cast(REFIID iid) {
    // IUnknown is answered through the INEXWndMgr base each time, so the object's COM identity
    // stays the same.
    if (iid == IID_OF(IUnknown) || iid == IID_OF(INEXWndMgr)) return static_cast<INEXWndMgr*>(this);
    if (iid == IPluginObject::kIid || iid == IPluginObject::kIid2 || iid == IID_OF(IDispatch)) {
        return static_cast<IPluginObject*>(this);
    }
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT CNEXWndMgr::Init() {
    plugin::CheckOnMainThread(kTag, "CNEXWndMgr::Init");
    // Handlers are bound before the subscriptions below, so the first event already finds them.
    // The new-message and window sinks are not subscribed here: GetEventSink hands them out.
    m_newMsgSink->Bind<0>(&CNEXWndMgr::OnNewMsgBehavior);
    m_wndSink->Bind<0>(&CNEXWndMgr::OnCloseWnd);
    m_deviceSink->Bind<2>(&CNEXWndMgr::OnDeviceOperationRst);
    m_deviceSink->Bind<3>(&CNEXWndMgr::OnAdminUnBind);
    m_statusSink->Bind<0>(&CNEXWndMgr::OnIMStatusChange);
    plugin::SubscribeHostEvent(IID_OF(NEXDeviceEvents), GUID_NULL, nullptr, m_deviceSink.Sink());
    plugin::SubscribeHostEvent(IID_OF(IIMStatusChangeEvent), GUID_NULL, nullptr, m_statusSink.Sink());
    return S_OK;
}

HRESULT CNEXWndMgr::Uninit() {
    plugin::CheckOnMainThread(kTag, "CNEXWndMgr::Uninit");
    // The reverse of Init: events are stopped first and the handlers released after. The windows
    // are not touched here; those left go with the destructor.
    plugin::UnsubscribeHostEvent(IID_OF(NEXDeviceEvents), m_deviceSink.Sink());
    plugin::UnsubscribeHostEvent(IID_OF(IIMStatusChangeEvent), m_statusSink.Sink());
    m_newMsgSink->ReleaseHandlers();
    m_wndSink->ReleaseHandlers();
    m_deviceSink->ReleaseHandlers();
    m_statusSink->ReleaseHandlers();
    return S_OK;
}

HRESULT CNEXWndMgr::GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) {
    plugin::CheckOnMainThread(kTag, "CNEXWndMgr::GetEventSink");
    if (!sink) return E_POINTER;
    *sink = nullptr;
    // Only these two events are served; any other id gets E_NOINTERFACE and a null sink. The
    // caller receives a reference of its own and must release it.
    if (eventIid == IID_OF(INewMsgBehaviorEvent)) *sink = m_newMsgSink.Sink();
    if (eventIid == IID_OF(IDeviceWndEvents)) *sink = m_wndSink.Sink();
    if (!*sink) return E_NOINTERFACE;
    (*sink)->AddRef();
    return S_OK;
}

HRESULT CNEXWndMgr::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

// Returns a borrowed pointer that the map owns, or null. Even with create false it can change the
// map, because a window found closed is retired on the way; callers must not hold an iterator into
// m_mapWindows across it.
CNEXWndBase* CNEXWndMgr::FindOrCreateWindow(uint64_t din, bool create, uint32_t mode) {
    plugin::CheckOnMainThread(kTag, "CNEXWndMgr::FindOrCreateWindow");
    auto it = m_mapWindows.find(din);
    if (it != m_mapWindows.end()) {
        if (!it->second->IsClosed()) return it->second.get();
        Retire(it);
    }
    if (!create) return nullptr;
    // Mode 2 gives the public camera window and mode 1 the public list, both without a look at the
    // device list. Any other mode, such as 0, takes the kind from the listed device.
    uint32_t kind = mode == 2 ? kWndKindPublicCamera : kWndKindPublicList;
    if (mode != 1 && mode != 2) {
        plugin::DeviceItemPtr item;
        if (!plugin::GetDeviceItem(din, item) || !item) {
            NEX_LOG(2, kTagW, L"FindOrCreateWindow: device %llu is not in the device list",
                    static_cast<unsigned long long>(din));
            return nullptr;
        }
        kind = item->m_dwDeviceType;
        // A listed device's window is being opened, whatever its kind: the host's conversation of it
        // is read now.
        if (CComPtr<IHostConversation> conversation = plugin::FindDeviceConversation(din)) conversation->ClearUnread();
        // The public kinds are reached only by mode, so a listed device of another type opens
        // nothing.
        if (kind != kWndKindMain && kind != kWndKindStorage) return nullptr;
    }
    // A null window is not stored, so the map gains no empty entry and the next call tries again.
    std::unique_ptr<CNEXWndBase> window = m_factory ? m_factory(kind, din) : nullptr;
    if (!window) return nullptr;
    return (m_mapWindows[din] = std::move(window)).get();
}

// Succeeds even when no window could be made; the result does not tell the caller whether one is
// showing.
HRESULT CNEXWndMgr::OpenWindow(uint64_t din, IMVData* tabInfo, uint32_t mode) {
    if (CNEXWndBase* window = FindOrCreateWindow(din, true, mode)) window->Show(din, tabInfo);
    return S_OK;
}

HRESULT CNEXWndMgr::GetOpenCount(uint32_t* count) {
    if (!count) return E_FAIL;
    *count = m_dwOpenCount;
    return S_OK;
}

// The count is shared by all devices: the id is ignored here and in DecreaseOpenCount.
HRESULT CNEXWndMgr::IncreaseOpenCount(uint64_t) {
    ++m_dwOpenCount;
    return S_OK;
}

HRESULT CNEXWndMgr::DecreaseOpenCount(uint64_t) {
    --m_dwOpenCount;
    return S_OK;
}

BOOL CNEXWndMgr::IsOpenedMoreThanOnce() { return m_dwOpenCount >= 2 ? 1 : 0; }

uintptr_t CNEXWndMgr::GetWindowHandle(uint64_t din) {
    // Asking for the handle creates a missing window for a listed device, and clears its unread
    // state with it, but does not show it.
    CNEXWndBase* window = FindOrCreateWindow(din, true, 0);
    return window ? window->GetWindowHandle() : 0;
}

HRESULT CNEXWndMgr::OpenPublicDevice(uint64_t din) {
    // A window already open is just shown again, without a new request.
    if (CNEXWndBase* window = FindOrCreateWindow(din, false, 0)) {
        window->Show(din, nullptr);
        return S_OK;
    }
    const std::wstring text = MakeDeviceInfoRequest(din);
    auto fetcher = std::make_unique<BigDataFecher>();
    fetcher->SetResultSink(this);
    // The raw pointer is taken before ownership moves into the list. The entry is stored before
    // Request runs, so an answer arriving during that call would already find it.
    BigDataFecher* request = fetcher.get();
    m_vecPendingInfo.push_back({std::move(fetcher), kDeviceInfoCallback, din});
    if (!request->Request(text.c_str(), 0)) {
        // No answer will ever come for it.
        NEX_LOG(2, kTagW, L"OpenPublicDevice: the information of device %llu could not be asked for",
                static_cast<unsigned long long>(din));
        // Found again by address and not by position, as the list may have changed while Request
        // ran.
        std::erase_if(m_vecPendingInfo,
                      [request](const PendingInfo& p) { return p.fetcher.get() == request; });
    }
    return S_OK;
}

void CNEXWndMgr::OnBigDataResult(bool success, IMVData* reply, BigDataFecher* fetcher) {
    plugin::CheckOnMainThread(kTag, "CNEXWndMgr::OnBigDataResult");
    // The fetcher's address is the key to its entry; an answer with no entry is dropped.
    const auto it = std::find_if(m_vecPendingInfo.begin(), m_vecPendingInfo.end(),
                                 [fetcher](const PendingInfo& p) { return p.fetcher.get() == fetcher; });
    if (it == m_vecPendingInfo.end()) return;
    // Deleted when this call ends, the fetcher's own call to it included.
    const PendingInfo entry = std::move(*it);
    // The entry leaves the list before any window opens, so calls made from there see a list
    // without it.
    m_vecPendingInfo.erase(it);
    if (!success || !reply || entry.strCallback != kDeviceInfoCallback) {
        NEX_LOG(2, kTagW, L"device information of %llu: the request failed",
                static_cast<unsigned long long>(entry.u64Din));
        return;
    }
    OpenFromDeviceInfo(entry.u64Din, reply);
}

void CNEXWndMgr::OpenFromDeviceInfo(uint64_t askedDin, IMVData* reply) {
    const std::optional<PublicDeviceInfo> info = ReadDeviceInfoReply(askedDin, reply, kTagW);
    if (!info) return;
    // Only a public camera goes on to a window; for another type the answer is logged and dropped.
    if (info->deviceType != kPublicCameraType) {
        NEX_LOG(3, kTagW, L"device %llu is of type %u: no public camera",
                static_cast<unsigned long long>(askedDin), info->deviceType);
        return;
    }
    // The camera mode makes FindOrCreateWindow skip the device list, where a public device need
    // not appear.
    if (CComPtr<IMVData> bag = MakePublicCameraInfo(*info)) OpenWindow(askedDin, bag, kModePublicCamera);
}

// Takes a window out of the map but keeps the object alive until a later turn of the main loop, so
// that a call still running inside it does not lose its object. The device's place in the map is
// free at once, and a new window can be made before the old one is gone. The iterator is invalid
// afterwards.
void CNEXWndMgr::Retire(std::map<uint64_t, std::unique_ptr<CNEXWndBase>>::iterator it) {
    m_vecClosing.push_back(std::move(it->second));
    m_mapWindows.erase(it);
    // One posted task serves the whole batch: two windows retired before it runs are deleted
    // together.
    if (m_bDeletePosted) return;
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    // The task may outlive the manager, so it holds a weak pointer and not this.
    plugin::WeakPtr<CNEXWndMgr> weak = m_weak.GetWeakPtr();
    m_bDeletePosted = loop && loop->Post([weak] {
        if (CNEXWndMgr* self = weak.Get()) self->DeleteClosing();
    });
    // The flag stays false after a failed post, so the next retired window tries again.
    if (!m_bDeletePosted) {
        NEX_LOG(2, kTagW, L"no main loop: closed windows wait for the manager's end");
    }
}

void CNEXWndMgr::DeleteClosing() {
    // Reset before the windows go, so that a window retired from now on posts its own deletion.
    m_bDeletePosted = false;
    m_vecClosing.clear();
}

HRESULT CNEXWndMgr::OnCloseWnd(uint64_t din) {
    plugin::CheckOnMainThread(kTag, "CNEXWndMgr::OnCloseWnd");
    auto it = m_mapWindows.find(din);
    if (it == m_mapWindows.end()) return S_OK;
    // The element is given up now, while the object itself waits in m_vecClosing. A second close
    // for the same id finds nothing in the map and returns S_OK.
    it->second->ReleaseWindowElement();
    Retire(it);
    return S_OK;
}

HRESULT CNEXWndMgr::OnNewMsgBehavior(BSTR route, IMVData* notice, IMVData* behavior) {
    plugin::CheckOnMainThread(kTag, "CNEXWndMgr::OnNewMsgBehavior");
    if (TextOf(route) != L"device" || !notice || !behavior ||
        std::wstring(Util::Data::GetMVDataStr(notice, "subtype").str()) != L"msg") {
        return E_FAIL;
    }
    CComPtr<IMVData> msg;
    notice->GetInterface("iMsgData", IID_OF(IMVData), msg.ppv());
    // The key is the device id in decimal text; text that does not start with a number gives 0.
    const uint64_t din = std::wcstoull(Util::Data::GetMVDataStr(notice, "key").c_str(), nullptr, 10);
    // A message does not open a window, it only reaches one already open. The sound and tray flags
    // must be set before the bag goes to the notify service below.
    if (CNEXWndBase* window = FindOrCreateWindow(din, false, 0)) {
        behavior->SetBool("bMsgBehavior_PlaySound", true);
        behavior->SetBool("bMsgBehavior_AddTray", true);
        window->OnNewMsg(msg);
    }
    CComPtr<ISysNotifyService> notify;
    // The service hears of the message whether or not a window is open.
    if (plugin::QueryHostService(plugin::service::kSysNotify, notify) && notify) {
        notify->OnMsgBehavior(route, notice, behavior);
    }
    return S_OK;
}

HRESULT CNEXWndMgr::OnDeviceOperationRst(uint64_t din, int32_t operation, int32_t, uint64_t) {
    plugin::CheckOnMainThread(kTag, "CNEXWndMgr::OnDeviceOperationRst");
    if (operation != kOperationRemark) return S_OK;
    if (CNEXWndBase* window = FindOrCreateWindow(din, false, 0)) window->RefreshTitle();
    return S_OK;
}

HRESULT CNEXWndMgr::OnAdminUnBind(uint64_t din, int32_t type, BSTR) {
    plugin::CheckOnMainThread(kTag, "CNEXWndMgr::OnAdminUnBind");
    // Types outside 1 to 3 are ignored, before the history is touched.
    if (type < 1 || type > 3) return S_OK;
    // The conversation moves aside before anyone is told; a failed rename leaves it in place.
    if (!DeleteDeviceHistory(din)) {
        NEX_LOG(1, kTagW, L"OnAdminUnBind: the conversation of device %llu could not be moved aside; it stays",
                static_cast<unsigned long long>(din));
    }
    CNEXWndBase* window = FindOrCreateWindow(din, false, 0);
    CComPtr<IRDMessageBox> box;
    if (!window || !CreateRDMessageBox(box) || !box) return S_OK;
    // The window's own title is put into the message as the device's name, so it must be read
    // while the window is still open.
    CMVStringW caption;
    window->GetWindowString(caption);
    CFmtString text;
    text.PropertyStr(L"DeviceName", caption.c_str());
    box->SetText(text.DoFormat(LoadText(L"IDS_NEX_UNBIND_MSGBOX_TEXT").c_str()).c_str());
    box->SetTitle(LoadText(L"IDS_NEX_SETTING_Unbind_MSGBOX_TITLE").c_str());
    box->SetStyle(kUnbindBoxStyle);
    int32_t answer = 0;
    box->DoModal(nullptr, &answer);
    // The answer does not matter: the window closes once the box is dismissed. It is looked up
    // again by id, so one that was closed while the box stood open is simply not found.
    return OnCloseWnd(din);
}

HRESULT CNEXWndMgr::OnIMStatusChange(uint32_t kind, uint64_t uin, IMVData* status) {
    plugin::CheckOnMainThread(kTag, "CNEXWndMgr::OnIMStatusChange");
    if (kind != 1 || uin != Util::Contact::GetSelfUin() || !status) return E_INVALIDARG;
    uint16_t now = 0, before = 0;
    status->GetWord("wStatus", &now);
    status->GetWord("wPreviousStatus", &before);
    uint16_t told = 0;
    // Only crossings of the offline line are passed on. From 20 to 10 the windows are told 10,
    // from 10 to 20 they are told 20, and a change between two other statuses leaves told at 0 and
    // reaches no window.
    if (before == kOffline && now != kOffline) told = kOnline;
    if (now == kOffline && before != kOffline) told = kOffline;
    if (!told) return S_OK;
    for (auto& [din, window] : m_mapWindows) {
        if (window) window->OnIMStatusChange(told);
    }
    return S_OK;
}

}  // namespace devicewnd
