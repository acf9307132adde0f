/*
 * Signs the account in over the core's own session and reacts to the server's order to go offline.
 * Login builds a context from the SDK's identity, and Connect installs a new CS processor and
 * sends the login request through it. The reply brings the tickets, which go into the app-info
 * record and to the channel manager before success is reported and the hello timer and network
 * monitor start. m_pPending ties these steps together: a reply or time-out counts only while its
 * request is the pending one, so a newer login can replace an older one at any point.
 */
#include "core/session/login.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/hub.h"
#include "core/im_engine.h"
#include "core/im_notify.h"
#include "core/messaging/message_field_store.h"
#include "core/session/app_info.h"
#include "core/session/net_monitor.h"
#include "core/transport/channel_mgr.h"
#include "core/transport/cs_processor.h"
#include "core/transport/sso_frame.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace {

constexpr const char* kTag = "smartdevice.login";

constexpr uint32_t kAppPid = 1022;
constexpr uint32_t kInstId = 537039972;
constexpr uint16_t kClientType = 11;
constexpr uint16_t kMaxHelloInterval = 30;
constexpr uint16_t kSessionVersion = 3869;
constexpr uint32_t kSessionBuild = 25848;
// Connect cuts a longer address from the settings to this many characters.
constexpr size_t kMaxServerAddress = 50;
constexpr size_t kGuidBytes = 16;

constexpr const char* kQueryHbCmd = "im_status.stat_queryhb";
constexpr const char* kForceOfflineCmd = "im_status.stat_forceoffline";

// Timers of the login.
constexpr uint32_t kTimerHello = 2;
constexpr uint32_t kTimerKickLogout = 3;
constexpr uint32_t kTimerKickStop = 4;
constexpr uint32_t kKickLogoutMs = 1000;
constexpr uint32_t kKickStopMs = 3000;

constexpr uint8_t kStopRelogin = 255;
constexpr uint8_t kStopKicked = 1;

// Whether a login context exists: the regular-time hook asks from any thread.
std::atomic<bool> g_bHasLoginContext{false};

CBIBuffer Text(const char* text) { return CBIBuffer(std::string_view(text)); }

}  // namespace

// Reads the 64-bit tiny id and then a2, d2 and d2Key, each as a 16-bit length followed by that
// many bytes. Tickets of 3, 256 and 16 bytes make a body of 8 + 5 + 258 + 18 = 289 bytes. Bytes
// after that are ignored. When the body is too short the result is false and `out` may be partly
// filled, so the caller must not use it.
bool DecodeLoginTickets(const tag_bi_buf& body, tag_st_login_tickets& out) {
    CBIPack reader(body.GetBuffer(), body.GetSize(), 1);
    if (!reader.GetU64(out.u64TinyId)) return false;
    for (tag_bi_buf* ticket : {&out.bufA2, &out.bufD2, &out.bufD2Key}) {
        uint16_t len = 0;
        if (!reader.GetU16(len) || !reader.GetBuf(len, *ticket)) return false;
    }
    return true;
}

// Packs guid, product id and uin into a binary block and wraps it as field 4 of a protobuf
// message, next to the command in field 1. The values put into the block add up to 4 + 4 + 16 + 4
// + 8 + 32 = 68 bytes. If the message cannot be serialised, the codec is marked failed and nothing
// is added to the pack.
void CLoginCodec::EncodeBody(CBIPack& pack) {
    const tag_pt_login_rq& rq = *Request();
    // The guid slot has a fixed size: a shorter guid is followed by zeros, a longer one is cut to
    // 16 bytes.
    uint8_t guid[kGuidBytes] = {};
    if (!rq.bufGuid.IsEmpty())
        std::memcpy(guid, rq.bufGuid.GetBuffer(), std::min(rq.bufGuid.GetSize(), kGuidBytes));
    const uint8_t zeros[32] = {};
    CBIPack block(1);
    block.PutU32(16);
    block.PutU32(1);
    block.PutBuf(guid, sizeof guid);
    block.PutU32(rq.dwProductId);
    block.PutU64(rq.u64Uin);
    block.PutBuf(zeros, sizeof zeros);

    MessageFieldStore store;
    store.SetUInt32(1, kLoginCmd);
    store.SetUInt32(2, 0);
    store.SetUInt32(3, 0);
    store.SetBytes(4, block.GetBuffer().GetBuffer(), static_cast<uint32_t>(block.GetSize()));
    std::string bytes;
    if (!store.SerializeToString(&bytes, false)) {
        Fail();
        return;
    }
    pack.PutBuf(bytes.data(), bytes.size());
}

// Takes all that is left in the reader as one protobuf message. When it does not parse, only
// bParsed is set, so OnReply_0x61e checks that flag before it looks at command, result or ticket
// body.
void CLoginCodec::DecodeBody(CBIPack& reader, tag_pt_obj*) {
    tag_pt_login_rs& rs = *Reply();
    CBIBuffer bytes;
    reader.GetBuf(reader.Remaining(), bytes);
    MessageFieldStore store;
    rs.bParsed = store.ParseFromArray(bytes.GetBuffer(), static_cast<uint32_t>(bytes.GetSize()));
    if (!rs.bParsed) return;
    rs.dwCmd = store.GetUInt32(1);
    rs.dwResult = store.GetUInt32(3);
    const std::string& body = store.GetBytes(4);
    rs.bufLoginBody.Assign(body.data(), body.size());
}

// Sends a body that was serialised beforehand, as OnServerPushMsg does for its acknowledgement; an
// empty one counts as a failure.
void CPBReplyCodec::EncodeBody(CBIPack& pack) {
    if (Request()->bufPBBody.IsEmpty()) {
        Fail();
        return;
    }
    pack.PutBuf(Request()->bufPBBody);
}

CLogin::CLogin() : CVXTimer(0, GetMainTask()), m_pHeartBeat(std::make_unique<CHeartBeat>()) {
    GetMsgCenter()->RegPushCmdHandler(kQueryHbCmd, this);
    GetMsgCenter()->RegPushCmdHandler(kForceOfflineCmd, this);
}

// Gives 0 until the first Login has made a context. Logout does not clear the flag, so the time
// stays available afterwards.
uint32_t CLogin::GetServerTime() { return g_bHasLoginContext.load() ? vx_time() : 0; }

tag_st_inst_info CLogin::GetClientInstInfo() {
    CLogin* login = GetLogin();
    std::lock_guard lock(login->m_lockInstInfo);
    // An open app id of 0 marks the record as not filled, which is also its state after Logout.
    // While the app-info record has no open app id, it is filled again on each call. FillInstInfo
    // takes the app-info lock inside this one, so code that holds the app-info lock must not call
    // in here.
    if (login->m_stInstInfo.dwOpenAppId == 0) login->FillInstInfo();
    return login->m_stInstInfo;
}

// The caller holds m_lockInstInfo.
void CLogin::FillInstInfo() {
    const tag_st_app_info info = GetIndepAppInfo()->GetAppInfo();
    m_stInstInfo.dwAppPid = kAppPid;
    m_stInstInfo.dwInstId = kInstId;
    m_stInstInfo.dwPlatform = 0;
    m_stInstInfo.dwOpenAppId = info.dwOpenAppId;
    m_stInstInfo.dwProductId = info.dwProductId;
    m_stInstInfo.dwSSOBid = kInstId;
    m_stInstInfo.bufGuid = info.bufGuid;
}

bool CLogin::Login() {
    CheckOnMainTask("CLogin::Login");
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "[CLogin::Login] <<<<Start>>>> Call Login");
    m_pPending = {};  // whatever the old processor still reports belongs to an abandoned login
    auto context = std::make_unique<tag_st_login_context>();
    tag_st_account_info account;
    GetSdkIdentity()->GetAccountInfo(account);
    GetSdkIdentity()->GetHardwareInfo(context->stHardwareInfo);
    context->u64Din = account.u64Din;
    context->bufSessionKey = account.bufSessionKey;
    context->bufAccountToken = account.bufAccountToken;
    m_pContext = std::move(context);
    g_bHasLoginContext = true;
    {
        // Filled again even if it was filled before, because the app-info record may have changed
        // since.
        std::lock_guard lock(m_lockInstInfo);
        FillInstInfo();
    }
    GetCSProcessor()->Stop(kStopRelogin);
    // CHeartBeat::SayHello sends this value in the hello.
    m_pContext->wClientType = kClientType;
    Connect();
    // True only says that the login was started. If sending fails, Login_Kelp_0x61e has already
    // reported that through Report.
    return true;
}

// Signs in again with the context an earlier Login left, without asking for the identity anew or
// refilling the instance info. It therefore needs a context that holds an account token; otherwise
// it returns false and leaves the running processor alone.
bool CLogin::ReLogin() {
    CheckOnMainTask("CLogin::ReLogin");
    if (!m_pContext || m_pContext->bufAccountToken.IsEmpty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CLogin::ReLogin] AutoLogin,but not call login before");
        return false;
    }
    m_pPending = {};
    GetCSProcessor()->Stop(kStopRelogin);
    Connect();
    return true;
}

// Resets the instance info and nothing else: context, tickets and connection stay. The next
// GetClientInstInfo fills the record again.
void CLogin::Logout() {
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "[CLogin::Logout] instance info reset");
    std::lock_guard lock(m_lockInstInfo);
    m_stInstInfo = tag_st_inst_info();  // every field 0 but dwAppPid
}

// Needs m_pContext, which both callers make sure of. They have also stopped the previous processor
// before this one is set up and installed.
bool CLogin::Connect() {
    m_pContext->dwLoginState = 0;
    std::string address = vx::Settings::Instance().GetString("server.address", "127.0.0.1");
    // The smaller of the two lengths is used, so a short address is not padded with NUL
    // characters.
    address.resize(std::min(address.size(), kMaxServerAddress));
    const auto port = static_cast<uint16_t>(vx::Settings::Instance().GetInt("server.port", 14000));
    const CBIBuffer initialKey = GetSSOInitialKey();

    auto* processor = new CBICSProcessor(1);  // owned by the hub once installed
    processor->SetServerAddr(address, port);
    processor->SetSessionKey(m_pContext->u64Din, kSessionVersion, kSessionBuild, m_pContext->bufSessionKey);
    processor->Start();
    processor->SetLoginSig({}, Text("Cookie"), GetIndepAppInfo()->GetAppInfo().bufClientId, Text("KSID"),
                           Text("::D1.0"));
    processor->SetSSOKeys({}, initialKey, {});
    SetCSProcessor(processor);
    // The same processor is used to send the login request, and OnTimeOut later asks it whether it
    // still runs.
    m_pProcessor = processor;
    // The session starts with the initial key and no tickets; OnReply_0x61e replaces these with
    // what the server issues.
    GetChannelMgr()->SetSSOInfo({}, initialKey, {});
    // The TCP session signs in with the same request: without it no login would ever end there, and
    // the hello and the network monitor, which a successful login starts, would never run.
    return Login_Kelp_0x61e();
}

bool CLogin::Login_Kelp_0x61e() {
    if (!m_pProcessor) return false;
    const tag_st_app_info info = GetIndepAppInfo()->GetAppInfo();
    CRefPtr<tag_pt_login_rq> request(new tag_pt_login_rq, false);
    request->wCmd = kLoginCmd;
    request->strServiceCmd = kLoginServiceCmd;
    request->bufGuid = info.bufGuid;
    request->dwProductId = info.dwProductId;
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "[CLogin::Login_Kelp_0x61e] uin[%llu]",
             static_cast<unsigned long long>(info.u64Uin));
    // The uin travels with the request, so that the reply can be matched to the account it was
    // asked for even if the record changes in between.
    request->u64Uin = info.u64Uin;
    // Set before sending, so that an answer or time-out arriving during SendData is already
    // recognised as belonging to this login.
    m_pPending = request;
    if (!m_pProcessor->SendData(request.get(), &m_loginCodec, this)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CLogin::Login_Kelp_0x61e] SendData failed");
        Report(kResultSendFailed);
        return false;
    }
    return true;
}

void CLogin::Report(uint32_t code) {
    // Cleared before anyone is told. If the app starts a new login from its callback, clearing
    // afterwards would wipe out that login's pending request.
    m_pPending = {};
    NotifyLoginResult(code, {});
}

void CLogin::NotifyLoginResult(uint32_t code, const vx::strutf16& text) {
    if (IIMNotify* notify = GetAppNotify()) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "[CLogin::NotifyLoginResult] Call NotifyLoginResult eCode[%d]",
                 static_cast<int>(code));
        // The app's sink is optional and is called first; the engine gets the result in either
        // case.
        notify->OnLogin(code, &text);
    }
    GetIMEngine()->OnLoginResult(code);
}

void CLogin::OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) {
    CheckOnMainTask("CLogin::OnReply");
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "[CLogin::OnReply] !!!! YES !!!!");
    // Checked before anything else, so a late reply to a replaced login can neither report a
    // result nor store tickets.
    if (!IsPending(request)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "[CLogin::OnReply] reply of an abandoned login dropped");
        return;
    }
    auto* rs = dynamic_cast<tag_pt_cs_rs*>(reply);
    if (rs && rs->wCmd != kLoginCmd) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CLogin::OnReply] unkown CSCMD[%d]", rs->wCmd);
        Report(kResultSendFailed);
        return;
    }
    // A reply that cannot be used ends the login as a failed send, so the next Login may start.
    if (!OnReply_0x61e(request, dynamic_cast<tag_pt_login_rs*>(reply))) Report(kResultSendFailed);
}

// False means that the reply was unusable and nothing has been reported yet, which OnReply then
// does. True means that the result, good or bad, has already been reported.
bool CLogin::OnReply_0x61e(tag_pt_cs_rq* request, tag_pt_login_rs* reply) {
    if (!request || !reply) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CLogin::OnReply_0x61e] no request or reply record");
        return false;
    }
    if (!reply->bParsed) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CLogin::OnReply_0x61e] decode failed: no protobuf message");
        return false;
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "[CLogin::OnReply_0x61e] CLogin::OnReply,dwCmd:%x, dwResult:%d\n",
             reply->dwCmd, static_cast<int>(reply->dwResult));
    if (reply->dwResult != 0) {
        // The server's own result code goes to the app unchanged. Returning true keeps OnReply
        // from reporting a second result.
        Report(reply->dwResult);
        return true;
    }
    tag_st_login_tickets tickets;
    if (!DecodeLoginTickets(reply->bufLoginBody, tickets)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CLogin::OnReply_0x61e] decode failed");
        return false;
    }
    // The tickets are the account's the request was sent for, and go into that account's record
    // and store only.
    const uint64_t account = static_cast<const tag_pt_login_rq*>(request)->u64Uin;
    const bool stored = GetIndepAppInfo()->ModifyAppInfo(
        [&](tag_st_app_info& info) {
            // The account may have been switched while the request was under way. If the request
            // was for 42 and the record now belongs to 43, nothing is changed, and the login ends
            // as a failed send.
            if (info.u64Uin != account) return false;
            info.u64TinyId = tickets.u64TinyId;
            info.bufA2 = tickets.bufA2;
            info.bufD2 = tickets.bufD2;
            info.bufD2Key = tickets.bufD2Key;
            return true;
        },
        true);
    // This is about whether the change was kept, not whether it was saved: if writing to the store
    // fails, ModifyAppInfo logs it and the login still succeeds with the tickets in memory.
    if (!stored) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "[CLogin::OnReply_0x61e] answer for uin[%llu] but the record is another account's, dropped",
                 static_cast<unsigned long long>(account));
        return false;
    }
    vxsyslog(VXLOG_WARNING, kTag, __LINE__,
             "[CLogin::OnReply_0x61e] login success(0x61e),login has been optimized,tinyopenid is:%llu",
             static_cast<unsigned long long>(tickets.u64TinyId));
    GetChannelMgr()->SetSSOInfo(tickets.bufD2, tickets.bufD2Key, tickets.bufA2);
    // Success does not go through Report, so the pending request is cleared here, again before the
    // app's callback can start another login.
    m_pPending = {};
    Step4_LoginOK();
    return true;
}

void CLogin::Step4_LoginOK() {
    m_pContext->dwLoginState = 3;
    if (GetChannelMgr()->IsSSO()) {
        m_bHelloStarted = 1;
        // The interval is only lowered: 60 s becomes 30 s, while 10 s stays.
        m_pContext->m_wHelloInterval = std::min(m_pContext->m_wHelloInterval, kMaxHelloInterval);
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "[CLogin::Step4_LoginOK] Start Hello Timer m_wHelloInterval[%u]",
                 m_pContext->m_wHelloInterval);
        // Fires once, for the first hello. After that the heartbeat times its hellos itself.
        SetTimer(m_pContext->m_wHelloInterval * 1000u, kTimerHello, 1);
    }
    NotifyLoginResult(kResultOK, {});
    // Posted rather than called, so the network monitor starts from a later main task step, after
    // the work on this reply has returned.
    core::PostToMain<&CLogin::Step5_LoginOK>("Step5_LoginOK", this);
}

void CLogin::Step5_LoginOK() { StartNetMonitor(); }

void CLogin::OnTimeOut(tag_pt_cs_rq* request) {
    CheckOnMainTask("CLogin::OnTimeOut");
    // Only time-outs of the login command are handled here; a missing request is logged as command
    // 0.
    if (!request || request->wCmd != kLoginCmd) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "[CLogin::OnTimeOut] !!! unkown csCmd[%d]",
                 request ? request->wCmd : 0);
        return;
    }
    if (!IsPending(request)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "[CLogin::OnTimeOut] time-out of an abandoned login dropped");
        return;
    }
    // Over the device-net channel "connected" means the processor runs: it does from Start until
    // it is stopped.
    if (!m_pProcessor || !m_pProcessor->IsRunning()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CLogin::OnTimeOut] !!!! Login Cnn Fail");
        Report(kResultSendFailed);
    } else {
        // The processor still runs, so only the answer is missing, and the app gets the time-out
        // code instead of the failed-send one.
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CLogin::OnTimeOut] !!!! Login Cmd Time Out");
        Report(kResultTimeOut);
    }
}

void CLogin::OnServerPushMsg(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                             CBICmdCodec** replyCodec) {
    // A std::string must not be built from a null pointer, so a missing command becomes an empty
    // one and ends in the unknown branch.
    const std::string cmd = serviceCmd ? serviceCmd : "";
    if (cmd == kQueryHbCmd) return;
    if (cmd != kForceOfflineCmd) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CLogin::OnServerPushMsg] unkown %s", cmd.c_str());
        return;
    }
    // Without a place for the acknowledgement the push is ignored altogether, and the kick timers
    // are not started.
    if (!push || !replyRequest || !replyCodec) return;
    MessageFieldStore body;
    if (!body.ParseFromArray(push->bufPushBody.GetBuffer(),
                             static_cast<uint32_t>(push->bufPushBody.GetSize()))) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CLogin::OnServerPushMsg] %s body does not parse, dropped",
                 cmd.c_str());
        return;
    }
    const uint32_t a = body.GetUInt32(1);
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "[CLogin::OnServerPushMsg] forced offline a[%u]", a);
    MessageFieldStore ack;
    // The value from field 1 of the push is sent back in the same field of the acknowledgement.
    ack.SetUInt32(1, a);
    ack.SetUInt32(2, 0);
    std::string bytes;
    ack.SerializeToString(&bytes, false);
    auto* request = new tag_pt_cs_rq;  // its one reference goes to the caller
    request->strServiceCmd = kForceOfflineCmd;
    request->cTryCount = 3;
    request->bufPBBody.Assign(bytes.data(), bytes.size());
    *replyRequest = request;
    *replyCodec = &m_pbCodec;
    // Going offline is put off, so the acknowledgement can still leave on the running processor.
    // Logout follows after 1 s, and the processor stops another 3 s later, about 4 s after the
    // push.
    SetTimer(kKickLogoutMs, kTimerKickLogout, 1);
}

void CLogin::OnTimer(uint32_t id) {
    CheckOnMainTask("CLogin::OnTimer");
    switch (id) {
        case kTimerHello:
            vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "[CLogin::OnTimer] to SendHello");
            m_pHeartBeat->SayHello();
            break;
        case kTimerKickLogout:
            Logout();
            SetTimer(kKickStopMs, kTimerKickStop, 1);
            break;
        case kTimerKickStop:
            vxsyslog(VXLOG_INFO, kTag, __LINE__, "[CLogin::OnTimer] OnServerPush_Kickout Stop CSProcess");
            // Done before the stop: a retry timer left in the heartbeat could otherwise fire later
            // and start the processor again.
            m_pHeartBeat->KillTimers();
            GetCSProcessor()->Stop(kStopKicked);
            break;
        default:
            break;
    }
}

CLogin* GetLogin() {
    // The first call builds the object and thereby registers its two push handlers, so no
    // forced-offline push reaches it before someone has called this.
    static CLogin* login = new CLogin;  // lives until the process ends
    return login;
}
