/*
 * Moves operations over to "Main", checks the login state there and hands the work to the login,
 * device or message objects. m_dwState is written only on "Main", so a check followed by a change
 * cannot interleave with another, while other threads may still read it. Guarded operations stop
 * when there is neither a tiny id nor a running login: they start a login, report code 5 and are
 * not repeated once it succeeds. Sends build their head on the stack and call the callback
 * themselves when the message centre refuses.
 */
#include "core/im_engine.h"

#include "core/devices/device_mgr.h"
#include "core/hub.h"
#include "core/im_notify.h"
#include "core/messaging/dp_structuring_msg.h"
#include "core/messaging/msg_center.h"
#include "core/session/app_info.h"
#include "core/session/login.h"
#include "core/session/sdk_identity.h"
#include "core/smallfile/mini_file_trans_impl.h"
#include "core/transport/cs_processor.h"
#include "platform/base/log.h"
#include "platform/base/proxy.h"

namespace {

constexpr const char* kTag = "smartdevice.engine";
// The result code given to callbacks and to the notification interface when an operation is
// refused for want of a login.
constexpr uint32_t kNotLoggedIn = 5;
constexpr uint32_t kClientType = 5;
constexpr uint8_t kStopReconnect = 8;
constexpr uint32_t kTextMsgPropertyId = 10000;

// Device operation codes of OnDeviceOperationRst.
constexpr uint32_t kOpSetRemark = 4;
constexpr uint32_t kOpFetchProductInfo = 5;
constexpr uint32_t kOpUnBind = 7;
constexpr uint32_t kOpFetchDeviceList = 10;
constexpr uint32_t kOpQueryDeviceStatus = 11;

// Fills the part of the head that the three sends share; each caller then adds its own words. The
// head points into the buffer of `body` and does not own it, so `body` must stay alive for as long
// as the head is used.
DEVMSG::tagMsgHead MakeHead(uint64_t din, uint32_t subType, const tag_bi_buf& body, uint32_t cmdWord,
                            uint32_t userWord) {
    DEVMSG::tagMsgHead head;
    // Read at the moment of sending: without a tiny id the head carries 0 as its sender, also when
    // it is handed back with a refusal.
    head.dwFromUin = GetTinyId();
    head.dwToUin = din;
    head.dwSubType = subType;
    head.pBody = body.IsEmpty() ? nullptr : body.GetBuffer();
    head.dwBodyLen = static_cast<uint32_t>(body.GetSize());
    head.dwCmdWord = cmdWord;
    head.dwUserWord = userWord;
    return head;
}

// A send the message centre would not take (such as one to device 0) still gets its one outcome.
void LogNotStarted(const char* operation, uint64_t din) {
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "CIMEngine::%s to[%llu]: the send could not start", operation,
             static_cast<unsigned long long>(din));
}

}  // namespace

bool CIMEngine::Login() {
    // The pattern used throughout: off "Main" the method queues a call to itself and returns. The
    // true a caller then gets means that the call was queued, and the real answer of the later run
    // does not come back to it.
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::Login>("Login", this);
    return LoginAs({});
}

bool CIMEngine::LoginAs(std::function<void(tag_st_app_info&)> identity) {
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::LoginAs>("Login", this, std::move(identity));
    // This has to be tested on "Main". Two threads that call Login at the same time both get true,
    // but their calls run one after the other, and the second finds kStateLoggingIn and stops
    // here.
    if (m_dwState == kStateLoggingIn) {
        // The running login's answer belongs to the identity it was sent for: leave it alone.
        vxsyslog(VXLOG_INFO, kTag, __LINE__,
                 "Call Login(imengine,clogin),sdk is logining, ignore login this time");
        return true;
    }
    // The identity is rewritten before the login starts, so the request is made with the new
    // record. An empty function, as Login passes, keeps the record as it is.
    if (identity) {
        GetIndepAppInfo()->ModifyAppInfo(
            [&identity](tag_st_app_info& info) {
                identity(info);
                return true;
            },
            false);
    }
    // Set before the request goes out, so that a result reported while Login() is still running
    // would not be overwritten by this state.
    m_dwState = kStateLoggingIn;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "Call Login(imengine,clogin),login has been optimized2...");
    return GetLogin()->Login();
}

bool CIMEngine::Logout() {
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::Logout>("Logout", this);
    // Going back to idle also lets the next Login through: left at kStateLoggingIn, it would be
    // ignored.
    m_dwState = kStateIdle;
    GetLogin()->Logout();
    return true;
}

bool CIMEngine::ReLogin() {
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::ReLogin>("ReLogin", this);
    // A relogin that cannot start is reported here as OnLogin with code 1 and an empty string,
    // since a caller on another thread has already been answered true. m_dwState is not changed by
    // this method itself.
    if (!GetLogin()->ReLogin()) {
        const vx::strutf16 empty;
        if (IIMNotify* notify = GetAppNotify()) notify->OnLogin(1, &empty);
    }
    return true;
}

bool CIMEngine::OnLoginResult(uint32_t code) {
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::OnLoginResult>("OnLoginResult", this, code);
    // Any code but 0 is a failure and returns the engine to idle, from where Login or a guarded
    // operation can start the next attempt. The previous state is not checked, so a result is
    // accepted even if no login was running.
    if (code != 0) {
        m_dwState = kStateIdle;
        return false;
    }
    m_dwState = kStateLoggedIn;
    // Follows the change of state, so the key is requested only after a successful login.
    GetMiniFileTransIMPL()->FetchAuthKey();
    return true;
}

bool CIMEngine::checkHearBeat() {
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::checkHearBeat>("checkHearBeat", this);
    CBICSProcessor* processor = GetCSProcessor();
    // A running connection is left untouched, which makes repeated checks harmless.
    if (processor->IsRunning()) return true;
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "server connect is broken, start connet and hearbeat");
    // The order matters: the old connection is stopped before a new one starts, and the greeting
    // comes last because it needs a started connection to travel on.
    processor->Stop(kStopReconnect);
    processor->Start();
    GetLogin()->GetHeartBeat()->SayHello();
    return true;
}

bool CIMEngine::SendNFCMsg(uint64_t din, const uint8_t* data, uint32_t len) {
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::SendNFCMsg>("SendNFCMsg", this, din, data, len);
    return false;
}

bool CIMEngine::SendCCMsg(uint64_t din, uint32_t subType, tag_bi_buf body, uint32_t cmdWord,
                          uint32_t userWord, DEVMSG::PfnCCResult callback, uint32_t extFlag,
                          uint32_t routeFlags, uint64_t ddwUserData) {
    if (!IsOnMainTask()) {
        return core::PostToMain<&CIMEngine::SendCCMsg>("SendCCMsg", this, din, subType, body, cmdWord,
                                                       userWord, callback, extFlag, routeFlags, ddwUserData);
    }
    // Built before the guard because a refused send also hands the head to the callback, which can
    // recognise its message by dwUserWord or ddwUserData.
    DEVMSG::tagMsgHead head = MakeHead(din, subType, body, cmdWord, userWord);
    head.dwExtFlag = extFlag;
    head.dwRouteFlags = routeFlags;
    head.ddwUserData = ddwUserData;
    if (!PassLoginGuard("SendCCMsg")) {
        // The callback may be null; the caller then learns of the refusal from the return value
        // alone, and only if it called on "Main".
        if (callback) callback(kNotLoggedIn, nullptr, 0, &head);
        return false;
    }
    // Once the message centre accepts, the callback belongs to it and must not be called here as
    // well, or one send would report twice.
    if (!GetSimpleMsgCenterWraper()->SendSimpleCCMsg(&head, callback)) {
        LogNotStarted("SendCCMsg", din);
        if (callback) callback(kSendNotStarted, nullptr, 0, &head);
        return false;
    }
    return true;
}

bool CIMEngine::SendCSMsg(bi_str_utf8 serviceCmd, uint64_t din, uint32_t msgType, uint32_t subType,
                          tag_bi_buf body, uint32_t cmdWord, uint32_t userWord, uint32_t csWord,
                          PfnCSMsgResult callback) {
    if (!IsOnMainTask()) {
        return core::PostToMain<&CIMEngine::SendCSMsg>("SendCSMsg", this, serviceCmd, din, msgType, subType,
                                                       body, cmdWord, userWord, csWord, callback);
    }
    // Unlike SendCCMsg there is no login guard here: the message goes to the message centre even
    // without a tiny id, and no login is started. A guard added here would change what can be sent
    // before login.
    DEVMSG::tagMsgHead head = MakeHead(din, subType, body, cmdWord, userWord);
    head.dwMsgType = msgType;
    head.dwCSWord = csWord;
    if (!GetSimpleMsgCenterWraper()->SendSimpleCSMsg(serviceCmd, &head, callback)) {
        LogNotStarted("SendCSMsg", din);
        if (callback) callback(kSendNotStarted, nullptr, 0, serviceCmd, &head);
        return false;
    }
    return true;
}

bool CIMEngine::SendCCMsgEx(tag_st_inst_info receiver, uint64_t din, uint32_t subType, tag_bi_buf body,
                            uint32_t cmdWord, uint32_t userWord, DEVMSG::PfnCCResultEx callback,
                            uint32_t extFlag, uint32_t routeFlags, uint64_t ddwUserData) {
    if (!IsOnMainTask()) {
        return core::PostToMain<&CIMEngine::SendCCMsgEx>("SendCCMsgEx", this, receiver, din, subType, body,
                                                         cmdWord, userWord, callback, extFlag, routeFlags,
                                                         ddwUserData);
    }
    DEVMSG::tagMsgHead head = MakeHead(din, subType, body, cmdWord, userWord);
    head.dwExtFlag = extFlag;
    head.dwRouteFlags = routeFlags;
    head.ddwUserData = ddwUserData;
    // `receiver` and `head` both live in this call's frame, so their addresses are valid only
    // until it returns. As with SendCSMsg, no login guard comes first.
    if (!GetSimpleMsgCenterWraper()->SendSimpleCCMsgEx(&receiver, &head, callback)) {
        LogNotStarted("SendCCMsgEx", din);
        if (callback) callback(kSendNotStarted, nullptr, 0, &receiver, &head);
        return false;
    }
    return true;
}

bool CIMEngine::SendTextMsg(uint32_t time, uint64_t din, bi_str_utf8 text, uint64_t sequence,
                            uint32_t* cookie) {
    if (!IsOnMainTask()) {
        // Waits instead of posting because `cookie` points to the caller's variable, which has to
        // be still alive when "Main" fills it.
        return core::SyncOnMain<&CIMEngine::SendTextMsg>("SendTextMsg", this, time, din, text, sequence,
                                                         cookie);
    }
    tag_st_text_msg_dp message;
    message.dwPropertyId = kTextMsgPropertyId;
    // The one time given by the caller serves as both the message time and the appear time.
    message.dwMsgTime = time;
    message.dwAppearTime = time;
    message.strTitle = text;
    DPStructuringMsg::SendTextMsg(din, &message, sequence, cookie);
    return true;
}

bool CIMEngine::Initialize(const std::string& dataFolder) {
    InitializeCore(dataFolder);
    SetClientType(kClientType);
    return true;
}

bool CIMEngine::SaveLoginInfo(std::vector<CRefPtr<tag_st_obj>> list) {
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::SaveLoginInfo>("SaveLoginInfo", this, list);
    // Nothing keeps login information: the list is released unread.
    return true;
}

bool CIMEngine::QueryLoginInfo(uint32_t w1, uint32_t w2) {
    // The arguments are not used and there is nothing to look up. What the call offers is its
    // wait: it returns after the calls posted to "Main" before it have run, so it can serve as a
    // barrier.
    if (!IsOnMainTask()) return core::SyncOnMain<&CIMEngine::QueryLoginInfo>("QueryLoginInfo", this, w1, w2);
    return true;
}

bool CIMEngine::SwtichToBackground() {
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::SwtichToBackground>("SwtichToBackground", this);
    return true;
}

bool CIMEngine::SwitchToForeground() {
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::SwitchToForeground>("SwitchToForeground", this);
    return true;
}

bool CIMEngine::SetProxyInfo(uint32_t type, const std::u16string& host, uint32_t port,
                             const std::u16string& user, const std::u16string& password) {
    // Runs on the caller's thread and keeps nothing in the engine: the settings live in the base
    // library, which takes UTF-8 text and a 16-bit port. `port` must therefore be at most 65535.
    VXSetGlobalProxyInfo(static_cast<int>(type), vx::Utf16ToUtf8(host), static_cast<uint16_t>(port),
                         vx::Utf16ToUtf8(user), vx::Utf16ToUtf8(password));
    return true;
}

bool CIMEngine::GetProxyInfo(uint32_t* type, std::u16string* host, uint32_t* port, std::u16string* user,
                             std::u16string* password) {
    // Locals take the base library's types first, so that each value can be converted and a null
    // output skipped on its own.
    int proxyType = 0;
    uint16_t proxyPort = 0;
    std::string proxyHost, proxyUser, proxyPassword;
    VXGetGlobalProxyInfo(&proxyType, &proxyHost, &proxyPort, &proxyUser, &proxyPassword);
    if (type) *type = static_cast<uint32_t>(proxyType);
    if (host) *host = vx::Utf8ToUtf16(proxyHost);
    if (port) *port = proxyPort;
    if (user) *user = vx::Utf8ToUtf16(proxyUser);
    if (password) *password = vx::Utf8ToUtf16(proxyPassword);
    return true;
}

bool CIMEngine::PassLoginGuard(const char* operation) {
    // A running login is enough to pass, even with tiny id 0. The operation then reaches the
    // manager or message centre, which has to deal with the missing id itself.
    if (GetTinyId() != 0 || m_dwState == kStateLoggingIn) return true;
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "CIMEngine::%s,tinyid is 0,login may be failed,try login again...",
             operation);
    // The guard is called on "Main", so Login runs in place and the state is already
    // kStateLoggingIn when false is returned. With idle state and id 0, a first FetchDeviceList is
    // refused and starts the login; a second one right after it passes the guard.
    Login();
    return false;
}

bool CIMEngine::PassDeviceGuard(const char* operation, uint32_t operationCode) {
    if (PassLoginGuard(operation)) return true;
    // The device is reported as 0 even for operations on a given device, so a listener has to tell
    // refusals apart by the operation code.
    if (IIMNotify* notify = GetAppNotify()) notify->OnDeviceOperationRst(0, operationCode, kNotLoggedIn, 0);
    return false;
}

bool CIMEngine::FetchDeviceList() {
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::FetchDeviceList>("FetchDeviceList", this);
    if (!PassDeviceGuard("FetchDeviceList", kOpFetchDeviceList)) return false;
    return GetDeviceMgr()->FetchDeviceList();
}

bool CIMEngine::UnBind(uint64_t din) {
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::UnBind>("UnBind", this, din);
    if (!PassDeviceGuard("UnBind", kOpUnBind)) return false;
    return GetDeviceMgr()->UnBind(din);
}

bool CIMEngine::SetRemark(uint64_t din, bi_str_utf8 remark) {
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::SetRemark>("SetRemark", this, din, remark);
    if (!PassDeviceGuard("SetRemark", kOpSetRemark)) return false;
    return GetDeviceMgr()->SetRemark(din, remark);
}

bool CIMEngine::QueryDeviceStatus(std::vector<uint64_t> dins) {
    if (!IsOnMainTask())
        return core::PostToMain<&CIMEngine::QueryDeviceStatus>("QueryDeviceStatus", this, dins);
    if (!PassDeviceGuard("QueryDeviceStatus", kOpQueryDeviceStatus)) return false;
    return GetDeviceMgr()->QueryDeviceStatus(dins);
}

bool CIMEngine::QueryIsDeviceHasBeenBinded(uint32_t word, bi_str_utf8 text) {
    if (!IsOnMainTask()) {
        return core::PostToMain<&CIMEngine::QueryIsDeviceHasBeenBinded>("QueryIsDeviceHasBeenBinded", this,
                                                                        word, text);
    }
    // Uses the plain guard because this query has its own notification: the refusal goes out
    // through OnQueryIsDeviceHasBeenBinded with empty values instead of OnDeviceOperationRst.
    if (!PassLoginGuard("QueryIsDeviceHasBeenBinded")) {
        if (IIMNotify* notify = GetAppNotify())
            notify->OnQueryIsDeviceHasBeenBinded({}, kNotLoggedIn, {}, {});
        return false;
    }
    return GetDeviceMgr()->QueryIsDeviceHasBeenBinded(word, text);
}

bool CIMEngine::FetchProductInfo(uint32_t productId) {
    if (!IsOnMainTask())
        return core::PostToMain<&CIMEngine::FetchProductInfo>("FetchProductInfo", this, productId);
    if (!PassDeviceGuard("FetchProductInfo", kOpFetchProductInfo)) return false;
    return GetDeviceMgr()->FetchProductInfo(productId);
}

bool CIMEngine::SetDeviceVasFlag(std::array<uint32_t, 5> words) {
    if (!IsOnMainTask())
        return core::PostToMain<&CIMEngine::SetDeviceVasFlag>("SetDeviceVasFlag", this, words);
    // Passed on without a guard, so being logged out neither starts a login nor sends a report
    // from here.
    return GetDeviceMgr()->SetDeviceVasFlag(words);
}

bool CIMEngine::FetchBinderList(std::array<uint32_t, 6> words) {
    if (!IsOnMainTask()) return core::PostToMain<&CIMEngine::FetchBinderList>("FetchBinderList", this, words);
    // The binder list shares the product fetch's guard text and operation code.
    if (!PassDeviceGuard("FetchProductInfo", kOpFetchProductInfo)) return false;
    return GetDeviceMgr()->FetchBinderList(words);
}

CIMEngine* GetIMEngine() {
    // Initialisation of a local static is thread-safe in C++, so threads racing on the first call
    // still get the same engine. As it is never deleted, calls still queued on "Main" at exit keep
    // a valid target.
    static CIMEngine* engine = new CIMEngine;  // lives until the process ends
    return engine;
}
