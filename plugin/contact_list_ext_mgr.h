// CNEXContactListExtMgr: the plug-in object through which the host's contact list shows the user's
// devices. Init makes the device folder, its rule and its element factory, subscribes one sink per
// contact-list event (in the host's fixed order), announces itself to the subscribers of
// "OnContactListContentExtMgrInit", starts its timers and fills the folder from the device list
// provider. From then on every device is a contact in folder 228 (its contact number is the
// record's), kept in step with the device list and answered for (status, tooltip, head file, sort
// order, opening, its menu and renaming, its recent-session entry). Refresh requests to the
// engine are throttled by one time stamp: at most one per 60 s from the list element's event 101,
// one per 180 s from the interval timer.
// Main thread only (checked); no lock.
#pragma once

#include <cstdint>
#include <map>

#include "devicewnd/element_event_interfaces.h"
#include "devicewnd/element_event_router.h"
#include "platform/com/com_ptr.h"
#include "platform/host/contact_list_interfaces.h"
#include "platform/host/plugin_context.h"
#include "platform/host/ui/ui_interfaces.h"
#include "plugin/contact_list_forwarders.h"
#include "plugin/device_item.h"
#include "plugin/event_delegate.h"
#include "plugin/event_interfaces.h"

namespace plugin {

class CNEXContactListExtMgr : public IContactListContentExtension,
                              public com::DispatchImpl<IPluginObject>,
                              public IProvideClassInfo,
                              public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{9B0F194A-3CEC-45E6-81AD-27D68DF4D1FE}");
    static constexpr uint32_t kSessionTimer = 955214;  // 8 s after start-up, once
    static constexpr uint32_t kRefreshTimer = 955215;  // every 180 s after a fill
    static constexpr uint32_t kSessionTimerMs = 8000;
    static constexpr uint32_t kRefreshTimerMs = 180000;
    static constexpr int64_t kListEventThrottleS = 60;
    static constexpr int64_t kTimerThrottleS = 180;
    static constexpr uint32_t kStorageControlBit = 155;
    static constexpr uint32_t kOpenReport = 134239697;
    static constexpr uint32_t kMenuReport = 134239484;
    static constexpr uint32_t kOpenMsgReport = 134239485;
    static constexpr uint32_t kOpenMonitorReport = 134239486;
    static constexpr uint32_t kMenuChosenEvent = 102;

    CNEXContactListExtMgr() = default;
    ~CNEXContactListExtMgr() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT SetContactListView(IContactListView* view) override;
    HRESULT GetDeviceFolder(IContactFolder** folder) override;
    HRESULT Init() override;
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    HRESULT RefreshDeviceEntries();
    void SyncDeviceFolder();
    void AddOrUpdateDeviceEntry(DeviceItem* item);
    // True when the device is listed; its window opens on `tab` (cameras) through the window manager.
    bool OpenDeviceWindow(uint32_t uin, int32_t tab);
    // Renames the device through the host's input dialog; E_FAIL when it is not listed or the
    // dialog was cancelled.
    HRESULT ChangeDeviceRemark(uint32_t uin);
    // The contact number to device id of every entry put into the list.
    const std::map<uint32_t, uint64_t>& Entries() const { return m_mapUinToDin; }

private:
    // Handlers of the subscribed sinks.
    HRESULT OnContactMenu(uint32_t uin, int32_t x, int32_t y, IUnknown* frame, uint32_t* handled);
    void OnContactMenuCommand(IRDElement* item);
    HRESULT OnContentElement(IUnknown* item, IUnknown** element, uint32_t* handled);
    HRESULT GetHeadFile(uint32_t uin, BSTR* path, uint32_t* found);
    HRESULT GetFolderCount(uint32_t* count);
    HRESULT GetFolder(uint32_t index, IContactFolder** folder);
    HRESULT GetFolderRule(IContactFolderRule** rule);
    HRESULT GetElementFactory(IContactElementFactory** factory);
    HRESULT OnListView(IContactListView* view);
    HRESULT OnItemMessage(uint32_t message, IUnknown* item, IMVData* parameter, uint32_t* handled);
    // Puts the tooltip frame of the entry (its two texts) into `bag`.
    HRESULT ShowDeviceTooltip(IUnknown* item, IMVData* bag);
    HRESULT OnOpen(uint32_t uin, uint32_t* handled);
    HRESULT OnSort(uint8_t folderId, std::vector<ContactMemberRecord>* members, uint32_t* handled);
    HRESULT OnItemRefresh(IUnknown* item, uint32_t* handled);
    HRESULT OnFolderChanged(uint16_t folderId, uint32_t value);
    HRESULT OnNewMsgBehavior(BSTR route, IMVData* notice, IMVData* behaviour);
    HRESULT QueryStatus(uint32_t a, uint32_t b, IMVData* key, IMVData** answer);
    HRESULT OnIMStatusChange(uint32_t kind, uint64_t uin, IMVData* data);
    HRESULT QueryTooltip(REFGUID subId, uint32_t b, IMVData* key, IMVData** answer);
    HRESULT GetDeviceUin(const wchar_t* din, uint32_t* uin, uint32_t* found);
    HRESULT OnSessionRefresh(const wchar_t* kind, uint32_t b, const wchar_t* id);
    HRESULT OnDeviceIconUpdate(std::vector<uint32_t> uins);
    HRESULT OnControlBits(uint32_t bits);
    HRESULT OnSvrDeviceListChange();
    HRESULT NotImplemented();
    HRESULT OnDeviceOperationRst(uint64_t din, int32_t op, int32_t result, uint64_t uin);
    HRESULT IgnoreAdminUnbind(uint64_t din, int32_t type, BSTR message);
    HRESULT OnTimer(uint32_t id);
    HRESULT OnListElementEvent(uint32_t eventId, IRDElement* sender, IMVData* record);
    template <auto Op, class... Args>
    HRESULT ForwardToFolder(Args... args);
    template <auto Op>
    struct FolderOp;

    void HookListElement();
    void UnhookListElement();
    // Bumps the shared time stamp and asks the engine when more than `throttle` seconds passed.
    void RequestUpdateAfter(int64_t throttle);
    void BindFolderForwarders();
    template <class Holder>
    void SubscribeSink(Holder& holder, REFIID iid, REFGUID subId = GUID_NULL, IMVData* filter = nullptr);
    template <class Holder>
    void ReleaseAndUnsubscribe(Holder& holder, REFIID iid);

    template <template <class> class Events>
    using Sink = EventDelegateHolder<CNEXContactListExtMgr, Events>;

    Sink<ContentProviderForwarder> m_contentProvider{this};
    Sink<ContactFolderForwarder> m_contactFolder{this};
    Sink<ListViewForwarder> m_listView{this};
    Sink<NewMsgBehaviorForwarder> m_newMsg{this};
    CComPtr<IContactFolder> m_pFolder;
    CComPtr<IContactFolderRule> m_pFolderRule;
    CComPtr<IContactElementFactory> m_pElementFactory;
    CComPtr<IContactListView> m_pListView;
    Sink<ContactMenuForwarder> m_menu{this};
    uint32_t m_dwMenuUin = 0;
    devicewnd::ElementEventRouter m_menuRouter{this};
    Sink<ContentElementForwarder> m_itemContent{this};
    Sink<HeadFileForwarder> m_headFile{this};
    Sink<ItemMessageForwarder> m_itemMessage{this};
    Sink<OpenForwarder> m_open{this};
    Sink<SortForwarder> m_sort{this};
    Sink<ItemRefreshForwarder> m_itemRefresh{this};
    Sink<FolderChangedForwarder> m_folderChanged{this};
    Sink<IMStatusForwarder> m_ownStatus{this};
    Sink<DeviceUinForwarder> m_deviceUin{this};
    Sink<DeviceSessionForwarder> m_deviceSession{this};
    Sink<TooltipQueryForwarder> m_tooltip{this};
    Sink<devicewnd::ElementEventsForwarder> m_element{this};
    int64_t m_dwLastRefresh = 0;  // server time in seconds
    CComPtr<IElementEventSource> m_pHookedElement;
    Sink<StatusQueryForwarder> m_status{this};
    std::map<uint32_t, uint64_t> m_mapUinToDin;
    Sink<DeviceEventsForwarder> m_engineEvents{this};
    Sink<DeviceIconUpdateForwarder> m_iconUpdate{this};
    Sink<TimerForwarder> m_timer{this};
    Sink<ControlBitsForwarder> m_controlBits{this};
    bool m_bRichBit155 = false;
};

}  // namespace plugin
