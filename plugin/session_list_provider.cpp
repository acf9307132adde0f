/*
 * Mirrors devices into the host's session list, asking for the host's service anew on each call
 * instead of keeping it. A refresh asks for the device's history, and the answer arrives through
 * the sink in OnLastMessage; a live message enters at OnDeviceMessage. Both paths end in
 * PutMessage, which fills the entry's bag and hands it to the host. They share m_mapLastTime, the
 * message time last recorded per device, against which live messages are measured.
 */
#include "plugin/session_list_provider.h"

#include <string>
#include <vector>

#include "devicewnd/device_message_content.h"
#include "devicewnd/device_msg_service.h"
#include "platform/host/host_identity.h"
#include "platform/host/host_recent_sessions.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_helpers.h"

namespace plugin {
namespace {

constexpr const char* kTag = "SessionListProvider";
constexpr wchar_t kMainType[] = L"SmartDeviceMainType";
constexpr wchar_t kSubType[] = L"SmartDeviceSubType";
constexpr uint64_t kNewest = ~0ULL;

// The id in decimal, 42 as L"42". Reading, updating and removing an entry must use this same text,
// or the host is asked about another key.
std::wstring KeyOf(uint64_t din) { return std::to_wstring(din); }

// True only with a non-null `out`, so callers use the pointer without a check of their own.
bool GetHostSessionService(CComPtr<IHostSessionService>& out) {
    return QueryHostService(IHostSessionService::kIid, out) && out;
}

}  // namespace

// Slot 0 is the one handler type in HistoryAnswerForwarder, whose OnHistoryAnswer invokes it.
SessionListProvider::SessionListProvider() { m_history->Bind<0>(&SessionListProvider::OnLastMessage); }

// A history answer that comes later finds no handler.
SessionListProvider::~SessionListProvider() { m_history->ReleaseHandlers(); }

// The object has several IUnknown and IDispatch bases, so each answer names the base it goes
// through. IUnknown must give the same pointer each time, since COM compares identity by it. No
// reference is taken here.
void* SessionListProvider::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(ISessionListProvider)) return static_cast<ISessionListProvider*>(this);
    if (iid == IID_OF(IDispatch)) return static_cast<com::DispatchImpl<ISessionListProvider>*>(this);
    if (iid == IPluginObject::kIid || iid == IPluginObject::kIid2) return static_cast<IPluginObject*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT SessionListProvider::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT SessionListProvider::Init() {
    CheckOnMainThread(kTag, "SessionListProvider::Init");
    CComPtr<IHostSessionService> sessions;
    // This key is no decimal number, so it can't hit a device's entry. The result is dropped: a
    // missing entry or service doesn't fail Init.
    if (GetHostSessionService(sessions)) sessions->RemoveSession(kMainType, kSubType, L"SmartDevice");
    return S_OK;
}

HRESULT SessionListProvider::GetEventSink(REFIID, DWORD, DWORD, IUnknown** sink) {
    if (sink) *sink = nullptr;
    return E_NOINTERFACE;
}

// S_OK says that the loop ran, not that an entry was written; that is decided in OnLastMessage.
HRESULT SessionListProvider::AddAllDevices(BOOL force) {
    CheckOnMainThread(kTag, "SessionListProvider::AddAllDevices");
    const std::vector<DeviceItemPtr>* items = nullptr;
    if (GetDeviceItemList(&items) == 0 || !items) return E_FAIL;
    const std::vector<DeviceItemPtr> listed = *items;  // each held while its entry is asked for
    for (const DeviceItemPtr& item : listed) AddOrUpdateDevice(item->m_u64Din, force);
    return S_OK;
}

HRESULT SessionListProvider::AddOrUpdateDevice(uint64_t din, BOOL force) {
    CheckOnMainThread(kTag, "SessionListProvider::AddOrUpdateDevice");
    if (!force && !IsDeviceListed(din)) return S_OK;
    // Lets the next live message in whatever was recorded before: with 500 recorded, one of time
    // 400 would be refused, but after the reset 400 > 0 passes.
    if (force) m_mapLastTime[din] = 0;
    CComPtr<INEXDeviceMsgService> messages;
    if (GetDeviceMsgService(messages) && messages) messages->GetMsgHistory(din, kNewest, 1, 1, m_history.Sink());
    return S_OK;
}

// The answer doesn't say which device was asked about, so the id is read from the message itself.
// An empty history is no failure: it returns S_OK and leaves the list as it was.
HRESULT SessionListProvider::OnLastMessage(int32_t code, IMVData* result) {
    CheckOnMainThread(kTag, "SessionListProvider::OnLastMessage");
    if (code != IHistoryAnswerSink::kMessages || !result) return E_FAIL;
    CComPtr<IMVArray> messages;
    if (FAILED(result->GetArray(devicewnd::kKeyHistoryDataArray, &messages)) || !messages || messages->GetCount() == 0)
        return S_OK;
    CComPtr<IMVData> msg;
    if (FAILED(messages->GetItem(0, &msg)) || !msg) return E_FAIL;
    uint64_t din = 0;
    uint32_t time = 0;
    devicewnd::GetMsgSendUin(msg, din);
    devicewnd::GetMsgTime(msg, time);
    // Sets the mark for OnDeviceMessage: a live message must now have a later time than this one.
    m_mapLastTime[din] = time;
    CComPtr<IMVData> info = BuildSessionInfo(din);
    return info ? PutMessage(din, info, msg, time) : E_FAIL;
}

HRESULT SessionListProvider::OnDeviceMessage(uint64_t din, IMVData* msg) {
    CheckOnMainThread(kTag, "SessionListProvider::OnDeviceMessage");
    CComPtr<IHostSessionService> sessions;
    if (!GetHostSessionService(sessions)) return E_FAIL;
    CComPtr<IMVData> info;
    // An existing entry keeps its bag, and with it the title and icon it already has; only a
    // missing entry is built from the device's facts.
    if (FAILED(sessions->GetSession(kMainType, kSubType, KeyOf(din).c_str(), &info)) || !info) {
        info = BuildSessionInfo(din);
        if (!info) return E_FAIL;
    }
    uint32_t time = 0;
    devicewnd::GetMsgTime(msg, time);
    const auto it = m_mapLastTime.find(din);
    // Only a strictly later time passes: with 100 recorded, 100 is refused and 101 taken, so a
    // repeated message changes nothing. A device without a record counts as 0, and a message whose
    // time is 0 never passes.
    if (time <= (it == m_mapLastTime.end() ? 0 : it->second)) return E_FAIL;
    m_mapLastTime[din] = time;
    return PutMessage(din, info, msg, time);
}

// Never creates an entry: for a device without one it does nothing and returns S_OK.
HRESULT SessionListProvider::SetUnreadCount(uint64_t din, uint32_t count) {
    CheckOnMainThread(kTag, "SessionListProvider::SetUnreadCount");
    CComPtr<IHostSessionService> sessions;
    CComPtr<IMVData> info;
    if (!IsDeviceListed(din) || !GetHostSessionService(sessions) ||
        FAILED(sessions->GetSession(kMainType, kSubType, KeyOf(din).c_str(), &info)) || !info) {
        return S_OK;
    }
    info->SetDWord("dwUnReadCount", count);
    info->SetBool("bClearable", count != 0);
    sessions->AddOrUpdateSession(kMainType, kSubType, KeyOf(din).c_str(), info);
    return S_OK;
}

// The recorded time stays in m_mapLastTime, so after a removal OnDeviceMessage builds the entry
// anew only for a later message. Without the host's service there is nothing to remove, which
// counts as success.
HRESULT SessionListProvider::RemoveDevice(uint64_t din) {
    CheckOnMainThread(kTag, "SessionListProvider::RemoveDevice");
    CComPtr<IHostSessionService> sessions;
    return GetHostSessionService(sessions) ? sessions->RemoveSession(kMainType, kSubType, KeyOf(din).c_str()) : S_OK;
}

// Asks about an entry in the host's session list, not about the user's device list that
// BuildSessionInfo looks in.
BOOL SessionListProvider::IsDeviceListed(uint64_t din) {
    CComPtr<IHostSessionService> sessions;
    CComPtr<IMVData> info;
    return GetHostSessionService(sessions) &&
                   SUCCEEDED(sessions->GetSession(kMainType, kSubType, KeyOf(din).c_str(), &info))
               ? 1
               : 0;
}

// Leaves content, time and unread count unset; PutMessage must follow before the entry is
// complete.
CComPtr<IMVData> SessionListProvider::BuildSessionInfo(uint64_t din) {
    CComPtr<IMVData> info;
    DeviceItemPtr item;
    if (FAILED(Util::Data::CreateMVData(&info)) || !info) return {};
    info->SetStr("bsMainType", kMainType);
    info->SetStr("bsSubType", kSubType);
    info->SetStr("bsKey", KeyOf(din).c_str());
    if (!GetDeviceItem(din, item) || !item) return {};
    info->SetBool("bDelayLoad", false);
    info->SetStr("bsTitle", item->GetDisplayName().c_str());
    info->SetStr("bsIcon", item->GetIconPath().c_str());
    info->SetBool("bIconGray", !(item->IsOnline() && Util::Contact::IsOnline(Util::Contact::GetSelfUin())));
    return info;
}

// Changes `info` in place, so callers pass a non-null bag. The unread count is asked for afresh
// here, while "bClearable" is left to SetUnreadCount.
HRESULT SessionListProvider::PutMessage(uint64_t din, IMVData* info, IMVData* msg, uint32_t time) {
    info->SetStr("bsContent", GetMsgPreviewText(msg).c_str());
    info->SetBool("bDropable", false);
    info->SetDWord("dwTime", time);
    info->SetDWord("dwUnReadCount", GetDeviceUnreadCount(din));
    CComPtr<IHostSessionService> sessions;
    return GetHostSessionService(sessions) ? sessions->AddOrUpdateSession(kMainType, kSubType, KeyOf(din).c_str(), info)
                                           : E_FAIL;
}

}  // namespace plugin
