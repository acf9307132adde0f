// The engine: the core's façade through which the flat API and the managers start the login,
// operate on devices and send messages. Every operation but Initialize, the proxy pair and the
// reserved slots runs on "Main": called there it works at once, called elsewhere it posts itself
// and answers true (QueryLoginInfo and SendTextMsg wait for "Main" instead). Results leave through
// the notification interface. One per process (`GetIMEngine`).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/async_method.h"
#include "core/messaging/dev_msg.h"
#include "core/messaging/simple_msg_center_wraper.h"
#include "core/session/app_info.h"
#include "core/session/inst_info.h"
#include "platform/base/async_call.h"
#include "platform/base/buffer.h"
#include "platform/base/refcount.h"

class IIMEngine {
public:
    virtual ~IIMEngine() = default;
    virtual bool Login() = 0;
    virtual bool Logout() = 0;
    virtual bool ReLogin() = 0;
    virtual bool OnLoginResult(uint32_t code) = 0;
    virtual bool checkHearBeat() = 0;
    virtual bool Reserved6(uint32_t w1, uint32_t w2, uint32_t w3) = 0;
    virtual bool Reserved7(uint32_t w1) = 0;
    virtual void Reserved8() = 0;
    virtual void Reserved9() = 0;
    virtual bool SendNFCMsg(uint64_t din, const uint8_t* data, uint32_t len) = 0;
    // The head words: dwCmdWord and dwUserWord, then dwExtFlag and dwRouteFlags; `ddwUserData`
    // comes back with the result. Each of the three sends reports one result to its callback: a
    // send the message centre does not take (no receiver) reports 0x20001 at once and answers false.
    virtual bool SendCCMsg(uint64_t din, uint32_t subType, tag_bi_buf body, uint32_t cmdWord,
                           uint32_t userWord, DEVMSG::PfnCCResult callback, uint32_t extFlag,
                           uint32_t routeFlags, uint64_t ddwUserData) = 0;
    virtual bool SendCSMsg(bi_str_utf8 serviceCmd, uint64_t din, uint32_t msgType, uint32_t subType,
                           tag_bi_buf body, uint32_t cmdWord, uint32_t userWord, uint32_t csWord,
                           PfnCSMsgResult callback) = 0;
    virtual bool SendCCMsgEx(tag_st_inst_info receiver, uint64_t din, uint32_t subType, tag_bi_buf body,
                             uint32_t cmdWord, uint32_t userWord, DEVMSG::PfnCCResultEx callback,
                             uint32_t extFlag, uint32_t routeFlags, uint64_t ddwUserData) = 0;
    // The text goes to the device as a data point; `cookie` (may be null) receives its cookie.
    virtual bool SendTextMsg(uint32_t time, uint64_t din, bi_str_utf8 text, uint64_t sequence,
                             uint32_t* cookie) = 0;
    virtual bool Initialize(const std::string& dataFolder) = 0;
    virtual bool SaveLoginInfo(std::vector<CRefPtr<tag_st_obj>> list) = 0;
    virtual bool QueryLoginInfo(uint32_t w1, uint32_t w2) = 0;
    virtual bool SwtichToBackground() = 0;
    virtual bool SwitchToForeground() = 0;
    virtual bool SetProxyInfo(uint32_t type, const std::u16string& host, uint32_t port,
                              const std::u16string& user, const std::u16string& password) = 0;
    // Any output may be null.
    virtual bool GetProxyInfo(uint32_t* type, std::u16string* host, uint32_t* port, std::u16string* user,
                              std::u16string* password) = 0;
    virtual bool FetchDeviceList() = 0;
    virtual bool UnBind(uint64_t din) = 0;
    virtual bool SetRemark(uint64_t din, bi_str_utf8 remark) = 0;
    virtual bool QueryDeviceStatus(std::vector<uint64_t> dins) = 0;
    virtual bool QueryIsDeviceHasBeenBinded(uint32_t word, bi_str_utf8 text) = 0;
    virtual bool FetchProductInfo(uint32_t productId) = 0;
    virtual bool Reserved28(const std::array<uint32_t, 10>& words, bi_str_utf8 text, tag_bi_buf buf1,
                            tag_bi_buf buf2) = 0;
    virtual bool Reserved29(uint32_t w1) = 0;
    virtual bool SetDeviceVasFlag(std::array<uint32_t, 5> words) = 0;
    virtual bool FetchBinderList(std::array<uint32_t, 6> words) = 0;
};

class CIMEngine : public IIMEngine, public CAsynCall {
public:
    // Login states.
    enum : uint32_t { kStateIdle = 1, kStateLoggingIn = 2, kStateLoggedIn = 3 };

    bool Login() override;
    bool Logout() override;
    bool ReLogin() override;
    bool OnLoginResult(uint32_t code) override;
    bool checkHearBeat() override;
    bool Reserved6(uint32_t, uint32_t, uint32_t) override { return true; }
    bool Reserved7(uint32_t) override { return true; }
    void Reserved8() override {}
    void Reserved9() override {}
    bool SendNFCMsg(uint64_t din, const uint8_t* data, uint32_t len) override;
    bool SendCCMsg(uint64_t din, uint32_t subType, tag_bi_buf body, uint32_t cmdWord, uint32_t userWord,
                   DEVMSG::PfnCCResult callback, uint32_t extFlag, uint32_t routeFlags,
                   uint64_t ddwUserData) override;
    bool SendCSMsg(bi_str_utf8 serviceCmd, uint64_t din, uint32_t msgType, uint32_t subType, tag_bi_buf body,
                   uint32_t cmdWord, uint32_t userWord, uint32_t csWord, PfnCSMsgResult callback) override;
    bool SendCCMsgEx(tag_st_inst_info receiver, uint64_t din, uint32_t subType, tag_bi_buf body,
                     uint32_t cmdWord, uint32_t userWord, DEVMSG::PfnCCResultEx callback, uint32_t extFlag,
                     uint32_t routeFlags, uint64_t ddwUserData) override;
    bool SendTextMsg(uint32_t time, uint64_t din, bi_str_utf8 text, uint64_t sequence,
                     uint32_t* cookie) override;
    bool Initialize(const std::string& dataFolder) override;
    bool SaveLoginInfo(std::vector<CRefPtr<tag_st_obj>> list) override;
    bool QueryLoginInfo(uint32_t w1, uint32_t w2) override;
    bool SwtichToBackground() override;
    bool SwitchToForeground() override;
    bool SetProxyInfo(uint32_t type, const std::u16string& host, uint32_t port, const std::u16string& user,
                      const std::u16string& password) override;
    bool GetProxyInfo(uint32_t* type, std::u16string* host, uint32_t* port, std::u16string* user,
                      std::u16string* password) override;
    bool FetchDeviceList() override;
    bool UnBind(uint64_t din) override;
    bool SetRemark(uint64_t din, bi_str_utf8 remark) override;
    bool QueryDeviceStatus(std::vector<uint64_t> dins) override;
    bool QueryIsDeviceHasBeenBinded(uint32_t word, bi_str_utf8 text) override;
    bool FetchProductInfo(uint32_t productId) override;
    bool Reserved28(const std::array<uint32_t, 10>&, bi_str_utf8, tag_bi_buf, tag_bi_buf) override {
        return false;
    }
    bool Reserved29(uint32_t) override { return true; }
    bool SetDeviceVasFlag(std::array<uint32_t, 5> words) override;
    bool FetchBinderList(std::array<uint32_t, 6> words) override;

    // The flat API's login of an account. On "Main" (posted from elsewhere; true): while a login
    // runs it is refused as Login is, and the identity stays as it is; otherwise `identity`
    // rewrites the app-info record under its lock and the login starts.
    bool LoginAs(std::function<void(tag_st_app_info&)> identity);

    // The login state, readable on any thread.
    uint32_t GetState() const { return m_dwState.load(); }

private:
    // True when the operation may go on: a tiny id exists or a login is under way. Otherwise logs
    // "<operation>,tinyid is 0,..." and starts a login; the caller reports the failure.
    bool PassLoginGuard(const char* operation);
    // The guard with the device operations' report: OnDeviceOperationRst(0, operation code, 5, 0).
    bool PassDeviceGuard(const char* operation, uint32_t operationCode);

    std::atomic<uint32_t> m_dwState{kStateIdle};
};

// Created on first use, never destroyed.
CIMEngine* GetIMEngine();

using tag_ac_CIMEngineLogin = tag_ac_method<&CIMEngine::Login>;
using tag_ac_CIMEngineLoginAs = tag_ac_method<&CIMEngine::LoginAs>;
using tag_ac_CIMEngineLogout = tag_ac_method<&CIMEngine::Logout>;
using tag_ac_CIMEngineReLogin = tag_ac_method<&CIMEngine::ReLogin>;
using tag_ac_CIMEngineOnLoginResult = tag_ac_method<&CIMEngine::OnLoginResult>;
using tag_ac_CIMEnginecheckHearBeat = tag_ac_method<&CIMEngine::checkHearBeat>;
using tag_ac_CIMEngineSendNFCMsg = tag_ac_method<&CIMEngine::SendNFCMsg>;
using tag_ac_CIMEngineSendCCMsg = tag_ac_method<&CIMEngine::SendCCMsg>;
using tag_ac_CIMEngineSendCSMsg = tag_ac_method<&CIMEngine::SendCSMsg>;
using tag_ac_CIMEngineSendCCMsgEx = tag_ac_method<&CIMEngine::SendCCMsgEx>;
using tag_ac_CIMEngineSendTextMsg = tag_ac_method<&CIMEngine::SendTextMsg>;
using tag_ac_CIMEngineSaveLoginInfo = tag_ac_method<&CIMEngine::SaveLoginInfo>;
using tag_ac_CIMEngineQueryLoginInfo = tag_ac_method<&CIMEngine::QueryLoginInfo>;
using tag_ac_CIMEngineSwtichToBackground = tag_ac_method<&CIMEngine::SwtichToBackground>;
using tag_ac_CIMEngineSwitchToForeground = tag_ac_method<&CIMEngine::SwitchToForeground>;
using tag_ac_CIMEngineFetchDeviceList = tag_ac_method<&CIMEngine::FetchDeviceList>;
using tag_ac_CIMEngineUnBind = tag_ac_method<&CIMEngine::UnBind>;
using tag_ac_CIMEngineSetRemark = tag_ac_method<&CIMEngine::SetRemark>;
using tag_ac_CIMEngineQueryDeviceStatus = tag_ac_method<&CIMEngine::QueryDeviceStatus>;
using tag_ac_CIMEngineQueryIsDeviceHasBeenBinded = tag_ac_method<&CIMEngine::QueryIsDeviceHasBeenBinded>;
using tag_ac_CIMEngineFetchProductInfo = tag_ac_method<&CIMEngine::FetchProductInfo>;
using tag_ac_CIMEngineSetDeviceVasFlag = tag_ac_method<&CIMEngine::SetDeviceVasFlag>;
using tag_ac_CIMEngineFetchBinderList = tag_ac_method<&CIMEngine::FetchBinderList>;
