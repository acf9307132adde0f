// The plug-in's way to its host: the one process-wide host context (set by the bridge), the thin
// wrappers over the context's operations, the getters of the services the plug-in uses, and
// CollectEventSubscribers. Every wrapper borrows the context for one call and answers false (an
// empty name) when there is none; none of them logs or retries.
// Any thread may call them: the global is an atomic pointer that holds its own reference, and a
// borrowed context stays valid for the borrower even when the bridge clears the global meanwhile.
#pragma once

#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/host/mv_string.h"
#include "platform/host/plugin_context.h"

namespace plugin {

// Set by the bridge only; null clears.
void SetHostContext(IPluginContext* context);
// The context with a reference for the caller; false when there is none.
bool GetHostContext(CComPtr<IPluginContext>& out);

bool HostCreateObject(REFCLSID clsid, REFIID iid, void** out);
bool QueryHostService(REFGUID service, REFIID iid, void** out);
bool GetHostEventSource(REFIID eventIid, CComPtr<IHostEventSource>& out);
bool SubscribeHostEvent(REFIID eventIid, REFGUID subId, IMVData* filter, IUnknown* sink);
bool UnsubscribeHostEvent(REFIID eventIid, IUnknown* sink);
bool RaiseHostEvent(REFIID eventIid, REFGUID subId, const wchar_t* text, IMVData* bag);
CMVStringW GetPluginModuleName();
// The module name and ":", the prefix of host paths of the plug-in's own files.
CMVStringW GetPluginRootPath();
// The module name and "res:", the prefix of the plug-in's skin resources (MakeResPath).
std::wstring MakeResPath();

template <class T>
bool HostCreateObject(REFCLSID clsid, CComPtr<T>& out) {
    return HostCreateObject(clsid, IID_OF(T), out.ppv());
}
template <class T>
bool QueryHostService(REFGUID service, CComPtr<T>& out) {
    return QueryHostService(service, IID_OF(T), out.ppv());
}

// Services by GUID. The plug-in's own objects are published here by the host once it created them.
namespace service {
inline constexpr GUID kDeviceList = com::MakeGuid("{F2FC2551-1FCD-4D9D-843E-FF3804054BE2}");
inline constexpr GUID kNEXEngine = com::MakeGuid("{F8B861ED-DBF8-4DFE-A4E8-C486C51CFAA0}");
inline constexpr GUID kWndMgr = com::MakeGuid("{BE11A99E-67BB-46FE-8072-054983F66DE4}");
inline constexpr GUID kSessionList = com::MakeGuid("{367784D3-07EF-49D6-8A29-51C9216E5F61}");
inline constexpr GUID kDeviceIcon = com::MakeGuid("{CE6E1DC1-84D0-4A89-B7BA-F2EBBFD02897}");
inline constexpr GUID kDeviceData = com::MakeGuid("{A9CEF0BA-5896-456A-8F68-1F7AE6C6F8BB}");
inline constexpr GUID kDeviceMsg = com::MakeGuid("{AC017814-71F8-4A65-9B7B-DA36A7B350C0}");
inline constexpr GUID kSysNotify = com::MakeGuid("{ABC5EE50-D991-4EE0-A96B-3512397EDBA1}");
inline constexpr GUID kContactFolder = com::MakeGuid("{F81FCE98-6539-4070-B1EE-7B6BE2ADD1BB}");
inline constexpr GUID kLoginInfo = com::MakeGuid("{3A990F4E-95BC-4F00-AE52-FDD9FBFF303E}");
inline constexpr GUID kHostCS = com::MakeGuid("{883159B6-4B81-4046-9E08-DD11E038E023}");
inline constexpr GUID kHostCSCancel = com::MakeGuid("{B1930720-6E2F-4D3B-A046-B00731C77577}");
inline constexpr GUID kHostObjectLookup = com::MakeGuid("{9CEA26BA-F39E-4D04-BBE6-9F3896339CAD}");
inline constexpr GUID kFileUpload = com::MakeGuid("{33208C85-6552-4770-8486-6DA3D16A9AE6}");
inline constexpr GUID kConfig = com::MakeGuid("{36E6FF01-0B47-460C-83F8-D7FE4628D3EE}");
inline constexpr GUID kHistory = com::MakeGuid("{EB53EC98-ED11-49EE-B478-FAA157C60EA3}");
}  // namespace service

// clang-format off
template <class T> bool GetDeviceListService(CComPtr<T>& out) { return QueryHostService(service::kDeviceList, out); }
template <class T> bool GetNEXEngine(CComPtr<T>& out) { return QueryHostService(service::kNEXEngine, out); }
template <class T> bool GetWndMgr(CComPtr<T>& out) { return QueryHostService(service::kWndMgr, out); }
template <class T> bool GetSessionListService(CComPtr<T>& out) { return QueryHostService(service::kSessionList, out); }
template <class T> bool GetDeviceIconService(CComPtr<T>& out) { return QueryHostService(service::kDeviceIcon, out); }
template <class T> bool GetDeviceDataService(CComPtr<T>& out) { return QueryHostService(service::kDeviceData, out); }
template <class T> bool GetDeviceMsgService(CComPtr<T>& out) { return QueryHostService(service::kDeviceMsg, out); }
template <class T> bool GetSysNotifyService(CComPtr<T>& out) { return QueryHostService(service::kSysNotify, out); }
template <class T> bool GetContactFolderService(CComPtr<T>& out) { return QueryHostService(service::kContactFolder, out); }
template <class T> bool GetLoginInfoService(CComPtr<T>& out) { return QueryHostService(service::kLoginInfo, out); }
template <class T> bool GetHostCSService(CComPtr<T>& out) { return QueryHostService(service::kHostCS, out); }
template <class T> bool GetHostCSCancelService(CComPtr<T>& out) { return QueryHostService(service::kHostCSCancel, out); }
template <class T> bool GetHostObjectLookupService(CComPtr<T>& out) { return QueryHostService(service::kHostObjectLookup, out); }
template <class T> bool GetFileUploadService(CComPtr<T>& out) { return QueryHostService(service::kFileUpload, out); }
template <class T> bool GetConfigService(CComPtr<T>& out) { return QueryHostService(service::kConfig, out); }
template <class T> bool GetHistoryService(CComPtr<T>& out) { return QueryHostService(service::kHistory, out); }
// clang-format on

// The method name of an event's call text: the text before "(" ("OnCloseWnd" of
// "OnCloseWnd(m_u64Din)"), at most 511 characters.
std::wstring MethodNameOf(const wchar_t* callText);

// The sinks for event interface `Sink` of the subscribers that handle `method` (when given) and
// that `filter` does not exclude (when given), with a reference each, in the source's order.
template <class Sink>
void CollectEventSubscribers(std::vector<CComPtr<Sink>>& out, IMVData* filter, const wchar_t* method) {
    out.reserve(200);
    CComPtr<IHostEventSource> source;
    if (!GetHostEventSource(IID_OF(Sink), source) || !source) return;
    const std::wstring name = method ? MethodNameOf(method) : std::wstring();
    std::vector<CComPtr<IHostSubscriberRecord>> subscriptions;
    source->GetSubscriptions(&subscriptions);
    for (const CComPtr<IHostSubscriberRecord>& subscription : subscriptions) {
        if (!subscription) continue;
        if (method && subscription->AcceptsMethod(name.c_str()) != S_OK) continue;
        if (filter && subscription->MatchFilter(filter) != S_OK) continue;
        CComPtr<IUnknown> unknown;
        if (FAILED(subscription->GetSink(IID_OF(Sink), &unknown)) || !unknown) continue;
        CComPtr<Sink> sink;
        if (SUCCEEDED(unknown.QueryInterface(sink)) && sink) out.push_back(std::move(sink));
    }
}

}  // namespace plugin
