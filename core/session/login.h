// The login: signs the app in for the account with the data service's command 0x61e, over a new CS
// processor for the default server; stores the tiny id and the tickets of the reply, hands them to
// the SSO framing and reports the outcome (`IIMNotify::OnLogin`, then the engine). It also answers
// the server's forced-offline push (acknowledge, log out after 1 s, stop the processor 3 s later)
// and keeps the instance-info record of every message head. Everything runs on "Main", except the
// two static queries, which any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/async_method.h"
#include "core/session/heartbeat.h"
#include "core/session/inst_info.h"
#include "core/messaging/msg_center.h"
#include "core/session/sdk_identity.h"
#include "core/transport/cmd_codec.h"
#include "core/transport/cs_records.h"
#include "core/transport/cs_sender.h"
#include "platform/base/async_call.h"
#include "platform/base/buffer.h"
#include "platform/base/timer.h"

class CBICSProcessor;

inline constexpr uint16_t kLoginCmd = 0x61e;
inline constexpr const char* kLoginServiceCmd = "KelpSvc_device.0x61e";

// The 0x61e request: what its login block carries besides constants.
struct tag_pt_login_rq : public tag_pt_cs_rq {
    tag_bi_buf bufGuid;  // its first 16 bytes, zero-padded when shorter
    uint32_t dwProductId = 0;
    uint64_t u64Uin = 0;
};

// The 0x61e reply as the codec read it.
struct tag_pt_login_rs : public tag_pt_cs_rs {
    bool bParsed = false;  // the body was a protobuf message
    uint32_t dwCmd = 0;
    uint32_t dwResult = 0;
    tag_bi_buf bufLoginBody;  // the tickets of a successful reply
};

// What a successful reply's body carries.
struct tag_st_login_tickets {
    uint64_t u64TinyId = 0;
    tag_bi_buf bufA2;
    tag_bi_buf bufD2;
    tag_bi_buf bufD2Key;
};

// Reads the body: a big-endian u64 tiny id, then a2, d2 and d2Key, each a big-endian u16 length and
// that many bytes. False when any of them runs past the end.
bool DecodeLoginTickets(const tag_bi_buf& body, tag_st_login_tickets& out);

// The 0x61e command codec. The request body is the protobuf message {1: 0x61e, 2: 0, 3: 0, 4: the
// login block}; the reply's protobuf fields 1, 3 and 4 are read, and a reply that is no protobuf
// message still decodes (with `bParsed` clear) so the login can report it.
class CLoginCodec : public CBICmdCodecBase<tag_pt_login_rq, tag_pt_login_rs> {
protected:
    void EncodeBody(CBIPack& pack) override;
    void DecodeBody(CBIPack& reader, tag_pt_obj* request) override;
};

// Encodes a push acknowledgement: the request's ready protobuf body, unchanged.
class CPBReplyCodec : public CBICmdCodecBase<tag_pt_cs_rq, tag_pt_cs_rs> {
protected:
    void EncodeBody(CBIPack& pack) override;
    void DecodeBody(CBIPack&, tag_pt_obj*) override { Fail(); }
};

// The state of one login, made anew by every Login.
struct tag_st_login_context {
    uint64_t u64Din = 0;         // the codec identity of the new processor
    tag_bi_buf bufSessionKey;    // empty: the codec has no session key
    tag_bi_buf bufAccountToken;  // ReLogin needs it
    tag_st_hardware_info stHardwareInfo;
    uint16_t wClientType = 0;
    uint16_t m_wHelloInterval = 0;  // seconds, at most 30
    uint32_t dwLoginState = 0;      // 0 connecting, 3 logged in
};

class CLogin : public CAsynCall, public CBICSSenderSink, public CVXTimer, public IServerPushMsgSink {
public:
    // Results of the login's own making; any other is the service's.
    enum : uint32_t { kResultOK = 0, kResultSendFailed = 2, kResultTimeOut = 3 };

    // Registers for the pushes "im_status.stat_queryhb" and "im_status.stat_forceoffline".
    CLogin();

    // Starts a new login; true once started.
    bool Login();
    // Connects again with the current context; false without a context holding an account token.
    bool ReLogin();
    // Resets the instance-info record; neither disconnects nor stops a timer.
    void Logout();

    // 0 while no login context exists, else the current time. Any thread.
    static uint32_t GetServerTime();
    // The signed-in client's instance-info record, carried in message heads; filled from the
    // app-info record while its open app id is 0. Any thread.
    static tag_st_inst_info GetClientInstInfo();

    // `IIMNotify::OnLogin` (when a notification object exists), then the engine's OnLoginResult.
    void NotifyLoginResult(uint32_t code, const vx::strutf16& text);

    void OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) override;
    void OnTimeOut(tag_pt_cs_rq* request) override;
    void OnServerPushMsg(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                         CBICmdCodec** replyCodec) override;
    void OnTimer(uint32_t id) override;

    // Posted after every successful login: starts the network monitor.
    void Step5_LoginOK();

    CHeartBeat* GetHeartBeat() { return m_pHeartBeat.get(); }
    // Null before the first Login.
    const tag_st_login_context* GetLoginContext() const { return m_pContext.get(); }

private:
    // Fills the instance-info record from the app-info record; the caller holds the lock.
    void FillInstInfo();
    bool Connect();
    bool Login_Kelp_0x61e();
    // False when the reply cannot be used (no records, undecodable body).
    bool OnReply_0x61e(tag_pt_cs_rq* request, tag_pt_login_rs* reply);
    void Step4_LoginOK();
    // Whether `request` is the login request in flight; the others (stopped with an older
    // processor) are stale and reported no more.
    bool IsPending(const tag_pt_cs_rq* request) const { return request && request == m_pPending.get(); }
    void Report(uint32_t code);

    mutable std::mutex m_lockInstInfo;
    tag_st_inst_info m_stInstInfo;
    std::unique_ptr<tag_st_login_context> m_pContext;
    CBICSProcessor* m_pProcessor = nullptr;  // the process-wide processor that the last connect made
    CRefPtr<tag_pt_login_rq> m_pPending;
    uint8_t m_bHelloStarted = 0;
    std::unique_ptr<CHeartBeat> m_pHeartBeat;
    CLoginCodec m_loginCodec;  // kept by the processor's table while a request is in flight
    CPBReplyCodec m_pbCodec;   // encodes the forced-offline acknowledgement
};

// Created on first use (on "Main"), never destroyed.
CLogin* GetLogin();

using tag_ac_CLoginStep5_LoginOK = tag_ac_method<&CLogin::Step5_LoginOK>;
