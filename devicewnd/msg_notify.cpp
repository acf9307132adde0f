/*
 * Turns device messages and finished binds into notice bags and answers the host when it asks how
 * to show them. PostDeviceNotice hands a bag to the notify service, and OnDeviceMsgRoute later
 * does the tray and sound steps that the behaviour bag marks as not yet done. The device id
 * travels as decimal text under "key"; the tray, message box and click handlers parse it back to
 * find the device. Message arrival and the timer share the counters in m_mapStatistics. Init binds
 * the sinks before events can reach them, and Uninit releases the handlers before it unsubscribes.
 */
#include "devicewnd/msg_notify.h"

#include <cwchar>
#include <string>

#include "devicewnd/device_message_content.h"
#include "platform/host/fmt_string.h"
#include "platform/host/host_identity.h"
#include "platform/host/mv_timer.h"
#include "platform/host/string_table.h"
#include "plugin/device_icon_downloader.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_helpers.h"
#include "plugin/wnd_mgr_interface.h"

namespace devicewnd {
namespace {

constexpr char kTag[] = "CNEXMsgNotify";
// Only these two device types get notices. OnMsgCome answers S_FALSE for other types, and
// PostWelcomeNotice returns without posting.
constexpr uint32_t kCameraType = 2;
constexpr uint32_t kStorageType = 9;
constexpr uint32_t kStorageControlBit = 155;
constexpr int32_t kBindOperation = 2;
constexpr uint32_t kSound = 2;
constexpr uint32_t kWelcomeType = 1;  // NEX_Type of the welcome notice's record

// A null BSTR is a valid empty string, so it gives an empty text. The length comes from the BSTR
// itself and not from the first terminator.
std::wstring TextOf(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// Reverses the std::to_wstring of NewNotice. Text without leading digits gives 0, and parsing
// stops at the first character that is no digit, so "12ab" gives 12.
uint64_t ParseKey(const std::wstring& key) { return std::wcstoull(key.c_str(), nullptr, 10); }

std::wstring LoadText(const wchar_t* name) { return MVLoadString(name, plugin::GetPluginModuleName().c_str()).str(); }

// Looks for the pair that PostDeviceNotice writes, so that the tray handlers leave notices of
// other kinds untouched.
bool IsDeviceNotice(IMVData* notice) {
    return Util::Data::GetMVDataStr(notice, "maintype").str() == L"device" &&
           Util::Data::GetMVDataStr(notice, "subtype").str() == L"msg";
}

CComPtr<IMVData> NewBag() {
    // A failed creation gives null, never a half-made bag, so callers test the pointer instead of
    // a result code.
    CComPtr<IMVData> bag;
    if (FAILED(Util::Data::CreateMVData(&bag))) bag.Release();
    return bag;
}

// A notice bag with the fields every device notice carries.
CComPtr<IMVData> NewNotice(uint64_t din, const std::wstring& preview, IMVData* msg) {
    CComPtr<IMVData> notice = NewBag();
    if (!notice) return notice;
    notice->SetStr("key", std::to_wstring(din).c_str());
    notice->SetBool("bMsgNoResume", true);
    notice->SetStr("MSGBOX_bsPreviewMsgText", preview.c_str());
    // The message travels inside its notice. OnTrayNoticeClick takes it out again to tell a
    // welcome from an ordinary message.
    notice->SetData("iMsgData", msg);
    return notice;
}

CComPtr<IMVData> RouteFilter(const wchar_t* route, const wchar_t* level) {
    CComPtr<IMVData> filter = NewBag();
    if (filter) {
        filter->SetStr("route", route);
        filter->SetStr("level", level);
    }
    return filter;
}

}  // namespace

CNEXMsgNotify::~CNEXMsgNotify() = default;

void* CNEXMsgNotify::Cast(REFIID iid) {
    // Both bases derive from IUnknown, so the identity request must always be answered through the
    // same one, here IPluginObject; otherwise two pointers to one object would compare as
    // different. No reference is added here.
    if (iid == IID_OF(IUnknown) || iid == IPluginObject::kIid || iid == IPluginObject::kIid2 || iid == IID_OF(IDispatch))
        return static_cast<IPluginObject*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT CNEXMsgNotify::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

// Each sink is bound before it is subscribed, so an event that arrives at once finds its handler.
// The message and device event sinks are only bound here, because the host fetches them through
// GetEventSink; the timer's sink is passed along when a timeout is set.
HRESULT CNEXMsgNotify::Init() {
    plugin::CheckOnMainThread(kTag, "CNEXMsgNotify::Init");
    m_msgCome->Bind<0>(&CNEXMsgNotify::OnMsgCome);
    m_deviceEvents->Bind<2>(&CNEXMsgNotify::OnDeviceOperationRst);
    m_trayIconRoute->Bind<0>(&CNEXMsgNotify::OnTrayIconFactoryRoute);
    plugin::SubscribeHostEvent(IID_OF(INewMsgBehaviorEvent), GUID_NULL,
                               RouteFilter(L"TrayIconFactoryRoute", L"100"), m_trayIconRoute.Sink());
    m_msgBoxRoute->Bind<0>(&CNEXMsgNotify::OnTrayMsgBoxRoute);
    plugin::SubscribeHostEvent(IID_OF(INewMsgBehaviorEvent), GUID_NULL, RouteFilter(L"TrayMsgBoxRoute", L"100"),
                               m_msgBoxRoute.Sink());
    m_trayClick->Bind<0>(&CNEXMsgNotify::OnTrayNoticeClick);
    // The filter carries an array of notice kinds, here the single pair device/msg.
    // OnTrayNoticeClick compares both strings again and so does not depend on the filter.
    CComPtr<IMVData> clickFilter = NewBag(), kind = NewBag();
    CComPtr<IMVArray> info;
    if (clickFilter && kind && SUCCEEDED(Util::Data::CreateMVArray(&info)) && info) {
        kind->SetStr("maintype", L"device");
        kind->SetStr("subtype", L"msg");
        info->Append(kind);
        clickFilter->SetArray("info", info);
    }
    plugin::SubscribeHostEvent(IID_OF(ITrayNoticeClickEvent), GUID_NULL, clickFilter, m_trayClick.Sink());
    m_deviceRoute->Bind<0>(&CNEXMsgNotify::OnDeviceMsgRoute);
    plugin::SubscribeHostEvent(IID_OF(INewMsgBehaviorEvent), GUID_NULL, RouteFilter(L"device", L"10"),
                               m_deviceRoute.Sink());
    m_timer->Bind<0>(&CNEXMsgNotify::OnStatisticTimer);
    return S_OK;
}

HRESULT CNEXMsgNotify::Uninit() {
    plugin::CheckOnMainThread(kTag, "CNEXMsgNotify::Uninit");
    // Counts still waiting for the timer are dropped; a later firing finds no handler.
    m_timer->ReleaseHandlers();
    // Handlers go before the subscription in each pair, so an event delivered in between reaches
    // no method of this object. The interface id must be the one Init subscribed with.
    m_msgCome->ReleaseHandlers();
    m_deviceEvents->ReleaseHandlers();
    m_trayIconRoute->ReleaseHandlers();
    plugin::UnsubscribeHostEvent(IID_OF(INewMsgBehaviorEvent), m_trayIconRoute.Sink());
    m_msgBoxRoute->ReleaseHandlers();
    plugin::UnsubscribeHostEvent(IID_OF(INewMsgBehaviorEvent), m_msgBoxRoute.Sink());
    m_trayClick->ReleaseHandlers();
    plugin::UnsubscribeHostEvent(IID_OF(ITrayNoticeClickEvent), m_trayClick.Sink());
    m_deviceRoute->ReleaseHandlers();
    plugin::UnsubscribeHostEvent(IID_OF(INewMsgBehaviorEvent), m_deviceRoute.Sink());
    return S_OK;
}

HRESULT CNEXMsgNotify::GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    if (eventIid == IID_OF(IDeviceMsgEvents)) *sink = m_msgCome.Sink();
    if (eventIid == IID_OF(NEXDeviceEvents)) *sink = m_deviceEvents.Sink();
    // An event interface this object does not handle leaves the pointer null. For the two known
    // ones the caller receives a reference of its own and has to release it.
    if (!*sink) return E_NOINTERFACE;
    (*sink)->AddRef();
    return S_OK;
}

HRESULT CNEXMsgNotify::OnMsgCome(IMVData* msg) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgNotify::OnMsgCome");
    if (!msg) return E_UNEXPECTED;
    uint64_t din = 0;
    GetMsgSendUin(msg, din);
    const uint32_t type = plugin::GetDeviceTypeOfDevice(din);
    // The control bit is asked for again on each message of a storage device, and not at all for a
    // camera. A message that fails this test is neither shown nor counted.
    const bool notified = type == kCameraType ||
                          (type == kStorageType && Util::Misc::IsRichServerControlBitOn(kStorageControlBit, 0));
    if (!notified) return S_FALSE;
    CComPtr<IMVData> notice = NewNotice(din, plugin::GetMsgPreviewText(msg), msg);
    if (!notice) return E_OUTOFMEMORY;
    // 0 means "not counted", not "not shown": a file message matches no case below, yet its notice
    // is still posted.
    uint32_t report = 0;
    switch (GetMsgType(msg)) {
        case kMsgTypeAudio: report = kVoiceReport; break;
        case kMsgTypeStruct: {
            uint32_t dataType = 0;
            msg->GetDWord(kKeyDatatype, &dataType);
            // Structured messages are split by their data type: a picture has its own counter, and
            // a video, for example, goes under kStructReport.
            report = dataType == kDataTypePicture ? kPictureReport : kStructReport;
            break;
        }
        case kMsgTypeText: report = kTextReport; break;
        default: break;
    }
    if (report) CountMsgStatistic(din, report);
    PostDeviceNotice(notice);
    return S_OK;
}

void CNEXMsgNotify::PostDeviceNotice(IMVData* notice) {
    CComPtr<ISysNotifyService> notify;
    CComPtr<IMVData> behaviour = NewBag();
    // Without the service or the behaviour bag the notice is dropped silently; callers get no
    // result to test.
    if (!plugin::GetSysNotifyService(notify) || !notify || !behaviour) return;
    notice->SetStr("maintype", L"device");
    notice->SetStr("subtype", L"msg");
    // False means "not done yet", not "forbidden". OnDeviceMsgRoute performs the tray and sound
    // steps while their flags are false and then sets them, so true here would suppress the step.
    behaviour->SetBool("bMsgBehavior_PlaySound", false);
    behaviour->SetBool("bMsgBehavior_AddTray", false);
    behaviour->SetBool("bMsgBehavior_Dispose", false);
    notify->PostNotice(CMVBSTR(L"device"), notice, behaviour, 0);
}

void CNEXMsgNotify::CountMsgStatistic(uint64_t din, uint32_t operation) {
    // Both map levels create a zero entry on first use. Removing the old timeout before setting a
    // new one makes the wait start over: text messages at 0, 4 and 9 s give one report of "3" at
    // 19 s.
    ++m_mapStatistics[din][operation];
    // The batch goes 10 s after the last counted message.
    MVTimer::EraseTimerCallback(m_timer.Sink(), kStatisticTimer);
    MVTimer::SetTimeout(kStatisticDelayMs, m_timer.Sink(), kStatisticTimer);
}

HRESULT CNEXMsgNotify::OnStatisticTimer(uint32_t id) {
    if (id != kStatisticTimer) return S_OK;
    MVTimer::EraseTimerCallback(m_timer.Sink(), kStatisticTimer);
    FlushMsgStatistics();
    return S_OK;
}

// Sends one report per device and operation, with the count as decimal text: three texts and one
// voice message of a device make two reports. Clearing the map afterwards makes the next batch
// count from zero again.
void CNEXMsgNotify::FlushMsgStatistics() {
    for (const auto& [din, counts] : m_mapStatistics) {
        for (const auto& [operation, count] : counts)
            plugin::ReportDeviceEvent(din, operation, 0, CMVBSTR(std::to_wstring(count).c_str()));
    }
    m_mapStatistics.clear();
}

HRESULT CNEXMsgNotify::OnDeviceOperationRst(uint64_t din, int32_t op, int32_t result, uint64_t) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgNotify::OnDeviceOperationRst");
    // Only a bind that succeeded welcomes the device: a refused one left the user without it.
    if (op == kBindOperation && result == 0) PostWelcomeNotice(din);
    return S_OK;
}

void CNEXMsgNotify::PostWelcomeNotice(uint64_t din) {
    const uint32_t type = plugin::GetDeviceTypeOfDevice(din);
    std::wstring preview;
    if (type == kCameraType) {
        preview = LoadText(L"IDS_NEX_NEWUSER_WELCOME");
    } else if (type == kStorageType) {
        CFmtString text;
        // The name has to be set before DoFormat runs, which puts it into the loaded text.
        text.PropertyStr(L"DEVICENAME", plugin::GetDeviceDisplayName(din).c_str());
        preview = text.DoFormat(LoadText(L"IDS_NEX_NAS_WELCOME").c_str()).str();
    } else {
        return;
    }
    CComPtr<IMVData> msg = NewBag();
    if (!msg) return;
    // The record holds nothing but this type, by which OnTrayNoticeClick recognises a welcome. It
    // does not pass through OnMsgCome, so a welcome is never counted as a message.
    msg->SetDWord(kKeyType, kWelcomeType);
    if (CComPtr<IMVData> notice = NewNotice(din, preview, msg)) PostDeviceNotice(notice);
}

HRESULT CNEXMsgNotify::OnDeviceMsgRoute(BSTR route, IMVData* notice, IMVData* behaviour) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgNotify::OnDeviceMsgRoute");
    if (!notice || !behaviour) return E_UNEXPECTED;
    const CMVStringW key = Util::Data::GetMVDataStr(notice, "key");
    const CMVStringW subtype = Util::Data::GetMVDataStr(notice, "subtype");
    bool done = false;
    // A flag that cannot be read counts as not done. It is set before the work starts, so the step
    // counts as taken even when the tray service is absent.
    if (FAILED(behaviour->GetBool("bMsgBehavior_AddTray", &done)) || !done) {
        behaviour->SetBool("bMsgBehavior_AddTray", true);
        CComPtr<ITrayNoticeService> tray;
        if (plugin::QueryHostService(ITrayNoticeService::kIid, tray) && tray)
            tray->AddTrayNotice(route, subtype.c_str(), key.c_str(), notice);
        CComPtr<IHostObjectLookup> lookup;
        CComPtr<IUnknown> object;
        CComPtr<IHostConversation> conversation;
        if (!plugin::GetHostObjectLookupService(lookup) || !lookup ||
            FAILED(lookup->FindOrCreate(route, subtype.c_str(), key.c_str(), &object)) || !object ||
            FAILED(object.QueryInterface(conversation)) || !conversation) {
            // Without a conversation to hold the notice the handling ends here: no sound is played
            // and the notify service is not told.
            return S_OK;
        }
        conversation->AppendNotice(notice, nullptr, 1);
    }
    done = false;
    if (FAILED(behaviour->GetBool("bMsgBehavior_PlaySound", &done)) || !done) {
        behaviour->SetBool("bMsgBehavior_PlaySound", true);
        CComPtr<INotifySoundService> sound;
        if (plugin::QueryHostService(INotifySoundService::kIid, sound) && sound) sound->PlaySound(kSound);
    }
    CComPtr<ISysNotifyService> notify;
    // The service receives the same behaviour bag with the flags as they now stand, so it can see
    // which steps have been taken.
    if (plugin::GetSysNotifyService(notify) && notify) notify->OnMsgBehavior(route, notice, behaviour);
    return S_OK;
}

HRESULT CNEXMsgNotify::OnTrayIconFactoryRoute(BSTR route, IMVData* notice, IMVData*) {
    if (TextOf(route) == L"TrayIconFactoryRoute" && notice && IsDeviceNotice(notice)) {
        // The answer is the path written into the notice bag. The return value stays E_FAIL even
        // when an icon was supplied, so it says nothing about success.
        const uint64_t din = ParseKey(Util::Data::GetMVDataStr(notice, "key").str());
        notice->SetStr("strPicFile", plugin::GetDeviceIconPath(din).c_str());
    }
    // The tray asks every handler of its route for the icon.
    return E_FAIL;
}

// E_FAIL leaves the notice as it was; all fields are written only after the conversation and its
// pending list have been found.
HRESULT CNEXMsgNotify::OnTrayMsgBoxRoute(BSTR route, IMVData* notice, IMVData*) {
    if (!notice || TextOf(route) != L"TrayMsgBoxRoute" || !IsDeviceNotice(notice)) return E_FAIL;
    const CMVStringW key = Util::Data::GetMVDataStr(notice, "key");
    CComPtr<IHostConversation> conversation = plugin::FindHostConversation(L"device", L"msg", key.c_str());
    CComPtr<IHostPendingList> pending;
    if (!conversation || FAILED(conversation->GetPendingList(&pending)) || !pending) return E_FAIL;
    uint32_t count = 0;
    pending->GetCount(&count);
    CComPtr<IHostPendingEntry> last;
    CComPtr<IMVData> lastNotice;
    std::wstring preview;
    // The count is tested first because 0 - 1 would wrap round to a huge index. The last pending
    // entry supplies the preview; with none the box still gets name and icon, an empty text and a
    // count of 0.
    if (count && SUCCEEDED(pending->GetEntry(count - 1, &last)) && last && SUCCEEDED(last->GetNotice(&lastNotice)))
        preview = Util::Data::GetMVDataStr(lastNotice, "MSGBOX_bsPreviewMsgText").str();
    const uint64_t din = ParseKey(key.str());
    notice->SetStr("strContent", preview.c_str());
    notice->SetStr("strShowName", plugin::GetDeviceDisplayName(din).c_str());
    notice->SetStr("strHeadFile", plugin::GetDeviceIconPath(din).c_str());
    notice->SetBool("bEnableIgnore", true);
    notice->SetDWord("dwMsgCount", count);
    return S_OK;
}

HRESULT CNEXMsgNotify::OnTrayNoticeClick(const wchar_t* maintype, const wchar_t* subtype, const wchar_t* key,
                                         IHostPendingList* pending) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgNotify::OnTrayNoticeClick");
    if (!maintype || !subtype || !key || std::wcscmp(maintype, L"device") != 0 || std::wcscmp(subtype, L"msg") != 0)
        return S_OK;
    const uint64_t din = ParseKey(key);
    uint32_t count = 0;
    CComPtr<IMVData> only;
    // The message is looked at only when exactly one notice is pending. It is read before
    // ClearUnread, so the later report does not depend on what that call does to the pending list.
    if (pending && SUCCEEDED(pending->GetCount(&count)) && count == 1) {
        CComPtr<IHostPendingEntry> entry;
        CComPtr<IMVData> notice;
        if (SUCCEEDED(pending->GetEntry(0, &entry)) && entry && SUCCEEDED(entry->GetNotice(&notice)) && notice)
            notice->GetData("iMsgData", &only);
    }
    if (CComPtr<IHostConversation> conversation = plugin::FindHostConversation(maintype, subtype, key)) conversation->ClearUnread();
    CComPtr<INEXWndMgr> windows;
    if (plugin::GetWndMgr(windows) && windows) {
        CComPtr<IMVData> tab = NewBag();
        const uint32_t type = plugin::GetDeviceTypeOfDevice(din);
        // The two device types name their tab with different keys. Another type opens its window
        // with a bag that names no tab.
        if (tab && type == kCameraType) tab->SetInt("nTabBtnType", 0);
        if (tab && type == kStorageType) tab->SetInt("nNASTabType", 0);
        windows->OpenWindow(din, tab, 0);
    }
    if (pending && count > 0) {
        // A single pending welcome gives kWelcomeClickReport; a welcome together with one message
        // makes a count of 2 and gives kNoticeClickReport. With nothing pending the window opens
        // but no click is reported.
        const bool welcome = count == 1 && GetMsgType(only) == kWelcomeType;
        plugin::ReportDeviceEvent(din, welcome ? kWelcomeClickReport : kNoticeClickReport, 0, CMVBSTR());
    }
    return S_OK;
}

}  // namespace devicewnd
