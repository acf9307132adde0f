/*
 * Turns each setting fetch or change into one CGI request and turns the reply into cached data and
 * a subscriber event. A public call goes through Prepare, which builds the request bag and cookie,
 * and Send, which fills in the URL and hands it to the sender. The answer comes back in
 * OnCgiResult, where the bag's "ReqType" picks the reader; the reader updates the caches it feeds
 * and posts a Raise method, which calls the subscribers. The Get methods read the caches alone and
 * send nothing, so they fail until a matching fetch has been answered.
 */
#include "plugin/nex_setting_service.h"

#include <atomic>

#include "platform/host/host_identity.h"
#include "platform/host/login_session.h"
#include "platform/host/url_encode.h"
#include "plugin/device_list_provider.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/member_task.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"
#include "plugin/setting_replies.h"

namespace plugin {
namespace {

constexpr char kTag[] = "CNEXSettingService";
constexpr wchar_t kTagW[] = L"CNEXSettingService";
constexpr wchar_t kAppId[] = L"8575194051";
// The request types are written into the bag by Prepare and compared in OnCgiResult. A new type
// needs a branch there too, or its reply is dropped without an event.
constexpr wchar_t kTypeFunc[] = L"ReqType_Func";
constexpr wchar_t kTypeMsgGet[] = L"ReqType_MsgGet";
constexpr wchar_t kTypeMsgSet[] = L"ReqType_MsgSet";
constexpr wchar_t kTypeUsersGet[] = L"ReqType_UsersGet";
constexpr wchar_t kTypeBindlistSet[] = L"ReqType_BindlistSet";

// Starts at 1000 because Prepare increments before use, so the first id handed out is 1001.
std::atomic<uint32_t> g_requestId{CNEXSettingService::kFirstRequestId - 1};

// Send inserts values exactly as given, so callers pass free text through here first; plain
// decimal numbers may go in without it.
std::wstring Encoded(const std::wstring& value) { return Util::Encode::EncodeUrl(value, true, false); }

// Joins with commas: {"a", "b"} gives "a,b", and an empty list gives an empty string. The comma
// depends on the output so far, so empty texts at the front leave no comma behind.
std::wstring Joined(const std::vector<std::wstring>& texts) {
    std::wstring out;
    for (const std::wstring& text : texts) out += (out.empty() ? L"" : L",") + text;
    return out;
}

// The engine's device bag of the din; null without one.
CComPtr<IMVData> EngineDevice(uint64_t din) {
    CComPtr<INEXEngine> engine;
    CComPtr<IMVData> device;
    if (GetNEXEngine(engine) && engine) engine->GetDeviceInfo(din, &device);
    return device;
}

// Asks the engine, unlike ProductOfListedDevice, which looks in the device list. The result stays
// 0 when there is no engine or no device bag, and Prepare stops on 0.
uint32_t GetProductIdOfDevice(uint64_t din) {
    uint32_t productId = 0;
    if (CComPtr<IMVData> device = EngineDevice(din)) device->GetDWord("dwPruductId", &productId);
    return productId;
}

std::wstring GetSerialNumOfDevice(uint64_t din) {
    CComPtr<IMVData> device = EngineDevice(din);
    return device ? Util::Data::GetMVDataStr(device, "strSerialNum").str() : std::wstring();
}

// The subscribers are gathered into a vector of owning pointers before the first call. A handler
// that unsubscribes itself or another therefore neither disturbs the loop nor frees a sink that is
// still to be called.
template <class Sink, class Member, class... Args>
void Deliver(const wchar_t* callText, Member member, const Args&... args) {
    std::vector<CComPtr<Sink>> sinks;
    CollectEventSubscribers(sinks, nullptr, callText);
    for (const CComPtr<Sink>& sink : sinks) (sink.get()->*member)(args...);
}

}  // namespace

CNEXSettingService::CNEXSettingService() { m_cgi.SetListener(this); }

CNEXSettingService::~CNEXSettingService() {
    // The sender is a member and is destroyed only after this body and after the maps declared
    // below it. Clearing the listener first keeps a late result from reaching OnCgiResult on a
    // half-destroyed object; invalidating the weak reference then drops the Raise calls already
    // posted.
    m_cgi.SetListener(nullptr);
    m_weakOwner.Invalidate();
}

// The class has several COM bases, so each interface needs its own cast to get the right pointer.
// IUnknown is answered through INEXSettingService every time, because COM identity requires one
// fixed IUnknown pointer per object. No reference is added here.
void* CNEXSettingService::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(INEXSettingService))
        return static_cast<INEXSettingService*>(this);
    if (iid == IPluginObject::kIid || iid == IPluginObject::kIid2 || iid == IID_OF(IDispatch)) {
        return static_cast<IPluginObject*>(this);
    }
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT CNEXSettingService::GetEventSink(REFIID, DWORD, DWORD, IUnknown** sink) {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    return E_NOINTERFACE;
}

HRESULT CNEXSettingService::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

// Gives 0 for a device that is not in the list; the callers then look up product 0 in their cache.
uint32_t CNEXSettingService::ProductOfListedDevice(uint64_t din) const {
    DeviceItemPtr item;
    return GetDeviceItem(din, item) && item ? item->m_dwProductId : 0;
}

// Flags are cached by product, not by device, so devices of the same product share one entry. When
// 0 is returned, the output is left untouched.
BOOL CNEXSettingService::GetLightAppInfoOfDevice(uint64_t din, uint64_t* flags) {
    CheckOnMainThread(kTag, "GetLightAppInfoOfDevice");
    auto it = m_mapFlags.find(ProductOfListedDevice(din));
    if (!flags || it == m_mapFlags.end()) return 0;
    *flags = it->second;
    return 1;
}

BOOL CNEXSettingService::GetProductListOfDevice(uint64_t din, std::vector<uint32_t>* ids) {
    CheckOnMainThread(kTag, "GetProductListOfDevice");
    auto it = m_mapPropertyIds.find(ProductOfListedDevice(din));
    if (!ids || it == m_mapPropertyIds.end()) return 0;
    *ids = it->second;
    return 1;
}

BOOL CNEXSettingService::GetDeviceMsgSetting(uint64_t din, DeviceMsgSettings* settings) {
    CheckOnMainThread(kTag, "GetDeviceMsgSetting");
    auto it = m_mapMsgSettings.find(din);
    if (!settings || it == m_mapMsgSettings.end()) return 0;
    *settings = it->second;
    return 1;
}

BOOL CNEXSettingService::GetDeviceUsers(uint64_t din, std::vector<DeviceUser>* users) {
    CheckOnMainThread(kTag, "GetDeviceUsers");
    auto it = m_mapUsers.find(din);
    if (!users || it == m_mapUsers.end()) return 0;
    *users = it->second;
    return 1;
}

// Differs from the two getters above in stopping at once when the device is not listed, instead of
// looking up product 0.
BOOL CNEXSettingService::GetLightAppObjectOfDevice(uint64_t din, LightAppInfo** info) {
    DeviceItemPtr item;
    if (!GetDeviceItem(din, item) || !item) return 0;
    return GetLightAppObject(item->m_dwProductId, info);
}

// The caller receives its own reference and must release it. A later reply replaces the cached
// object rather than changing it, so a caller that keeps the old one goes on seeing the old
// values.
BOOL CNEXSettingService::GetLightAppObject(uint32_t productId, LightAppInfo** info) {
    CheckOnMainThread(kTag, "GetLightAppObject");
    auto it = m_mapLightApps.find(productId);
    if (!info || it == m_mapLightApps.end()) return 0;
    *info = it->second.get();
    (*info)->AddRef();
    return 1;
}

bool CNEXSettingService::Prepare(uint64_t din, uint32_t productId, const wchar_t* type, Prepared& out) {
    out.requestId = ++g_requestId;
    // A product id given by the caller wins; 0 means look it up by device.
    out.productId = productId ? productId : GetProductIdOfDevice(din);
    if (out.productId == 0) {
        NEX_LOG(2, kTagW, L"%ls %u: device %llu has no product", type, out.requestId,
                static_cast<unsigned long long>(din));
        OnCgiResult(out.requestId, 0, std::wstring(), nullptr);
        return false;
    }
    Util::Data::CreateMVData(&out.request);
    if (!out.request) return false;
    // This bag travels with the request and comes back to OnCgiResult. "DIN" tells the readers
    // which device was asked about, "ReqType" selects the reader, and "ReqID" lets ReadMsgSetReply
    // find the settings kept aside.
    out.request->SetDWord("PID", out.productId);
    out.request->SetUInt64("DIN", din);
    out.request->SetDWord("ReqID", out.requestId);
    out.request->SetStr("ReqType", type);
    const std::wstring key = GetUserSessionKey();
    // Checked after the bag is filled, because OnCgiResult needs its "ReqType" to route the
    // failure. No fetch has been marked yet at this point, so a later call is free to try again.
    if (key.empty()) {
        NEX_LOG(2, kTagW, L"%ls %u: no session key", type, out.requestId);
        OnCgiResult(out.requestId, 0, std::wstring(), out.request);
        return false;
    }
    // The key's bytes, encoded whole: no character of it can end the cookie or start another.
    out.cookie = L"skey=" + Util::Encode::EncodeUrl(key, false, true);
    return true;
}

// The URL is a text resource with $NAME$ placeholders. The account and app id are filled in for
// every request, then the caller's values: {"DIN", "42"} turns each "$DIN$" into "42".
void CNEXSettingService::Send(const Prepared& prepared, const wchar_t* urlName,
                              const std::map<std::wstring, std::wstring>& values, const FetchKey* fetch) {
    std::wstring url = LoadPluginText(urlName);
    ReplaceAll(url, L"$UIN$", std::to_wstring(Util::Contact::GetSelfUin()));
    ReplaceAll(url, L"$APPID$", kAppId);
    for (const auto& [name, value] : values) ReplaceAll(url, L"$" + name + L"$", value);
    // Marked before it goes: a request that cannot start is reported inside SendRequest.
    if (fetch) {
        m_setFetchesSent.insert(*fetch);
        m_mapFetchOfRequest[prepared.requestId] = *fetch;
    }
    m_cgi.SendRequest(url, CNEXCgiRequest::kMethodGet, prepared.requestId, prepared.request, std::string(),
                      prepared.cookie);
}

HRESULT CNEXSettingService::FetchLightAppSetting(uint64_t din, uint32_t productId, BOOL isPublic) {
    CheckOnMainThread(kTag, "FetchLightAppSetting");
    // The public fetch keeps the product in its key, so products 7 and 8 asked for through one
    // device are two separate fetches. The ordinary fetch ignores the caller's product and derives
    // it from the device, so its key holds 0 and calls that differ only in that argument count as
    // the same fetch.
    const FetchKey fetch =
        isPublic ? FetchKey{Fetch::kPublicLightApp, din, productId} : FetchKey{Fetch::kLightApp, din, 0};
    if (IsWithSender(fetch)) return S_OK;
    Prepared prepared;
    if (!Prepare(din, isPublic ? productId : 0, kTypeFunc, prepared)) return E_FAIL;
    Send(prepared, isPublic ? L"IDS_CGI_GET_PUBLIC_LIGHTAPP_SETTING" : L"IDS_CGI_GET_LIGHTAPP_SETTING",
         {{L"PIDS", std::to_wstring(prepared.productId)}}, &fetch);
    // S_OK means the request was handed over or an equal one is already on its way. The outcome
    // itself comes only through the events.
    return S_OK;
}

HRESULT CNEXSettingService::FetchDeviceMsgSetting(uint64_t din) {
    CheckOnMainThread(kTag, "FetchDeviceMsgSetting");
    const FetchKey fetch{Fetch::kMsgSettings, din, 0};
    if (IsWithSender(fetch)) return S_OK;
    Prepared prepared;
    if (!Prepare(din, 0, kTypeMsgGet, prepared)) return E_FAIL;
    Send(prepared, L"IDS_CGI_GET_DEVICE_MSG_SETTING",
         {{L"PID", std::to_wstring(prepared.productId)}, {L"DIN", std::to_wstring(din)}}, &fetch);
    return S_OK;
}

// Changes are not merged as fetches are: each call sends its own request, and its settings are
// kept under that request's id.
HRESULT CNEXSettingService::SetDeviceMsgSetting(uint64_t din, const DeviceMsgSettings& settings) {
    CheckOnMainThread(kTag, "SetDeviceMsgSetting");
    Prepared prepared;
    if (!Prepare(din, 0, kTypeMsgSet, prepared)) return E_FAIL;
    // Kept aside until the back end accepts them: a refused change must leave the cache as it was.
    m_mapSentMsgSettings[prepared.requestId] = settings;
    Send(prepared, L"IDS_CGI_SET_DEVICE_MSG_SETTING",
         {{L"PID", std::to_wstring(prepared.productId)},
          {L"DIN", std::to_wstring(din)},
          {L"DATA", Encoded(Util::Convert::Utf8ToWS(MsgSettingsJson(settings)))}});
    return S_OK;
}

// No fetch key is passed, so repeated calls each send a request and each answer raises its own
// event. Prepare still insists on a product id, although only the device number is filled in here.
HRESULT CNEXSettingService::FetchDeviceUsers(uint64_t din) {
    CheckOnMainThread(kTag, "FetchDeviceUsers");
    Prepared prepared;
    if (!Prepare(din, 0, kTypeUsersGet, prepared)) return E_FAIL;
    Send(prepared, L"IDS_CGI_GET_DEVICE_USERS", {{L"DIN", std::to_wstring(din)}});
    return S_OK;
}

HRESULT CNEXSettingService::SetBindlist(uint64_t din, const std::vector<std::wstring>& bind,
                                        const std::vector<std::wstring>& unbind, uint32_t productId,
                                        const std::wstring& deviceName, BOOL isPublic,
                                        const std::wstring& headUrl, const std::wstring& serialNum) {
    CheckOnMainThread(kTag, "SetBindlist");
    Prepared prepared;
    if (!Prepare(din, isPublic ? productId : 0, kTypeBindlistSet, prepared)) return E_FAIL;
    // Stays 0 when there is no engine, and the request then goes out with "0" as its OPENID.
    uint64_t tinyId = 0;
    CComPtr<INEXEngine> engine;
    if (GetNEXEngine(engine) && engine) engine->GetTinyId(&tinyId);
    std::wstring name, head;
    // For a public device the caller supplies the name, picture and serial number, with the
    // product icon standing in for an empty picture URL. Otherwise they come from the device list
    // and the engine; a device missing from the list sends an empty name and picture.
    if (isPublic) {
        name = deviceName;
        head = headUrl.empty() ? BuildProductIconUrl(prepared.productId) : headUrl;
    } else if (DeviceItemPtr item; GetDeviceItem(din, item) && item) {
        name = item->m_strName;
        head = item->m_strIconUrl;
    }
    // A small query string of its own, such as "uin=1&sn=A5&pid=7", that travels as the value of
    // one parameter. It is encoded as a unit below so that its "&" and "=" are not read as
    // separators of the outer URL.
    const std::wstring args = L"uin=" + std::to_wstring(Util::Contact::GetSelfUin()) + L"&sn=" +
                              (isPublic ? serialNum : GetSerialNumOfDevice(din)) + L"&pid=" +
                              std::to_wstring(prepared.productId);
    Send(prepared, isPublic ? L"IDS_CGI_BINDLIST_PUBLIC" : L"IDS_CGI_BINDLIST",
         {{L"DIN", Encoded(std::to_wstring(din))},
          {L"OPENID", Encoded(std::to_wstring(tinyId))},
          {L"BINDLIST", Encoded(Joined(bind))},
          {L"UNBINDLIST", Encoded(Joined(unbind))},
          {L"ARGS", Util::Encode::EncodeUrl(args, true, true)},
          {L"DEVICE_HEAD_URL", Encoded(head)},
          {L"DEVICENAME", Encoded(name)}});
    return S_OK;
}

void CNEXSettingService::OnCgiResult(uint32_t requestId, BOOL success, const std::wstring& reply,
                                     IMVData* request) {
    CheckOnMainThread(kTag, "OnCgiResult");
    // Done before anything can return, so a failed request also frees its key and the same fetch
    // can be sent again. Ids of requests sent without a key have no entry, and the extract then
    // yields nothing.
    if (auto fetch = m_mapFetchOfRequest.extract(requestId)) m_setFetchesSent.erase(fetch.mapped());
    if (!request) return;
    uint64_t din = 0;
    request->GetUInt64("DIN", &din);
    const std::wstring type = Util::Data::GetMVDataStr(request, "ReqType").str();
    // The type is compared without regard to case, and an unknown one is ignored. Only the
    // message-settings change is given the success flag; the other readers judge by the reply text
    // alone.
    auto is = [&type](const wchar_t* name) { return wcscasecmp(type.c_str(), name) == 0; };
    if (is(kTypeFunc)) {
        ReadLightAppReply(reply, din);
    } else if (is(kTypeMsgGet)) {
        ReadMsgGetReply(reply, din);
    } else if (is(kTypeMsgSet)) {
        ReadMsgSetReply(success, reply, din, request);
    } else if (is(kTypeUsersGet)) {
        ReadUsersReply(reply, din);
    } else if (is(kTypeBindlistSet)) {
        ReadBindlistReply(reply, din);
    }
}

void CNEXSettingService::ReadLightAppReply(const std::wstring& reply, uint64_t din) {
    // The plugin:: prefix is needed because the member function of the same name hides the free
    // parser. One reply may list several products; each updates all three light-app caches
    // together and posts its own event, so the caches agree by the time subscribers hear of it.
    for (const CRefPtr<LightAppInfo>& app : plugin::ReadLightAppReply(reply)) {
        m_mapFlags[app->pid] = app->pubPropertyFlags;
        m_mapPropertyIds[app->pid] = app->pub_propertyids;
        m_mapLightApps[app->pid] = app;
        PostToMainLoop(m_weakOwner.GetWeakPtr(), &CNEXSettingService::RaiseLightAppSettingInfoChange,
                       kEventDelayMs, BOOL{1}, app->pid, din);
    }
}

void CNEXSettingService::ReadMsgGetReply(const std::wstring& reply, uint64_t din) {
    MsgSettingsReply result = plugin::ReadMsgGetReply(reply);
    // Caching depends on the settings being present, not on the success flag; a reply without them
    // leaves the earlier entry in place.
    if (result.hasSettings) m_mapMsgSettings[din] = std::move(result.settings);
    PostToMainLoop(m_weakOwner.GetWeakPtr(), &CNEXSettingService::RaiseFetchSettingMsgResult, kEventDelayMs,
                   BOOL{result.success}, din, result.error);
}

void CNEXSettingService::ReadMsgSetReply(BOOL success, const std::wstring& reply, uint64_t din,
                                         IMVData* request) {
    uint32_t requestId = 0;
    request->GetDWord("ReqID", &requestId);
    // Taken out whatever the outcome, so refused changes do not pile up. If request 1005 is
    // accepted, its settings become the device's cached ones; if refused, they are discarded with
    // this handle.
    auto sent = m_mapSentMsgSettings.extract(requestId);
    const ChangeReply result = success ? plugin::ReadMsgSetReply(reply) : ChangeReply();
    if (result.success && sent) m_mapMsgSettings[din] = std::move(sent.mapped());
    if (!result.success) {
        NEX_LOG(2, kTagW, L"message settings of %llu not changed: %d", static_cast<unsigned long long>(din),
                result.error.code);
    }
    // Looked up after the possible update, so the event carries the new settings on success and
    // the unchanged ones on failure, or a default-made set if none were ever cached for the
    // device.
    auto cached = m_mapMsgSettings.find(din);
    PostToMainLoop(m_weakOwner.GetWeakPtr(), &CNEXSettingService::RaiseSetSettingMsgResult, kEventDelayMs,
                   BOOL{result.success && sent}, din,
                   cached == m_mapMsgSettings.end() ? DeviceMsgSettings() : cached->second);
}

void CNEXSettingService::ReadUsersReply(const std::wstring& reply, uint64_t din) {
    UsersReply result = plugin::ReadUsersReply(reply);
    // A failed reply keeps the last good user list, so GetDeviceUsers can still answer after the
    // failure event.
    if (result.success) m_mapUsers[din] = std::move(result.users);
    PostToMainLoop(m_weakOwner.GetWeakPtr(), &CNEXSettingService::RaiseFetchBindlistResult, kEventDelayMs,
                   BOOL{result.success}, din, result.error);
}

// Touches no cache: the list returned by GetDeviceUsers stays as it was until FetchDeviceUsers
// brings a new one.
void CNEXSettingService::ReadBindlistReply(const std::wstring& reply, uint64_t din) {
    const ChangeReply result = plugin::ReadBindlistReply(reply);
    PostToMainLoop(m_weakOwner.GetWeakPtr(), &CNEXSettingService::RaiseSetBindlistResult, kEventDelayMs,
                   BOOL{result.success}, din, result.error);
}

// Posted once per product in a reply and with success set to 1 each time; a reply that yields no
// product raises nothing, so a caller cannot count on an event for every fetch.
void CNEXSettingService::RaiseLightAppSettingInfoChange(BOOL success, uint32_t productId, uint64_t din) {
    Deliver<INEXSettingEvents>(L"OnLightAppSettingInfoChange(bSuccess, dwPid, u64Din)",
                               &INEXSettingEvents::OnLightAppSettingInfoChange, success, productId, din);
}

void CNEXSettingService::RaiseFetchSettingMsgResult(BOOL success, uint64_t din, const ErrorRet& error) {
    Deliver<INEXSettingEvents>(L"OnFetchSettingMsgResult(bSuccess, u64Din, stErrorRet)",
                               &INEXSettingEvents::OnFetchSettingMsgResult, success, din, error);
}

// The settings were picked when the reply was read. If another reply for the device arrives before
// this runs, GetDeviceMsgSetting may already return newer ones.
void CNEXSettingService::RaiseSetSettingMsgResult(BOOL success, uint64_t din,
                                                  const DeviceMsgSettings& settings) {
    Deliver<INEXSettingEvents>(L"OnSetSettingMsgResult(bSuccess, u64Din, listMsg)",
                               &INEXSettingEvents::OnSetSettingMsgResult, success, din, settings);
}

// Reports the answer to FetchDeviceUsers, despite the name; the outcome of SetBindlist comes
// through RaiseSetBindlistResult. The event carries no list, so on success subscribers read it
// with GetDeviceUsers.
void CNEXSettingService::RaiseFetchBindlistResult(BOOL success, uint64_t din, const ErrorRet& error) {
    Deliver<INEXSettingEvents>(L"OnFetchBindlistResult(bSuccess, u64Din, stErrorRet)",
                               &INEXSettingEvents::OnFetchBindlistResult, success, din, error);
}

void CNEXSettingService::RaiseSetBindlistResult(BOOL success, uint64_t din, const ErrorRet& error) {
    Deliver<INEXSettingEvents>(L"OnSetBindlistResult(bSuccess, u64Din, stErrorRet)",
                               &INEXSettingEvents::OnSetBindlistResult, success, din, error);
}

}  // namespace plugin
