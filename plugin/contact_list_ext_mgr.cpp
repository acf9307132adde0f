/*
 * Shows the user's devices as members of one folder in the host's contact list. Init creates the
 * folder objects, binds handlers to event sinks and subscribes them, and Uninit undoes this.
 * Engine events, timers, a status change or a folder change lead to SyncDeviceFolder, which
 * compares the provider's list with m_mapUinToDin and updates contact records, folder membership
 * and session entries. The host's questions about menus, icons, texts, sorting and status are
 * answered by looking the uin up among the devices. The shared state has no lock here, and Init,
 * Uninit, SetContactListView and SyncDeviceFolder check for the main thread.
 */
#include "plugin/contact_list_ext_mgr.h"

#include <algorithm>
#include <functional>
#include <cwchar>
#include <string>

#include "platform/base/log.h"
#include "platform/host/host_identity.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_timer.h"
#include "platform/host/string_table.h"
#include "platform/host/ui/rd_api.h"
#include "devicewnd/element_helpers.h"
#include "platform/host/host_main_frame.h"
#include "plugin/device_entry_commands.h"
#include "plugin/device_list_provider.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/my_devices_folder.h"
#include "plugin/plugin_helpers.h"
#include "plugin/session_list_interface.h"
#include "plugin/wnd_mgr_interface.h"

namespace plugin {
namespace {

constexpr const char* kTag = "CNEXContactListExtMgr";
constexpr uint8_t kFolder = contactlist::kDeviceFolderId;
// The engine's device operations that change the list: a bind finished, the core dropped a device.
constexpr int32_t kBindOperation = 2;
constexpr int32_t kRemoveOperation = 5;

// Gives the caller its own reference, which the caller must release. A null object or null out
// pointer gives E_FAIL, and *out is then left untouched.
template <class T>
HRESULT HandOut(T* object, T** out) {
    if (!out || !object) return E_FAIL;
    object->AddRef();
    *out = object;
    return S_OK;
}

// A null key or one without dwUin gives 0, which IsDevice rejects, so callers need no separate
// check.
uint32_t UinOfKey(IMVData* key) {
    uint32_t uin = 0;
    if (key) key->GetDWord("dwUin", &uin);
    return uin;
}

// Accepts plain decimal text only: "123" gives 123, while "12a" fails because parsing stops before
// the end. Except for null or empty text, din is written even on failure, so use it only after a
// true result.
bool ParseDin(const wchar_t* text, uint64_t& din) {
    if (!text || !*text) return false;
    wchar_t* end = nullptr;
    // wcstoull leaves errno alone on success, so an old ERANGE would make a good number look like
    // an overflow.
    errno = 0;
    din = std::wcstoull(text, &end, 10);
    // wcstoull accepts a minus sign and wraps the value, so "-1" would become 18446744073709551615
    // without the test of the first character.
    return errno == 0 && end && *end == 0 && text[0] != L'-';
}

// Leaves the item interface in `item` for the caller. A non-zero result implies that `item` is
// set, so callers that pass the result through IsDevice may use `item` without a null check.
uint32_t ItemUin(IUnknown* element, CComPtr<IContactListItem>& item) {
    uint32_t uin = 0;
    if (element && SUCCEEDED(element->QueryInterface(IID_OF(IContactListItem), item.ppv())) && item)
        item->GetUin(&uin);
    return uin;
}

// Tells devices from ordinary contacts, as the host's events can carry the uin of either. Uin 0 is
// never a device and is not looked up. `out` is overwritten on failure too, and is empty for uin
// 0.
bool IsDevice(uint32_t uin, DeviceItemPtr* out = nullptr) {
    DeviceItemPtr item;
    const bool listed = uin != 0 && GetDeviceItemById(uin, item);
    if (out) *out = item;
    return listed;
}

// Calls one listener operation, chosen by member pointer, on each subscriber with this folder's
// id. The vector holds a reference to each listener, so one that unsubscribes during the loop
// stays alive for its call.
void NotifyFolderListeners(HRESULT (IContactFolderListener::*op)(uint8_t, uint32_t), uint32_t uin) {
    std::vector<CComPtr<IContactFolderListener>> listeners;
    CollectEventSubscribers(listeners, nullptr, nullptr);
    for (const CComPtr<IContactFolderListener>& listener : listeners) (listener.get()->*op)(kFolder, uin);
}

CComPtr<ISessionListProvider> SessionList() {
    CComPtr<ISessionListProvider> sessions;
    // Releasing on failure makes a null result the one sign of a missing service, which lets
    // callers test it inside an if.
    if (!GetSessionListService(sessions)) sessions.Release();
    return sessions;
}

// Every listed device's recent-session entry, added or refreshed (`force`) or removed.
void ForEachListedDevice(const std::function<void(ISessionListProvider*, uint64_t)>& action) {
    const std::vector<DeviceItemPtr>* items = nullptr;
    CComPtr<ISessionListProvider> sessions = SessionList();
    if (!sessions || GetDeviceItemList(&items) == 0 || !items) return;
    const std::vector<DeviceItemPtr> listed = *items;  // each held during its call
    for (const DeviceItemPtr& item : listed) action(sessions, item->m_u64Din);
}

void UpdateDeviceList() {
    CComPtr<INEXEngine> engine;
    if (GetNEXEngine(engine) && engine) engine->UpdateDeviceList();
}

}  // namespace

CNEXContactListExtMgr::~CNEXContactListExtMgr() = default;

// Does not add a reference. The object has several interface bases at different addresses, so each
// static_cast must pick its base before the pointer becomes void*. IUnknown must go through the
// same base each time, because COM compares that pointer to decide whether two interfaces belong
// to one object.
void* CNEXContactListExtMgr::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(IContactListContentExtension))
        return static_cast<IContactListContentExtension*>(this);
    if (iid == IPluginObject::kIid || iid == IPluginObject::kIid2 || iid == IID_OF(IDispatch))
        return static_cast<IPluginObject*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT CNEXContactListExtMgr::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT CNEXContactListExtMgr::SetContactListView(IContactListView* view) {
    CheckOnMainThread(kTag, "SetContactListView");
    if (view != m_pListView.get()) m_pListView = view;
    // Tried on each call, even for an unchanged view, because an earlier attempt may have come
    // before the folder or its list element existed. HookListElement returns at once when a hook
    // is already held.
    HookListElement();
    return S_OK;
}

HRESULT CNEXContactListExtMgr::GetDeviceFolder(IContactFolder** folder) {
    return HandOut(m_pFolder.get(), folder);
}

template <class Holder>
void CNEXContactListExtMgr::SubscribeSink(Holder& holder, REFIID iid, REFGUID subId, IMVData* filter) {
    SubscribeHostEvent(iid, subId, filter, holder.Sink());
}

// Drops the handlers before the subscription, so an event that arrives in between no longer
// reaches the manager. The subscription is identified by interface and sink alone; the sub id and
// filter given to SubscribeSink are not needed here.
template <class Holder>
void CNEXContactListExtMgr::ReleaseAndUnsubscribe(Holder& holder, REFIID iid) {
    holder->ReleaseHandlers();
    UnsubscribeHostEvent(iid, holder.Sink());
}

// Looks up m_pFolder at call time, so the folder sink can be bound once and still follow a folder
// replaced by a later Init. Without a folder the call gives E_FAIL.
template <auto Op, class... Args>
HRESULT CNEXContactListExtMgr::ForwardToFolder(Args... args) {
    return m_pFolder ? (m_pFolder.get()->*Op)(args...) : E_FAIL;
}

// The manager's forwarding member for one operation of the folder interface.
template <class... Args, HRESULT (IContactFolder::*Op)(Args...)>
struct CNEXContactListExtMgr::FolderOp<Op> {
    // The argument types are deduced from the type of the member pointer: an operation taking (A,
    // B) yields ForwardToFolder<Op, A, B>. A changed signature in IContactFolder therefore needs
    // no edit here.
    static constexpr auto kMember = &CNEXContactListExtMgr::ForwardToFolder<Op, Args...>;
};

void CNEXContactListExtMgr::BindFolderForwarders() {
    // Operations two to four stay unbound.
    m_contactFolder->Bind<0>(FolderOp<&IContactFolder::Slot1>::kMember);
    // Bind indexes count from zero while the operations count from one: the fifth operation is
    // bound at 4, Slot8 at 7 and Slot17 at 16. An index out of step would send the host's call to
    // the wrong folder operation.
    m_contactFolder->Bind<4>(FolderOp<&IContactFolder::GetFolderId>::kMember);
    m_contactFolder->Bind<5>(FolderOp<&IContactFolder::SetPosition>::kMember);
    m_contactFolder->Bind<6>(FolderOp<&IContactFolder::GetPosition>::kMember);
    m_contactFolder->Bind<7>(FolderOp<&IContactFolder::Slot8>::kMember);
    m_contactFolder->Bind<8>(FolderOp<&IContactFolder::HasMembers>::kMember);
    m_contactFolder->Bind<9>(FolderOp<&IContactFolder::GetFolderInfo>::kMember);
    m_contactFolder->Bind<10>(FolderOp<&IContactFolder::GetFolderName>::kMember);
    m_contactFolder->Bind<11>(FolderOp<&IContactFolder::FillMembers>::kMember);
    m_contactFolder->Bind<12>(FolderOp<&IContactFolder::GetMember>::kMember);
    m_contactFolder->Bind<13>(FolderOp<&IContactFolder::FillOnlineMembers>::kMember);
    m_contactFolder->Bind<14>(FolderOp<&IContactFolder::GetOnlineMember>::kMember);
    m_contactFolder->Bind<15>(FolderOp<&IContactFolder::GetFolderIdOfUin>::kMember);
    m_contactFolder->Bind<16>(FolderOp<&IContactFolder::Slot17>::kMember);
    m_contactFolder->Bind<17>(FolderOp<&IContactFolder::GetPositionOf>::kMember);
    m_contactFolder->Bind<18>(FolderOp<&IContactFolder::UpdateMemberRecord>::kMember);
}

// Creates the folder objects, then binds each handler before subscribing its sink, so an event
// that fires during the subscription already finds its handler. The first device sync comes last,
// when the sinks that its events may reach are in place.
HRESULT CNEXContactListExtMgr::Init() {
    CheckOnMainThread(kTag, "Init");
    // Init may run again on the same object, so the old references are dropped before ppv()
    // exposes the raw pointers for writing.
    m_pFolder.Release();
    m_pFolderRule.Release();
    m_pElementFactory.Release();
    com::CreateInstance<MyDevicesFolder>(nullptr, IID_OF(IContactFolder), m_pFolder.ppv());
    com::CreateInstance<DeviceFolderRule>(nullptr, IID_OF(IContactFolderRule), m_pFolderRule.ppv());
    com::CreateInstance<ContactItemElementFactory>(nullptr, IID_OF(IContactElementFactory),
                                                   m_pElementFactory.ppv());
    // The creation results are judged by the pointers alone. Leaving here happens before the first
    // subscription, so a failed Init has no sinks to take back.
    if (!m_pFolder || !m_pFolderRule || !m_pElementFactory) return E_FAIL;

    using M = CNEXContactListExtMgr;
    m_menu->Bind<0>(&M::OnContactMenu);
    SubscribeSink(m_menu, IID_OF(IContactMenuEvent));
    m_itemContent->Bind<0>(&M::OnContentElement);
    SubscribeSink(m_itemContent, IID_OF(IContactContentElementEvent));
    m_headFile->Bind<0>(&M::GetHeadFile);
    SubscribeSink(m_headFile, IID_OF(IContactHeadFileQuery));
    m_contentProvider->Bind<0>(&M::GetFolderCount);
    m_contentProvider->Bind<1>(&M::GetFolder);
    m_contentProvider->Bind<2>(&M::GetFolderRule);
    m_contentProvider->Bind<3>(&M::GetElementFactory);
    SubscribeSink(m_contentProvider, IID_OF(IContactListContentProvider));
    BindFolderForwarders();
    SubscribeSink(m_contactFolder, IID_OF(IContactFolder));
    m_listView->Bind<0>(&M::OnListView);
    SubscribeSink(m_listView, IID_OF(IContactListViewEvent));
    m_itemMessage->Bind<0>(&M::OnItemMessage);
    SubscribeSink(m_itemMessage, IID_OF(IContactItemMessageEvent));
    m_open->Bind<0>(&M::OnOpen);
    SubscribeSink(m_open, IID_OF(IContactOpenEvent));
    m_sort->Bind<0>(&M::OnSort);
    SubscribeSink(m_sort, IID_OF(IFolderSortEvent));
    m_itemRefresh->Bind<0>(&M::OnItemRefresh);
    SubscribeSink(m_itemRefresh, IID_OF(IContactItemRefreshEvent));
    m_folderChanged->Bind<0>(&M::OnFolderChanged);
    SubscribeSink(m_folderChanged, IID_OF(IFolderChangedEvent));
    m_newMsg->Bind<0>(&M::OnNewMsgBehavior);
    // If the bag cannot be created, the subscription still goes ahead with a null filter.
    // OnNewMsgBehavior therefore compares the route itself and does not rely on the filter.
    CComPtr<IMVData> route;
    Util::Data::CreateMVData(&route);
    if (route) {
        route->SetStr("route", L"device");
        route->SetStr("level", L"1");
    }
    SubscribeSink(m_newMsg, IID_OF(INewMsgBehaviorEvent), GUID_NULL, route);
    m_status->Bind<0>(&M::QueryStatus);
    SubscribeSink(m_status, IID_OF(IContactStatusQuery), IContactStatusQuery::kSubId);
    m_ownStatus->Bind<0>(&M::OnIMStatusChange);
    SubscribeSink(m_ownStatus, IID_OF(IIMStatusChangeEvent));
    m_tooltip->Bind<0>(&M::QueryTooltip);
    SubscribeSink(m_tooltip, IID_OF(IContactTooltipQuery), IContactTooltipQuery::kSubId);
    m_deviceUin->Bind<0>(&M::GetDeviceUin);
    SubscribeSink(m_deviceUin, IID_OF(IDeviceUinQuery));
    m_deviceSession->Bind<1>(&M::OnSessionRefresh);
    SubscribeSink(m_deviceSession, IID_OF(IDeviceSessionEvent));
    m_iconUpdate->Bind<0>(&M::OnDeviceIconUpdate);
    SubscribeSink(m_iconUpdate, IID_OF(IDeviceIconUpdateEvents));
    // The host takes the engine-event sink through GetEventSink; the element sink goes to the list element.
    m_engineEvents->Bind<0>(&M::OnSvrDeviceListChange);
    // Index 1 answers E_NOTIMPL, while index 3 accepts its event with S_OK and does nothing.
    m_engineEvents->Bind<1>(&M::NotImplemented);
    m_engineEvents->Bind<2>(&M::OnDeviceOperationRst);
    m_engineEvents->Bind<3>(&M::IgnoreAdminUnbind);
    m_element->Bind<0>(&M::OnListElementEvent);

    // Announced after the sinks that GetEventSink hands out have their handlers, so a subscriber
    // may ask for them from inside this call.
    std::vector<CComPtr<IContactListExtMgrInitEvent>> announced;
    CollectEventSubscribers(announced, nullptr, L"OnContactListContentExtMgrInit");
    for (const CComPtr<IContactListExtMgrInitEvent>& subscriber : announced) {
        subscriber->OnContactListContentExtMgrInit(static_cast<IContactListContentExtension*>(this));
    }
    m_timer->Bind<0>(&M::OnTimer);
    MVTimer::SetTimeout(kSessionTimerMs, m_timer.Sink(), kSessionTimer);
    // The bit is read before its change event is subscribed, as OnControlBits compares against
    // this stored value to notice the bit turning on.
    m_bRichBit155 = Util::Misc::IsRichServerControlBitOn(kStorageControlBit, 0);
    m_controlBits->Bind<0>(&M::OnControlBits);
    SubscribeSink(m_controlBits, IID_OF(IServerControlBitsEvent));
    // The result is ignored on purpose of the return value: without a device list service Init
    // still succeeds, and later engine events try the refresh again.
    RefreshDeviceEntries();
    return S_OK;
}

// Counterpart of Init. Sinks subscribed through SubscribeSink are both emptied and unsubscribed;
// the engine and element sinks were handed out in other ways, so only their handlers are released
// here.
HRESULT CNEXContactListExtMgr::Uninit() {
    CheckOnMainThread(kTag, "Uninit");
    // AddOrUpdateDeviceEntry and the session timer put these entries into the host's session list,
    // where they would otherwise outlast the manager.
    ForEachListedDevice([](ISessionListProvider* sessions, uint64_t din) { sessions->RemoveDevice(din); });
    ReleaseAndUnsubscribe(m_controlBits, IID_OF(IServerControlBitsEvent));
    ReleaseAndUnsubscribe(m_folderChanged, IID_OF(IFolderChangedEvent));
    ReleaseAndUnsubscribe(m_contactFolder, IID_OF(IContactFolder));
    m_engineEvents->ReleaseHandlers();
    ReleaseAndUnsubscribe(m_contentProvider, IID_OF(IContactListContentProvider));
    ReleaseAndUnsubscribe(m_listView, IID_OF(IContactListViewEvent));
    ReleaseAndUnsubscribe(m_menu, IID_OF(IContactMenuEvent));
    // The menu handlers capture a raw `this`, so none may stay registered once the manager is shut
    // down.
    m_menuRouter.Clear();
    ReleaseAndUnsubscribe(m_itemContent, IID_OF(IContactContentElementEvent));
    ReleaseAndUnsubscribe(m_headFile, IID_OF(IContactHeadFileQuery));
    ReleaseAndUnsubscribe(m_itemMessage, IID_OF(IContactItemMessageEvent));
    ReleaseAndUnsubscribe(m_open, IID_OF(IContactOpenEvent));
    ReleaseAndUnsubscribe(m_sort, IID_OF(IFolderSortEvent));
    ReleaseAndUnsubscribe(m_itemRefresh, IID_OF(IContactItemRefreshEvent));
    ReleaseAndUnsubscribe(m_status, IID_OF(IContactStatusQuery));
    m_element->ReleaseHandlers();
    ReleaseAndUnsubscribe(m_ownStatus, IID_OF(IIMStatusChangeEvent));
    UnhookListElement();
    ReleaseAndUnsubscribe(m_tooltip, IID_OF(IContactTooltipQuery));
    ReleaseAndUnsubscribe(m_newMsg, IID_OF(INewMsgBehaviorEvent));
    ReleaseAndUnsubscribe(m_deviceUin, IID_OF(IDeviceUinQuery));
    ReleaseAndUnsubscribe(m_iconUpdate, IID_OF(IDeviceIconUpdateEvents));
    MVTimer::EraseTimerCallback(m_timer.Sink(), 0);
    ReleaseAndUnsubscribe(m_deviceSession, IID_OF(IDeviceSessionEvent));
    return S_OK;
}

// Gives out a counted reference to the sink for an interface id. Not each sink is on offer: the
// status, timer and list element sinks, for example, give E_NOINTERFACE, and *sink is then not
// written.
HRESULT CNEXContactListExtMgr::GetEventSink(REFIID iid, DWORD, DWORD, IUnknown** sink) {
    if (!sink) return E_POINTER;
    IUnknown* found = nullptr;
    if (iid == IID_OF(INewMsgBehaviorEvent))
        found = m_newMsg.Sink();
    else if (iid == IID_OF(IContactFolder))
        found = m_contactFolder.Sink();
    else if (iid == IID_OF(IContactListContentProvider))
        found = m_contentProvider.Sink();
    else if (iid == IID_OF(IContactListViewEvent))
        found = m_listView.Sink();
    else if (iid == IID_OF(IContactMenuEvent))
        found = m_menu.Sink();
    else if (iid == IID_OF(IContactContentElementEvent))
        found = m_itemContent.Sink();
    else if (iid == IID_OF(IContactHeadFileQuery))
        found = m_headFile.Sink();
    else if (iid == IID_OF(IContactItemMessageEvent))
        found = m_itemMessage.Sink();
    else if (iid == IID_OF(IContactOpenEvent))
        found = m_open.Sink();
    else if (iid == IID_OF(IFolderSortEvent))
        found = m_sort.Sink();
    else if (iid == IID_OF(IContactItemRefreshEvent))
        found = m_itemRefresh.Sink();
    else if (iid == IID_OF(IFolderChangedEvent))
        found = m_folderChanged.Sink();
    else if (iid == IID_OF(NEXDeviceEvents))
        found = m_engineEvents.Sink();
    else if (iid == IContactTooltipQuery::kIid2 || iid == IID_OF(IContactTooltipQuery))
        found = m_tooltip.Sink();
    else if (iid == IID_OF(IDeviceUinQuery))
        found = m_deviceUin.Sink();
    if (!found) return E_NOINTERFACE;
    found->AddRef();
    *sink = found;
    return S_OK;
}

// Refreshes the provider before the sync, because SyncDeviceFolder works from the provider's
// current list and would otherwise compare against old data.
HRESULT CNEXContactListExtMgr::RefreshDeviceEntries() {
    CComPtr<IDeviceListProvider> provider;
    if (!GetDeviceListService(provider) || !provider) return E_FAIL;
    provider->Refresh();
    provider->GetItemList(nullptr);
    SyncDeviceFolder();
    return S_OK;
}

// Works in two passes: entries no longer listed are removed, then each listed device is added or
// updated. With uins 10 and 11 in the map and 11 and 12 now listed, 10 is removed, 11 refreshed
// and 12 added.
void CNEXContactListExtMgr::SyncDeviceFolder() {
    CheckOnMainThread(kTag, "SyncDeviceFolder");
    // A copy, because the loop erases from m_mapUinToDin and the listeners it calls may start
    // another sync.
    const std::map<uint32_t, uint64_t> entries = m_mapUinToDin;
    for (const auto& [uin, din] : entries) {
        if (IsDevice(uin)) continue;
        if (CComPtr<ISessionListProvider> sessions = SessionList()) sessions->RemoveDevice(din);
        // Erased before the listeners are told, so a nested sync, such as one started by
        // OnFolderChanged, does not find the same entry and remove it twice.
        m_mapUinToDin.erase(uin);
        NotifyFolderListeners(&IContactFolderListener::DelContactFromFolderAndRefresh, uin);
    }
    const std::vector<DeviceItemPtr>* items = nullptr;
    // An empty list ends the sync after the removals, without touching the hook or the refresh
    // timer.
    if (GetDeviceItemList(&items) == 0) return;
    const std::vector<DeviceItemPtr> listed = *items;  // the provider may rebuild while entries are raised
    for (const DeviceItemPtr& item : listed) AddOrUpdateDeviceEntry(item.get());
    HookListElement();
    // The old timer is erased before a new one is set, so the interval starts afresh with each
    // sync that gets this far.
    MVTimer::EraseTimerCallback(m_timer.Sink(), kRefreshTimer);
    MVTimer::SetInterval(kRefreshTimerMs, m_timer.Sink(), kRefreshTimer);
}

// Brings one device into the host: contact record first, then folder membership, session entry and
// finally the status and tooltip events. If the record bag or the contact folder service is
// missing, the later steps are skipped.
void CNEXContactListExtMgr::AddOrUpdateDeviceEntry(DeviceItem* item) {
    if (!item) return;
    const uint32_t uin = item->m_dwUin;
    // Recorded before the steps that can fail, so SyncDeviceFolder can still clean up after a
    // device that was only partly added.
    m_mapUinToDin[uin] = item->m_u64Din;
    CComPtr<IMVData> info;
    if (FAILED(Util::Data::CreateMVData(&info)) || !info) return;
    info->SetStr("strNickname", item->GetDisplayName().c_str());
    info->SetDWord("dwUin", uin);
    info->SetStr("strCustomHeadFile", item->GetIconPath().c_str());
    CComPtr<IUnknown> folders;
    if (!GetContactFolderService(folders) || !folders) return;
    if (CComPtr<IContactInfoService> contacts; SUCCEEDED(folders.QueryInterface(contacts)) && contacts) {
        contacts->SetContactInfo(uin, info);
    }
    std::vector<CComPtr<IContactFolderListener>> listeners;
    CollectEventSubscribers(listeners, nullptr, nullptr);
    uint8_t folderId = 0;
    for (const CComPtr<IContactFolderListener>& listener : listeners)
        listener->GetFolderIdFromUin(uin, &folderId);
    // Only a device that is not yet in this folder is moved, so a refresh of its name or icon
    // causes no move.
    if (folderId != kFolder)
        NotifyFolderListeners(&IContactFolderListener::MoveUinFromOneFolderToAnother, uin);
    if (CComPtr<ISessionListProvider> sessions = SessionList()) sessions->AddOrUpdateDevice(item->m_u64Din, 1);
    // The events carry only the uin. QueryStatus and QueryTooltip read it back from dwUin and look
    // up the current state, so they are raised after the record is up to date.
    CComPtr<IMVData> key;
    if (FAILED(Util::Data::CreateMVData(&key)) || !key) return;
    key->SetDWord("dwUin", uin);
    RaiseHostEvent(IID_OF(IContactStatusQuery), IContactStatusQuery::kSubId, L"default", key);
    RaiseHostEvent(IID_OF(IContactTooltipQuery), IContactTooltipQuery::kSubId, L"default", key);
}

// The result says whether the uin is a device, not whether a window opened: it is true even when
// the window manager is missing. OnOpen passes it on as its handled flag. `tab` matters for
// cameras only; a storage device gets its own tab value of 0.
bool CNEXContactListExtMgr::OpenDeviceWindow(uint32_t uin, int32_t tab) {
    DeviceItemPtr item;
    if (!IsDevice(uin, &item)) return false;
    CComPtr<INEXWndMgr> windows;
    if (!GetWndMgr(windows) || !windows) return true;
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    if (item->m_dwDeviceType == DeviceItem::kCamera) bag->SetInt("nTabBtnType", tab);
    if (item->m_dwDeviceType == DeviceItem::kStorage) bag->SetInt("nNASTabType", 0);
    windows->OpenWindow(item->m_u64Din, bag, 0);
    return true;
}

// Subscribes m_element to the list element at the folder's position. Each early return leaves
// m_pHookedElement empty, so the next call from SetContactListView or SyncDeviceFolder tries
// again; once it is set, further calls do nothing, which prevents a double subscription.
void CNEXContactListExtMgr::HookListElement() {
    if (m_pHookedElement || !m_pListView || !m_pFolder) return;
    int32_t position = -1;
    if (FAILED(m_pFolder->GetPosition(&position))) return;
    CComPtr<IUnknown> element;
    if (FAILED(m_pListView->GetListElement(position, &element)) || !element) return;
    CComPtr<IElementEventSource> source;
    if (FAILED(element.QueryInterface(source)) || !source) return;
    m_pHookedElement = source;
    m_pHookedElement->Subscribe(contactlist::kListRefreshEvent, m_element.Sink());
}

void CNEXContactListExtMgr::UnhookListElement() {
    if (!m_pHookedElement) return;
    m_pHookedElement->Unsubscribe(m_element.Sink());
    // Clearing the pointer is what allows HookListElement to subscribe again.
    m_pHookedElement.Release();
}

// Requests an update only when more than `throttle` has passed since the last one; an early call
// is dropped, not postponed. With a throttle of 10 and a last request at 1000, a call at 1010 does
// nothing and one at 1011 asks and stores 1011. List events and the timer share this stamp, so a
// request from one also holds back the other.
void CNEXContactListExtMgr::RequestUpdateAfter(int64_t throttle) {
    const int64_t now = GetServerTime();
    if (now - m_dwLastRefresh <= throttle) return;
    RequestDeviceListUpdate();
    m_dwLastRefresh = now;
}

HRESULT CNEXContactListExtMgr::OnListElementEvent(uint32_t eventId, IRDElement*, IMVData*) {
    if (eventId == contactlist::kListRefreshEvent) RequestUpdateAfter(kListEventThrottleS);
    return S_OK;
}

// Serves two timers through one sink: the session timer started by Init re-adds the devices'
// session entries, and the refresh timer restarted by SyncDeviceFolder asks for a new device list,
// subject to its throttle.
HRESULT CNEXContactListExtMgr::OnTimer(uint32_t id) {
    if (id == kSessionTimer)
        ForEachListedDevice([](ISessionListProvider* sessions, uint64_t din) { sessions->AddOrUpdateDevice(din, 1); });
    if (id == kRefreshTimer) RequestUpdateAfter(kTimerThrottleS);
    return S_OK;
}

HRESULT CNEXContactListExtMgr::OnSvrDeviceListChange() {
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "CNEXContactListExtMgr OnSvrDeviceListChange");
    RefreshDeviceEntries();
    return S_OK;
}

HRESULT CNEXContactListExtMgr::NotImplemented() { return E_NOTIMPL; }

// Only a successful bind or removal changes the list. Operation 2 with result 0 refreshes it;
// operation 2 with another result, or any other operation, is just logged.
HRESULT CNEXContactListExtMgr::OnDeviceOperationRst(uint64_t, int32_t op, int32_t result, uint64_t) {
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "CNEXContactListExtMgr OnDeviceOperationRst nOp=%d", op);
    if ((op == kBindOperation || op == kRemoveOperation) && result == 0) RefreshDeviceEntries();
    return S_OK;
}

HRESULT CNEXContactListExtMgr::IgnoreAdminUnbind(uint64_t, int32_t, BSTR) { return S_OK; }

HRESULT CNEXContactListExtMgr::OnIMStatusChange(uint32_t kind, uint64_t uin, IMVData* data) {
    if (kind != 1 || uin != Util::Contact::GetSelfUin() || !data) return E_INVALIDARG;
    uint16_t status = 0, previous = 0;
    data->GetWord("wStatus", &status);
    data->GetWord("wPreviousStatus", &previous);
    // Acts only on the step from offline to another status of the user's own account. A change
    // between two statuses that are not offline needs no new device list.
    if (previous == contactlist::kOffline && status != contactlist::kOffline) {
        UpdateDeviceList();
        SyncDeviceFolder();
    }
    return S_OK;
}

// m_bRichBit155 only goes from false to true here, so the refresh runs once when the bit turns on.
// The bit turning off again is ignored.
HRESULT CNEXContactListExtMgr::OnControlBits(uint32_t) {
    if (Util::Misc::IsRichServerControlBitOn(kStorageControlBit, 0) && !m_bRichBit155) {
        m_bRichBit155 = true;
        RefreshDeviceEntries();
    }
    return S_OK;
}

// Builds the menu for the device's type and registers one handler per item. The event counts as
// handled as soon as the uin proves to be a device, even if the menu cannot be created afterwards.
HRESULT CNEXContactListExtMgr::OnContactMenu(uint32_t uin, int32_t x, int32_t y, IUnknown* frame, uint32_t* handled) {
    DeviceItemPtr item;
    if (!frame || !handled || !IsDevice(uin, &item)) return E_FAIL;
    *handled = 1;
    ReportDeviceEvent(item->m_u64Din, kMenuReport, 0, CMVBSTR());
    // The chosen item reports only itself, so OnContactMenuCommand needs the uin kept here to know
    // which device was meant.
    m_dwMenuUin = uin;
    m_menuRouter.Clear();  // the items of the menu shown before
    CComPtr<IRDMenu> menu;
    if (!devicewnd::CreateRDMenu(menu) || !menu) return E_FAIL;
    for (const wchar_t* command : DeviceMenuCommands(item->m_dwDeviceType)) {
        CComPtr<IRDElement> entry;
        // The command string serves both as the item's name and as the key of its text in the
        // string table, so the two must be kept in step.
        const std::wstring text = MVLoadString(command, GetPluginModuleName().c_str()).str();
        // An item that cannot be added is left out, and the rest of the menu still appears.
        if (FAILED(menu->AddItem(command, text.c_str(), &entry)) || !entry) continue;
        entry->SetEnabled(true);
        m_menuRouter.Register(entry, kMenuChosenEvent, [this](uint32_t, IRDElement* sender, IMVData*) {
            OnContactMenuCommand(sender);
            return S_OK;
        });
    }
    Util::Misc::TrackPopupMenuForAppbar(menu, frame, x, y, 1);
    return S_OK;
}

void CNEXContactListExtMgr::OnContactMenuCommand(IRDElement* item) {
    CMVBSTR name;
    if (!item || FAILED(item->GetName(&name))) return;
    const std::wstring command = name.str();
    DeviceItemPtr device;
    // The device may have left the list while the menu was open. The usage report is then skipped,
    // and OpenDeviceWindow and ChangeDeviceRemark repeat the lookup and do nothing.
    const bool known = IsDevice(m_dwMenuUin, &device);
    if (command == kOpenMsgCommand) {
        if (known) ReportDeviceEvent(device->m_u64Din, kOpenMsgReport, 0, CMVBSTR());
        OpenDeviceWindow(m_dwMenuUin, 0);
    } else if (command == kOpenMonitorCommand) {
        if (known) ReportDeviceEvent(device->m_u64Din, kOpenMonitorReport, 0, CMVBSTR());
        OpenDeviceWindow(m_dwMenuUin, 1);
    } else if (command == kOpenCommand) {
        OpenDeviceWindow(m_dwMenuUin, 0);
    } else if (command == kChangeRemarkCommand) {
        ChangeDeviceRemark(m_dwMenuUin);
    }
}

// Without a list view, or if the view offers no element interface, the parent stays null and is
// passed on as such.
HRESULT CNEXContactListExtMgr::ChangeDeviceRemark(uint32_t uin) {
    DeviceItemPtr item;
    if (!IsDevice(uin, &item)) return E_FAIL;
    CComPtr<IRDElement> parent;
    if (m_pListView) m_pListView.QueryInterface(parent);
    return ChangeRemarkInDialog(*item.get(), parent);
}

HRESULT CNEXContactListExtMgr::GetFolderCount(uint32_t* count) {
    if (!count) return E_FAIL;
    *count = 1;
    return S_OK;
}

// The index is ignored because GetFolderCount reports exactly one folder.
HRESULT CNEXContactListExtMgr::GetFolder(uint32_t, IContactFolder** folder) {
    return HandOut(m_pFolder.get(), folder);
}

HRESULT CNEXContactListExtMgr::GetFolderRule(IContactFolderRule** rule) {
    return HandOut(m_pFolderRule.get(), rule);
}

HRESULT CNEXContactListExtMgr::GetElementFactory(IContactElementFactory** factory) {
    return HandOut(m_pElementFactory.get(), factory);
}

HRESULT CNEXContactListExtMgr::OnListView(IContactListView* view) { return SetContactListView(view); }

// The path is a newly allocated BSTR, which the caller frees by the usual COM rule. `found` is
// cleared before the lookup, so an unknown uin leaves it at 0.
HRESULT CNEXContactListExtMgr::GetHeadFile(uint32_t uin, BSTR* path, uint32_t* found) {
    DeviceItemPtr item;
    if (!path || !found) return E_FAIL;
    *found = 0;
    if (!IsDevice(uin, &item)) return E_FAIL;
    *path = SysAllocString(item->m_strDefaultIconPath.c_str());
    *found = 1;
    return S_OK;
}

// Supplies the head picture element for a device's list item. Other contacts get S_OK with handled
// at 0, which leaves them to the host.
HRESULT CNEXContactListExtMgr::OnContentElement(IUnknown* element, IUnknown** content, uint32_t* handled) {
    if (!element || !content || !handled) return E_FAIL;
    *handled = 0;
    CComPtr<IContactListItem> item;
    if (!IsDevice(ItemUin(element, item))) return S_OK;
    CComPtr<IUnknown> previous;
    CComPtr<IContactHeadElement> head;
    // An existing head element is reused, so repeated calls for one item do not replace its
    // content. A new one is made only if there is no content or the content is of another kind.
    item->GetContentElement(&previous);
    if (previous) previous.QueryInterface(head);
    if (!head) {
        if (!HostCreateObject(IID_OF(IContactHeadElement), head) || !head) return E_FAIL;
        head->ApplyStatus();
        item->SetContentElement(head);
    }
    *content = head.Detach();
    *handled = 1;
    return S_OK;
}

// Hover messages are only marked as handled, tooltip messages also build the tooltip, and other
// messages return S_OK with handled at 0. The host setting is reset for each of them.
HRESULT CNEXContactListExtMgr::OnItemMessage(uint32_t message, IUnknown* element, IMVData* parameter,
                                             uint32_t* handled) {
    if (!handled) return E_FAIL;
    *handled = 0;
    CComPtr<IContactListItem> item;
    if (!IsDevice(ItemUin(element, item))) return E_FAIL;
    item->SetHostSetting(0);
    if (message == contactlist::kItemMessageHover) *handled = 1;
    if (message != contactlist::kItemMessageTooltip) return S_OK;
    *handled = 1;
    return ShowDeviceTooltip(element, parameter);
}

HRESULT CNEXContactListExtMgr::ShowDeviceTooltip(IUnknown* element, IMVData* bag) {
    CComPtr<IContactListItem> item;
    if (!element || FAILED(element->QueryInterface(IContactListItem::kIid2, item.ppv())) || !item)
        return E_INVALIDARG;
    CComPtr<IRDElement> frame, text;
    if (!bag || FAILED(Util::RD::CreateObject(IID_OF(IRDContainer), IID_OF(IRDElement), frame.ppv())) ||
        !frame || FAILED(Util::RD::CreateObject(IID_OF(IRDText), IID_OF(IRDElement), text.ppv())) || !text) {
        return E_FAIL;
    }
    CMVBSTR first, second;
    item->GetFirstText(&first);
    item->GetSecondText(&second);
    // A padded frame around one line of at most 250 pixels.
    frame->SetAttribute(L"margins", L"5,5,5,5");
    text->SetAttribute(L"margins", L"5,5,0,0");
    text->SetAttribute(L"maxwidth", L"250");
    text->SetText((first.str() + second.str()).c_str());
    frame->AppendChild(text);
    // Measured only after the margins, width limit and text are set, as the size depends on them.
    // A result of 120 by 16 gives the frame {0, 0, 130, 26}, which leaves 5 pixels on each side.
    int32_t cx = 0, cy = 0;
    text->Measure(&cx, &cy);
    text->SetRect({5, 5, cx, cy});
    frame->SetRect({0, 0, cx + 10, cy + 10});
    frame->Layout();
    bag->SetInterface("pToolTipFrame", IID_OF(IRDElement), frame);
    bag->SetBool("bShare", false);
    return S_OK;
}

HRESULT CNEXContactListExtMgr::OnOpen(uint32_t uin, uint32_t* handled) {
    if (!handled) return E_FAIL;
    *handled = 0;
    DeviceItemPtr item;
    if (!IsDevice(uin, &item)) return S_OK;
    // A camera opens on tab 1, the one the monitor command uses, only if it is online and has
    // nothing unread. An offline device or one with unread messages opens on tab 0, where the
    // message command leads.
    const int32_t tab = item->IsOnline() && GetDeviceUnreadCount(item->m_u64Din) == 0 ? 1 : 0;
    *handled = OpenDeviceWindow(uin, tab) ? 1 : 0;
    ReportDeviceEvent(item->m_u64Din, kOpenReport, 0, CMVBSTR());
    return S_OK;
}

// Puts contacts that are not devices first, then online devices, then offline ones, each group by
// rising uin. Offline device 7, contact 8 and online device 9 become 8, 9, 7.
HRESULT CNEXContactListExtMgr::OnSort(uint8_t folderId, std::vector<ContactMemberRecord>* members,
                                      uint32_t* handled) {
    if (!handled) return E_FAIL;
    *handled = 0;
    if (folderId != kFolder || !members) return S_OK;
    struct Key {
        bool device;
        bool online;
    };
    // The state of each member is read once before sorting. std::sort needs a consistent
    // comparison, and a device going online halfway through would break that.
    std::map<uint32_t, Key> keys;
    bool anyDevice = false;
    for (const ContactMemberRecord& member : *members) {
        DeviceItemPtr item;
        const bool device = IsDevice(member.dwUin, &item);
        keys[member.dwUin] = {device, device && item->IsOnline()};
        anyDevice |= device;
    }
    // A list without devices is left in its order and unhandled, so the host's own sorting
    // applies.
    if (!anyDevice) return S_OK;
    std::sort(members->begin(), members->end(),
              [&keys](const ContactMemberRecord& a, const ContactMemberRecord& b) {
                  const Key& ka = keys[a.dwUin];
                  const Key& kb = keys[b.dwUin];
                  if (ka.device != kb.device) return !ka.device;
                  if (ka.device && ka.online != kb.online) return ka.online;
                  return a.dwUin < b.dwUin;
              });
    *handled = 1;
    return S_OK;
}

HRESULT CNEXContactListExtMgr::OnItemRefresh(IUnknown* element, uint32_t* handled) {
    CComPtr<IContactListItem> item;
    DeviceItemPtr device;
    if (!IsDevice(ItemUin(element, item), &device)) return E_FAIL;
    item->SetHostSetting(0);
    // The content element may be a list item in its own right, and its host setting must then be
    // reset as well.
    CComPtr<IUnknown> content;
    if (SUCCEEDED(item->GetContentElement(&content)) && content) {
        if (CComPtr<IContactListItem> inner; SUCCEEDED(content.QueryInterface(inner)) && inner)
            inner->SetHostSetting(0);
    }
    if (handled) *handled = 1;
    item->SetFirstText(device->GetDisplayName().c_str());
    // Clears the second line. ShowDeviceTooltip joins both texts, so after a refresh the tooltip
    // shows just the display name.
    item->SetSecondText(L"");
    return S_OK;
}

HRESULT CNEXContactListExtMgr::OnFolderChanged(uint16_t folderId, uint32_t) {
    if (folderId == kFolder) SyncDeviceFolder();
    return S_OK;
}

// Handles a device message notice: updates the device's session entry, then passes the notice to
// the notification service. A wrong route, a subtype other than "msg" or a missing service gives
// E_FAIL before anything is changed.
HRESULT CNEXContactListExtMgr::OnNewMsgBehavior(BSTR route, IMVData* notice, IMVData* behaviour) {
    CComPtr<ISysNotifyService> notify;
    if (!GetSysNotifyService(notify) || !notify || !route || std::wcscmp(route, L"device") != 0 || !notice ||
        !behaviour || Util::Data::GetMVDataStr(notice, "subtype").str() != L"msg") {
        return E_FAIL;
    }
    CComPtr<IMVData> msg;
    notice->GetData("iMsgData", &msg);
    uint64_t din = 0;
    DeviceItemPtr item;
    // The key is the din as decimal text. If it does not parse or names no listed device, only the
    // session update is skipped; the notice is still passed on.
    if (ParseDin(Util::Data::GetMVDataStr(notice, "key").c_str(), din) && GetDeviceItem(din, item)) {
        if (CComPtr<ISessionListProvider> sessions = SessionList()) sessions->OnDeviceMessage(din, msg);
    }
    return notify->OnMsgBehavior(route, notice, behaviour);
}

HRESULT CNEXContactListExtMgr::QueryStatus(uint32_t, uint32_t, IMVData* key, IMVData** answer) {
    DeviceItemPtr item;
    if (!key || !answer || !IsDevice(UinOfKey(key), &item)) return E_FAIL;
    if (FAILED(Util::Data::CreateMVData(answer)) || !*answer) return E_FAIL;
    // A device counts as online only while the user is online too: with the user offline, an
    // online device is reported as kOffline.
    const bool online = item->IsOnline() && Util::Contact::IsOnline(Util::Contact::GetSelfUin());
    (*answer)->SetWord("wStatus", online ? contactlist::kOnline : contactlist::kOffline);
    return S_OK;
}

HRESULT CNEXContactListExtMgr::QueryTooltip(REFGUID subId, uint32_t, IMVData* key, IMVData** answer) {
    DeviceItemPtr item;
    // Returns S_OK when it has nothing to add, where QueryStatus returns E_FAIL for a uin that is
    // not a device.
    if (!answer || subId != IContactTooltipQuery::kSubId || !IsDevice(UinOfKey(key), &item)) return S_OK;
    // An answer bag that is already there is filled further instead of being replaced, so entries
    // under other names are kept.
    if (!*answer && (FAILED(Util::Data::CreateMVData(answer)) || !*answer)) return S_OK;
    const CMVStringW text = MVLoadString(item->IsOnline() ? L"IDS_NEX_ONLINE" : L"IDS_NEX_OFFLINE",
                                         GetPluginModuleName().c_str());
    (*answer)->SetStr("toolTip", text.c_str());
    (*answer)->SetStr("text", text.c_str());
    (*answer)->SetBool("bIsBackwardMode", true);
    (*answer)->SetDWord("dwTimeStamp", static_cast<uint32_t>(GetServerTime()));
    return S_OK;
}

// Translates a din in decimal text into the uin the contact list uses. On failure neither output
// is written, so the caller must go by the returned code.
HRESULT CNEXContactListExtMgr::GetDeviceUin(const wchar_t* text, uint32_t* uin, uint32_t* found) {
    uint64_t din = 0;
    DeviceItemPtr item;
    if (!uin || !found || !ParseDin(text, din) || !GetDeviceItem(din, item)) return E_FAIL;
    *uin = item->m_dwUin;
    *found = 1;
    return S_OK;
}

// Refreshes the session entry of one listed device when the session kind is "device" and the id
// parses as a din. Anything else is ignored with S_OK.
HRESULT CNEXContactListExtMgr::OnSessionRefresh(const wchar_t* kind, uint32_t, const wchar_t* id) {
    uint64_t din = 0;
    DeviceItemPtr item;
    if (kind && std::wcscmp(kind, L"device") == 0 && ParseDin(id, din) && GetDeviceItem(din, item)) {
        if (CComPtr<ISessionListProvider> sessions = SessionList()) sessions->AddOrUpdateDevice(din, 0);
    }
    return S_OK;
}

// Runs the full entry update for each listed device, as the icon path is part of the contact
// record set there. Uins that are not devices are skipped.
HRESULT CNEXContactListExtMgr::OnDeviceIconUpdate(std::vector<uint32_t> uins) {
    for (uint32_t uin : uins) {
        DeviceItemPtr item;
        if (IsDevice(uin, &item)) AddOrUpdateDeviceEntry(item.get());
    }
    return S_OK;
}

}  // namespace plugin
