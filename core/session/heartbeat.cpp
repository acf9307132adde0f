/*
 * Keeps a session alive with a chain of one-shot timers on the main task. A hello ends in a reply,
 * which sets the timer from the server's interval, or in a time-out or failed send, which sets the
 * shorter retry timer. The time-out count links the two paths: when the timer fires with the count
 * above zero, the CS processor is restarted before the next hello, and only a reply sets the count
 * back to zero.
 */
#include "core/session/heartbeat.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/hub.h"
#include "core/messaging/message_field_store.h"
#include "core/session/app_info.h"
#include "core/session/login.h"
#include "core/transport/cs_processor.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace {

constexpr const char* kTag = "baseim.heart_beat";
constexpr const char* kHelloCmd = "im_status.stat_hello";

constexpr uint32_t kTimerHello = 300;
constexpr uint32_t kDefaultIntervalS = 60;
constexpr uint32_t kRetryMs = 30000;
constexpr uint8_t kStopNetBroken = 8;
// The longest interval a server may ask for: a longer one would let the session go quiet, and from
// 4,294,968 s on its milliseconds do not fit the timer.
constexpr const char* kMaxIntervalSetting = "heartbeat.max_interval_s";
constexpr int64_t kDefaultMaxIntervalS = 3600;
// 4,294,967,295 / 1000 gives 4,294,967 s, whose 4,294,967,000 ms still fit 32 bits.
constexpr int64_t kTimerMaxS = UINT32_MAX / 1000;

void SetText(MessageFieldStore& store, uint32_t field, const std::string& text) {
    store.SetBytes(field, text);
}

// The server's interval (seconds) as the delay of the next hello.
uint32_t HelloDelayMs(uint32_t intervalS) {
    if (intervalS == 0) intervalS = kDefaultIntervalS;
    // The setting is itself held between 1 s and the timer's limit: "0" counts as 1 s, and
    // "99999999" as 4,294,967 s.
    const int64_t maxS = std::clamp<int64_t>(
        vx::Settings::Instance().GetInt(kMaxIntervalSetting, kDefaultMaxIntervalS), 1, kTimerMaxS);
    if (intervalS > maxS) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "[CHeartBeat::OnReply] interval %u s too long, using %lld s",
                 intervalS, static_cast<long long>(maxS));
        return static_cast<uint32_t>(maxS * 1000);
    }
    return static_cast<uint32_t>(uint64_t{intervalS} * 1000);
}

}  // namespace

CHeartBeat::CHeartBeat() : CVXTimer(0, GetMainTask()) {}

void CHeartBeat::SayHello() {
    CheckOnMainTask("CHeartBeat::SayHello");
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "[CHeartBeat::SayHello] send begin");
    const tag_st_login_context* context = GetLogin()->GetLoginContext();
    // Without a context no timer is set either, so the chain of hellos ends here until SayHello is
    // called again.
    if (!context) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "[CHeartBeat::SayHello] no login context, no hello");
        return;
    }
    const tag_st_app_info info = GetIndepAppInfo()->GetAppInfo();
    MessageFieldStore body;
    body.SetUInt32(1, context->wClientType);
    body.SetBytes(2, info.bufGuid.GetBuffer(), static_cast<uint32_t>(info.bufGuid.GetSize()));
    SetText(body, 3, info.strAppName);
    SetText(body, 4, info.strOsName);
    SetText(body, 5, info.strOsVersion);
    SetText(body, 6, "1.0");
    body.SetUInt32(7, info.dwOpenAppId);
    std::string bytes;
    CRefPtr<tag_pt_cs_rq> request(new tag_pt_cs_rq, false);
    if (!body.SerializeToString(&bytes, false) ||
        !GetCSProcessor()->SendDataWithPB(request.get(), kHelloCmd, CBIBuffer(bytes.data(), bytes.size()),
                                          this)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "[CHeartBeat::SayHello] SendData failed");
        // Handled like an unanswered hello: the count rises, and the retry timer leads to a
        // restart of the processor. The null request does no harm, as OnTimeOut does not use it.
        OnTimeOut(nullptr);
    }
}

void CHeartBeat::KillTimers() { KillTimer(-1); }

void CHeartBeat::OnReply(tag_pt_obj* reply, tag_pt_cs_rq*) {
    CheckOnMainTask("CHeartBeat::OnReply");
    MessageFieldStore store;
    uint32_t errorCode = 0, interval = 0;
    std::string message;
    if (auto* rs = dynamic_cast<tag_pt_cs_rs*>(reply);
        rs && store.ParseFromArray(rs->bufBody.GetBuffer(), static_cast<uint32_t>(rs->bufBody.GetSize()))) {
        if (MessageFieldStore* result = store.GetMessage(1)) errorCode = result->GetUInt32(1);
        message = store.GetBytes(2);
        interval = store.GetUInt32(3);
    }
    // A reply of another type, or one that does not parse, leaves the interval at 0 and so gives
    // the default of 60 s. Any reply keeps the chain going, and the error code is only logged.
    SetTimer(HelloDelayMs(interval), kTimerHello, 1);
    m_dwTimeoutCount = 0;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "[CHeartBeat::OnReply] errorcode:%d msg:%s",
             static_cast<int>(errorCode), message.c_str());
}

void CHeartBeat::OnTimeOut(tag_pt_cs_rq*) {
    CheckOnMainTask("CHeartBeat::OnTimeOut");
    ++m_dwTimeoutCount;
    if (GetLogin()->GetLoginContext()) {
        // Clears whatever is still set, so the retry timer is the only one left.
        KillTimer(-1);
        SetTimer(kRetryMs, kTimerHello, 1);
    }
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "[CHeartBeat::OnTimeOut]");
}

void CHeartBeat::OnTimer(uint32_t id) {
    CheckOnMainTask("CHeartBeat::OnTimer");
    if (id != kTimerHello) return;
    if (m_dwTimeoutCount > 0) {
        GetCSProcessor()->Stop(kStopNetBroken);
        GetCSProcessor()->Start();
    }
    SayHello();
}
