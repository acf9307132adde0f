/*
 * Answers the host's menu events for device entries. Init binds the handler and subscribes; each
 * event then carries a device id as decimal text, and its code decides whether the device is
 * opened, its menu is filled or a chosen command is carried out. Filling puts command names into
 * the menu, and the chosen name comes back in the event's bag to be compared. Opening goes through
 * the window manager with a bag that may name a tab. Uninit ends the subscription.
 */
#include "plugin/device_contact_menu.h"

#include <cwchar>
#include <string>

#include "platform/host/host_main_frame.h"
#include "platform/host/string_table.h"
#include "platform/host/ui/rd_api.h"
#include "plugin/device_entry_commands.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_helpers.h"
#include "plugin/wnd_mgr_interface.h"

namespace plugin {
namespace {

constexpr const char* kTag = "DeviceContactMenu";

// The window manager's answer; E_FAIL without a window manager.
HRESULT OpenWith(uint64_t din, const char* tabKey, int32_t tab) {
    CComPtr<INEXWndMgr> windows;
    CComPtr<IMVData> bag;
    if (!GetWndMgr(windows) || !windows || FAILED(Util::Data::CreateMVData(&bag)) || !bag) return E_FAIL;
    // Without a tab key the bag goes out empty, so no particular tab is requested.
    if (tabKey) bag->SetInt(tabKey, tab);
    return windows->OpenWindow(din, bag, 0);
}

// A storage device with unread items opens on tab 1, otherwise on tab 0. The count is read at each
// call, so the tab can change between two openings.
int32_t StorageTab(uint64_t din) { return GetDeviceUnreadCount(din) != 0 ? 1 : 0; }

}  // namespace

void* DeviceContactMenu::Cast(REFIID iid) {
    // The class inherits IUnknown along two paths, so the cast names one of them. COM requires the
    // same IUnknown pointer for every query on an object. The pointer is returned without a new
    // reference.
    if (iid == IID_OF(IUnknown) || iid == IPluginObject::kIid || iid == IPluginObject::kIid2 || iid == IID_OF(IDispatch))
        return static_cast<IPluginObject*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT DeviceContactMenu::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    // The out pointer is cleared first so that the caller does not find a stale value beside the
    // error.
    return E_NOTIMPL;
}

HRESULT DeviceContactMenu::Init() {
    CheckOnMainThread(kTag, "DeviceContactMenu::Init");
    // Binding comes before subscribing, so the first event already finds its handler. Only
    // position 0 of the forwarder is bound; Slot2 and Slot3 get no handler here.
    m_menuEvents->Bind<0>(&DeviceContactMenu::OnDeviceMenuEvent);
    SubscribeHostEvent(IID_OF(IDeviceMenuEvent), GUID_NULL, nullptr, m_menuEvents.Sink());
    return S_OK;
}

HRESULT DeviceContactMenu::Uninit() {
    CheckOnMainThread(kTag, "DeviceContactMenu::Uninit");
    // The handlers go first, so that an event raised during the unsubscription no longer reaches
    // this object.
    m_menuEvents->ReleaseHandlers();
    UnsubscribeHostEvent(IID_OF(IDeviceMenuEvent), m_menuEvents.Sink());
    return S_OK;
}

HRESULT DeviceContactMenu::GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    // Just this one event interface has a sink. For any other the caller gets E_NOINTERFACE and a
    // null pointer; on success it receives a reference that it must release.
    if (eventIid != IID_OF(IDeviceMenuEvent)) return E_NOINTERFACE;
    *sink = m_menuEvents.Sink();
    (*sink)->AddRef();
    return S_OK;
}

HRESULT DeviceContactMenu::OnDeviceMenuEvent(uint32_t code, uint32_t, uint32_t, BSTR key, IMVData* bag, uint32_t) {
    CheckOnMainThread(kTag, "DeviceContactMenu::OnDeviceMenuEvent");
    // The key is parsed as decimal: "1205" gives 1205, while a null key or text without leading
    // digits gives 0 and the event is ignored.
    const uint64_t din = key ? std::wcstoull(key, nullptr, 10) : 0;
    if (din == 0) return S_OK;
    if (code == IDeviceMenuEvent::kOpen) OpenDeviceFromList(din);
    if (code == IDeviceMenuEvent::kFillMenu) BuildDeviceMenu(bag, din);
    if (code == IDeviceMenuEvent::kChosen) OnDeviceMenuCommand(bag, din);
    return S_OK;
}

HRESULT DeviceContactMenu::OpenDeviceFromList(uint64_t din) {
    DeviceItemPtr item;
    // An id unknown to the device list ends here, before anything is opened or reported.
    if (!GetDeviceItem(din, item) || !item) return E_FAIL;
    HRESULT hr = E_FAIL;
    if (item->m_dwDeviceType == DeviceItem::kCamera) hr = OpenWith(din, "nTabBtnType", 0);
    else if (item->m_dwDeviceType == DeviceItem::kStorage) hr = OpenWith(din, "nNASTabType", StorageTab(din));
    else hr = OpenWith(din, nullptr, 0);
    // The report is sent whatever the window manager answered, so it counts attempts to open, and
    // the answer itself is still returned.
    ReportDeviceEvent(din, kOpenReport, 0, CMVBSTR());
    return hr;
}

HRESULT DeviceContactMenu::BuildDeviceMenu(IMVData* bag, uint64_t din) {
    DeviceItemPtr item;
    if (!bag || !GetDeviceItem(din, item) || !item) return E_FAIL;
    CComPtr<IRDMenu> menu;
    if (FAILED(Util::RD::CreateObject(IID_OF(IRDMenu), IID_OF(IRDMenu), menu.ppv())) || !menu) return E_FAIL;
    // The bag receives the menu while it is still empty. The entries added below go into that same
    // object.
    bag->SetInterface("infMenu", IID_OF(IRDMenu), menu);
    for (const wchar_t* command : DeviceMenuCommands(item->m_dwDeviceType)) {
        CComPtr<IRDElement> entry;
        // The command name serves twice, as the entry's name and as the key of its text in the
        // string table. Renaming a command therefore also affects the lookup and the comparisons
        // in OnDeviceMenuCommand.
        const std::wstring text = MVLoadString(command, GetPluginModuleName().c_str()).str();
        // An entry that cannot be added is skipped; the remaining ones are still tried and the
        // result stays S_OK.
        if (SUCCEEDED(menu->AddItem(command, text.c_str(), &entry)) && entry) entry->SetEnabled(true);
    }
    return S_OK;
}

void DeviceContactMenu::OnDeviceMenuCommand(IMVData* bag, uint64_t din) {
    const std::wstring name = Util::Data::GetMVDataStr(bag, "name").str();
    // The opening commands leave it to the window manager whether the device has a window.
    if (name == kOpenMsgCommand) {
        OpenWith(din, "nTabBtnType", 0);
        ReportDeviceEvent(din, kOpenMsgReport, 0, CMVBSTR());
    } else if (name == kOpenMonitorCommand) {
        OpenWith(din, "nTabBtnType", 1);
        ReportDeviceEvent(din, kOpenMonitorReport, 0, CMVBSTR());
    } else if (name == kOpenCommand) {
        // This command and the printer one send no report of their own, unlike the two above.
        OpenWith(din, "nNASTabType", StorageTab(din));
    } else if (name == L"IDS_NEX_OPEN_PRINTER") {
        OpenWith(din, "nPrinterTabType", 1);
    } else if (name == kChangeRemarkCommand) {
        ChangeRemarkFromList(din);
    } else if (name == L"MENU_REMOVESESSION") {
        // Removing or pinning a session is only counted here; no session is changed. Setting and
        // unsetting the top position share one report.
        ReportDeviceEvent(din, kRemoveSessionReport, 0, CMVBSTR());
    } else if (name == L"MENU_SETTOPSESSION" || name == L"MENU_UNSETTOPSESSION") {
        ReportDeviceEvent(din, kTopSessionReport, 0, CMVBSTR());
    }
}

HRESULT DeviceContactMenu::ChangeRemarkFromList(uint64_t din) {
    DeviceItemPtr item;
    CComPtr<IHostMainFrame> frame;
    CComPtr<IRDElement> parent;
    // The checks run left to right, so the frame is asked for only when the device exists, and the
    // dialog is not opened without a parent window.
    if (!GetDeviceItem(din, item) || !item || !QueryHostService(IHostMainFrame::kIid, frame) || !frame ||
        FAILED(frame->GetParentWindow(&parent)) || !parent) {
        return E_FAIL;
    }
    // The dialog takes the device by reference, and the local `item` keeps its pointer for the
    // whole call.
    return ChangeRemarkInDialog(*item.get(), parent);
}

}  // namespace plugin
