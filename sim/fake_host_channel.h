// The host client's connection as the core sees it through the device-net channel: it takes the
// core's requests the way the plug-in's CS request sender does (cookies one greater than the last),
// carries them to a back end on a link task and answers through the flat API, timed by the
// injectable clock (so a manual clock's Advance covers it). Every request it accepts ends once:
// with its answer, or with a time-out after the request's tries × timeout even when the back end
// never returns (a silent link), on the channel's own task. It can delay answers, drop them,
// refuse sends, answer twice, and inject pushes. It installs itself as the device-net sender for
// its lifetime. Thread-safe; its destruction waits for a back-end call in flight.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/transport/device_net_channel.h"
#include "platform/base/task.h"
#include "sim/backend.h"

namespace sim {

// The reason the host reports for a request that got no answer in time.
inline constexpr int32_t kHostTimeOutReason = 1;

class FakeHostChannel : public IDeviceNetSendCallback {
public:
    // A request as the core handed it over.
    struct SentRequest {
        uint32_t dwCookie = 0;
        std::string strServiceCmd;
        uint32_t dwSeqWord = 0;
        CBIBuffer bufFrame;
        CBIBuffer bufA2;
        uint32_t dwTryCount = 0;
        uint32_t dwTimeoutMs = 0;
    };
    struct Counters {
        uint32_t sent = 0;       // accepted requests
        uint32_t refused = 0;    // Send answered false
        uint32_t answered = 0;   // requests answered
        uint32_t dropped = 0;    // requests left unanswered
        uint32_t timedOut = 0;   // time-outs reported
        uint32_t cancelled = 0;  // pending requests the core cancelled
        uint32_t injected = 0;   // frames delivered without a request
        bool operator==(const Counters&) const = default;
    };

    explicit FakeHostChannel(IBackend& backend);
    ~FakeHostChannel();
    FakeHostChannel(const FakeHostChannel&) = delete;
    FakeHostChannel& operator=(const FakeHostChannel&) = delete;

    bool Send(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len, uint32_t* cookie,
              CBIBuffer a2, uint32_t tryCount, uint32_t timeoutMs, uint8_t reportTimeOut,
              uint32_t reserved) override;
    void Cancel(uint32_t cookie) override;

    // Each applies to the requests sent after it.
    void SetFailSends(bool fail);
    void SetDropAnswers(bool drop);
    void SetAnswerDelayMs(uint32_t ms);
    void SetDuplicateAnswers(bool duplicate);

    // Delivers a frame that answers no request (on the channel's thread).
    void InjectRecv(uint32_t seqWord, const std::string& serviceCmd, const CBIBuffer& body);
    // A push as the host relays it: sequence word 23 + wMsgSeq × 65536, "im_push.msg_push".
    void InjectPush(uint16_t wMsgSeq, const CBIBuffer& body);

    std::vector<SentRequest> Sent() const;
    Counters GetCounters() const;

private:
    struct Pending {
        SimRequest request;
        uint64_t ddwTimeOutAtMs = 0;
        bool bDrop = false;
        bool bDuplicate = false;
        bool bCarried = false;   // the back end has had it (and gave no answer)
        bool bTimedOut = false;  // its time-out was reported: a late answer is dropped
    };

    // On the link task.
    void Deliver(uint32_t cookie);
    // On the channel's task.
    void ReportTimeOut(uint32_t cookie);

    IBackend& m_backend;
    mutable std::mutex m_mutex;
    std::map<uint32_t, Pending> m_mapPending;  // by cookie
    std::vector<SentRequest> m_vecSent;
    Counters m_counters;
    uint32_t m_dwLastCookie = 0;
    bool m_bFailSends = false;
    bool m_bDropAnswers = false;
    bool m_bDuplicateAnswers = false;
    uint32_t m_dwDelayMs = 0;
    CVXTaskIO m_task;
    CVXTaskIO m_link;  // where the back end runs, so a silent one cannot hold up the time-outs
};

}  // namespace sim
