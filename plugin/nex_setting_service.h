// CNEXSettingService: the device setting service. It sends the settings CGI requests through its
// CGI sender, reads the JSON replies, keeps the latest answers in five caches and tells the
// subscribers of INEXSettingEvents of every result, 10 ms later on the main loop; a result that
// arrives after the service went reaches nobody. The session key travels in the request's cookie
// "skey", never in a URL and never in a log line. Message settings are cached when the back end
// accepted them, not when they are sent. A light-app or message-settings fetch whose same request
// is still with the sender is not sent again: the one answer serves every caller, so a device list
// refreshed many times over does not pile up requests. Main thread only (checked).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/refcount.h"
#include "platform/com/module.h"
#include "platform/host/plugin_context.h"
#include "plugin/cgi_request.h"
#include "plugin/device_setting_service.h"
#include "plugin/weak_ref.h"

namespace plugin {

class CNEXSettingService : public INEXSettingService,
                           public ICgiResultListener,
                           public com::DispatchImpl<IPluginObject>,
                           public IProvideClassInfo,
                           public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{CA96933C-4DF4-4A42-B9B6-402B02880881}");
    static constexpr uint32_t kEventDelayMs = 10;
    // The request ids' counter, process-wide; the first request of a run gets 1001.
    static constexpr uint32_t kFirstRequestId = 1001;

    CNEXSettingService();
    ~CNEXSettingService() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    BOOL GetLightAppInfoOfDevice(uint64_t din, uint64_t* flags) override;
    BOOL GetProductListOfDevice(uint64_t din, std::vector<uint32_t>* ids) override;
    BOOL GetDeviceMsgSetting(uint64_t din, DeviceMsgSettings* settings) override;
    BOOL GetDeviceUsers(uint64_t din, std::vector<DeviceUser>* users) override;
    BOOL GetLightAppObjectOfDevice(uint64_t din, LightAppInfo** info) override;
    BOOL GetLightAppObject(uint32_t productId, LightAppInfo** info) override;
    HRESULT FetchLightAppSetting(uint64_t din, uint32_t productId, BOOL isPublic) override;
    HRESULT FetchDeviceMsgSetting(uint64_t din) override;
    HRESULT SetDeviceMsgSetting(uint64_t din, const DeviceMsgSettings& settings) override;
    HRESULT FetchDeviceUsers(uint64_t din) override;
    HRESULT SetBindlist(uint64_t din, const std::vector<std::wstring>& bind,
                        const std::vector<std::wstring>& unbind, uint32_t productId,
                        const std::wstring& deviceName, BOOL isPublic, const std::wstring& headUrl,
                        const std::wstring& serialNum) override;

    void OnCgiResult(uint32_t requestId, BOOL success, const std::wstring& reply, IMVData* request) override;

    HRESULT Init() override { return S_OK; }
    HRESULT Uninit() override { return S_OK; }
    HRESULT GetEventSink(REFIID, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    // The results as posted: each collects the subscribers when it runs.
    void RaiseLightAppSettingInfoChange(BOOL success, uint32_t productId, uint64_t din);
    void RaiseFetchSettingMsgResult(BOOL success, uint64_t din, const ErrorRet& error);
    void RaiseSetSettingMsgResult(BOOL success, uint64_t din, const DeviceMsgSettings& settings);
    void RaiseFetchBindlistResult(BOOL success, uint64_t din, const ErrorRet& error);
    void RaiseSetBindlistResult(BOOL success, uint64_t din, const ErrorRet& error);

private:
    enum class Fetch { kLightApp, kPublicLightApp, kMsgSettings };
    // A fetch by its kind, its device and, for the public light-app fetch, its product.
    using FetchKey = std::tuple<Fetch, uint64_t, uint32_t>;
    struct Prepared {
        uint32_t requestId = 0;
        uint32_t productId = 0;
        CComPtr<IMVData> request;
        std::wstring cookie;
    };
    // The common steps before a request goes: false (already reported, nothing to send) without a
    // product id or a session key.
    bool Prepare(uint64_t din, uint32_t productId, const wchar_t* type, Prepared& out);
    // `fetch` (when given) is marked as with the sender until its result, failed or not, is read.
    void Send(const Prepared& prepared, const wchar_t* urlName,
              const std::map<std::wstring, std::wstring>& values, const FetchKey* fetch = nullptr);
    bool IsWithSender(const FetchKey& fetch) const { return m_setFetchesSent.count(fetch) != 0; }
    uint32_t ProductOfListedDevice(uint64_t din) const;
    void ReadLightAppReply(const std::wstring& reply, uint64_t din);
    void ReadMsgGetReply(const std::wstring& reply, uint64_t din);
    void ReadMsgSetReply(BOOL success, const std::wstring& reply, uint64_t din, IMVData* request);
    void ReadUsersReply(const std::wstring& reply, uint64_t din);
    void ReadBindlistReply(const std::wstring& reply, uint64_t din);

    CNEXCgiRequest m_cgi;
    WeakRefOwner<CNEXSettingService> m_weakOwner{this};
    std::map<uint32_t, uint64_t> m_mapFlags;
    std::map<uint32_t, std::vector<uint32_t>> m_mapPropertyIds;
    std::map<uint64_t, DeviceMsgSettings> m_mapMsgSettings;
    std::map<uint32_t, CRefPtr<LightAppInfo>> m_mapLightApps;
    std::map<uint64_t, std::vector<DeviceUser>> m_mapUsers;
    // The settings of each message-settings change on its way, by request id: the cache takes them
    // only when the back end accepted them.
    std::map<uint32_t, DeviceMsgSettings> m_mapSentMsgSettings;
    // The fetches with the sender, and each one's request id.
    std::set<FetchKey> m_setFetchesSent;
    std::map<uint32_t, FetchKey> m_mapFetchOfRequest;
};

}  // namespace plugin
