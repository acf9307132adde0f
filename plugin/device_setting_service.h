// The device setting service's interface, the records it hands out and its event interface: the
// light-app settings of products, the message settings and the members of devices, which the
// settings page, the member page and the device list read and change. Main thread only; the
// records passed to events are valid for the call only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/com/unknown.h"

namespace plugin {

// The error of a failed reply: all zero and empty unless the reply carried one.
struct ErrorRet {
    int32_t code = 0;
    int32_t subcode = 0;
    std::wstring msg;
    bool operator==(const ErrorRet&) const = default;
};

struct DeviceMsgSetting {
    uint32_t id = 0;
    std::wstring name;
    uint32_t enable = 0;  // 0 or 1
    bool operator==(const DeviceMsgSetting&) const = default;
};
using DeviceMsgSettings = std::map<uint32_t, DeviceMsgSetting>;

struct DeviceUser {
    uint32_t uin = 0;
    uint32_t is_din_admin = 0;  // 0 member, 1 owner, 2 invited and not yet accepted
    std::wstring nickname;
    bool operator==(const DeviceUser&) const = default;
};

// A product's light-app settings, shared by reference: the cache keeps one, every reader that
// takes it another. The count is interlocked; the fields are written before it is shared.
class LightAppInfo {
public:
    // Bits of pubPropertyFlags for the public properties a product declares.
    static constexpr uint64_t kFlag200003 = 0x1, kFlag200017 = 0x10, kFlag200001 = 0x100,
                              kFlag200021 = 0x1000;

    // A new record holding one reference for the caller.
    static LightAppInfo* Create() { return new LightAppInfo; }
    LightAppInfo(const LightAppInfo&) = delete;
    LightAppInfo& operator=(const LightAppInfo&) = delete;
    void AddRef() { m_nRef.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (m_nRef.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    uint32_t pid = 0;
    int32_t template_type = 0;
    std::vector<uint32_t> pub_propertyids;
    int32_t has_own_app = 0;
    std::wstring h5_url;
    std::wstring public_url;
    int32_t own_appid = 0;
    int32_t device_type = 0;
    std::wstring own_pkgname;
    std::wstring openid;
    std::wstring openkey;
    std::wstring appname;
    int32_t bindtype = 0;
    uint64_t pubPropertyFlags = 0;

private:
    LightAppInfo() = default;
    ~LightAppInfo() = default;
    std::atomic<uint32_t> m_nRef{1};
};

}  // namespace plugin

struct INEXSettingService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{A9CEF0BA-5896-456A-8F68-1F7AE6C6F8BB}");
    // The cache getters answer from memory only: 1 with the value, 0 without.
    virtual BOOL GetLightAppInfoOfDevice(uint64_t din, uint64_t* flags) = 0;                  // 3
    virtual BOOL GetProductListOfDevice(uint64_t din, std::vector<uint32_t>* ids) = 0;        // 4
    virtual BOOL GetDeviceMsgSetting(uint64_t din, plugin::DeviceMsgSettings* settings) = 0;  // 5
    virtual BOOL GetDeviceUsers(uint64_t din, std::vector<plugin::DeviceUser>* users) = 0;    // 6
    // A reference for the caller, which releases it.
    virtual BOOL GetLightAppObjectOfDevice(uint64_t din, plugin::LightAppInfo** info) = 0;  // 7
    virtual BOOL GetLightAppObject(uint32_t productId, plugin::LightAppInfo** info) = 0;    // 8
    // The requests: S_OK once sent (the result comes as an event), E_FAIL when nothing was sent.
    virtual HRESULT FetchLightAppSetting(uint64_t din, uint32_t productId, BOOL isPublic) = 0;         // 9
    virtual HRESULT FetchDeviceMsgSetting(uint64_t din) = 0;                                           // 10
    virtual HRESULT SetDeviceMsgSetting(uint64_t din, const plugin::DeviceMsgSettings& settings) = 0;  // 11
    virtual HRESULT FetchDeviceUsers(uint64_t din) = 0;                                                // 12
    virtual HRESULT SetBindlist(uint64_t din, const std::vector<std::wstring>& bind,
                                const std::vector<std::wstring>& unbind, uint32_t productId,
                                const std::wstring& deviceName, BOOL isPublic, const std::wstring& headUrl,
                                const std::wstring& serialNum) = 0;  // 13
};

// The service's results, raised on the host's event source of this id, on the main thread.
struct INEXSettingEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{7029E68D-2FE8-44AB-8FF1-447ABFA9F837}");
    virtual HRESULT OnLightAppSettingInfoChange(BOOL success, uint32_t productId, uint64_t din) = 0;  // 3
    virtual HRESULT OnFetchSettingMsgResult(BOOL success, uint64_t din, const plugin::ErrorRet& error) = 0;
    virtual HRESULT OnSetSettingMsgResult(BOOL success, uint64_t din,
                                          const plugin::DeviceMsgSettings& settings) = 0;
    virtual HRESULT OnFetchBindlistResult(BOOL success, uint64_t din, const plugin::ErrorRet& error) = 0;
    virtual HRESULT OnSetBindlistResult(BOOL success, uint64_t din, const plugin::ErrorRet& error) = 0;  // 7
};

namespace plugin {

template <class Impl>
struct SettingEventsForwarder : INEXSettingEvents {
    using Interface = INEXSettingEvents;
    using Handlers =
        std::tuple<HRESULT(BOOL, uint32_t, uint64_t), HRESULT(BOOL, uint64_t, const ErrorRet&),
                   HRESULT(BOOL, uint64_t, const DeviceMsgSettings&),
                   HRESULT(BOOL, uint64_t, const ErrorRet&), HRESULT(BOOL, uint64_t, const ErrorRet&)>;
    HRESULT OnLightAppSettingInfoChange(BOOL success, uint32_t productId, uint64_t din) override {
        return Self()->template Invoke<0>(success, productId, din);
    }
    HRESULT OnFetchSettingMsgResult(BOOL success, uint64_t din, const ErrorRet& error) override {
        return Self()->template Invoke<1, BOOL, uint64_t, const ErrorRet&>(success, din, error);
    }
    HRESULT OnSetSettingMsgResult(BOOL success, uint64_t din, const DeviceMsgSettings& settings) override {
        return Self()->template Invoke<2, BOOL, uint64_t, const DeviceMsgSettings&>(success, din, settings);
    }
    HRESULT OnFetchBindlistResult(BOOL success, uint64_t din, const ErrorRet& error) override {
        return Self()->template Invoke<3, BOOL, uint64_t, const ErrorRet&>(success, din, error);
    }
    HRESULT OnSetBindlistResult(BOOL success, uint64_t din, const ErrorRet& error) override {
        return Self()->template Invoke<4, BOOL, uint64_t, const ErrorRet&>(success, din, error);
    }

private:
    Impl* Self() { return static_cast<Impl*>(this); }
};

}  // namespace plugin
