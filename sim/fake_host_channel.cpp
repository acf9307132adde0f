/*
 * Takes requests from the core and settles them through two jobs: Deliver on m_link carries a
 * request to the back end and returns the answer, and ReportTimeOut on m_task ends it when its
 * time is up. They meet in m_mapPending, where the cookie's entry tells the later job what the
 * earlier one did, and a missing entry means there is nothing left to do. Calls to the back end
 * and into the core are made with m_mutex released, so the core may send or cancel from within
 * them.
 */
#include "sim/fake_host_channel.h"

#include <optional>

#include "core/device_sdk_api.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.fake_host_channel";
constexpr uint32_t kPushSeqCmd = 23;
constexpr const char* kPushServiceCmd = "im_push.msg_push";

// The host retries the signalling commands on its own schedule (10 tries, 1000 ms apart), whatever
// the core asked.
bool IsSharpCmd(const std::string& cmd) {
    return cmd == "im_msg.device_sharp" || cmd == "im_msg.multi_video";
}

void Answer(uint32_t seqWord, const std::string& serviceCmd, const CBIBuffer& body) {
    DeviceSdkApi::OnDeviceNetChannelRecv(seqWord, serviceCmd.c_str(), body.GetBuffer(),
                                         static_cast<uint32_t>(body.GetSize()));
}

}  // namespace

FakeHostChannel::FakeHostChannel(IBackend& backend)
    : m_backend(backend), m_task("FakeHost", 0, 0), m_link("FakeHostLink", 0, 0) {
    // Both tasks run before the core is given this channel, because it may send at once.
    m_task.Start();
    m_link.Start();
    DeviceSdkApi::SetDeviceNetChannel(this, 0);
}

FakeHostChannel::~FakeHostChannel() {
    // Comes first so that the core is no longer pointed at this object while its tasks stop.
    DeviceSdkApi::SetDeviceNetChannel(nullptr, 0);
    m_link.Stop();
    m_task.Stop();
}

bool FakeHostChannel::Send(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len,
                           uint32_t* cookie, CBIBuffer a2, uint32_t tryCount, uint32_t timeoutMs, uint8_t,
                           uint32_t) {
    uint32_t issued = 0;
    uint32_t delayMs = 0;
    uint64_t timeOutAtMs = 0;
    bool drop = false;
    {
        std::lock_guard lock(m_mutex);
        // Null data with length 0 passes as an empty frame. A refusal returns before the cookie is
        // raised, so it uses up no number.
        if (m_bFailSends || !cookie || (!data && len != 0)) {
            ++m_counters.refused;
            return false;
        }
        issued = ++m_dwLastCookie;
        SentRequest sent{
            issued,   serviceCmd ? serviceCmd : "", seqWord, CBIBuffer(data, len), std::move(a2), tryCount,
            timeoutMs};
        // Signalling commands get 10 × 1000 = 10000 ms; others get tries × timeout, such as 3 ×
        // 2000 = 6000 ms. One factor is widened first so that the product cannot wrap at 32 bits.
        const uint64_t patienceMs =
            IsSharpCmd(sent.strServiceCmd) ? 10 * 1000 : static_cast<uint64_t>(tryCount) * timeoutMs;
        Pending pending;
        // Copied here because sent is moved into m_vecSent below.
        pending.request = {sent.strServiceCmd, seqWord, sent.bufFrame};
        pending.ddwTimeOutAtMs = vx::GetClock().MonotonicMs() + patienceMs;
        pending.bDrop = m_bDropAnswers;
        pending.bDuplicate = m_bDuplicateAnswers;
        m_vecSent.push_back(std::move(sent));
        ++m_counters.sent;
        if (pending.bDrop) ++m_counters.dropped;
        delayMs = m_dwDelayMs;
        timeOutAtMs = pending.ddwTimeOutAtMs;
        drop = pending.bDrop;
        m_mapPending.emplace(issued, std::move(pending));
    }
    *cookie = issued;
    // Queued only after the entry is stored and the cookie written out, since either job may run
    // before Send returns.
    m_task.PostAt(timeOutAtMs, [this, issued] { ReportTimeOut(issued); });
    if (!drop) m_link.PostDelayed([this, issued] { Deliver(issued); }, delayMs);
    return true;
}

void FakeHostChannel::Cancel(uint32_t cookie) {
    std::lock_guard lock(m_mutex);
    if (m_mapPending.erase(cookie) != 0) ++m_counters.cancelled;
}

void FakeHostChannel::Deliver(uint32_t cookie) {
    SimRequest request;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_mapPending.find(cookie);
        if (it == m_mapPending.end()) return;  // cancelled
        request = it->second.request;
    }
    // The request reaches the back end even when its time-out came first, as on a real link.
    const std::optional<CBIBuffer> answer = m_backend.Handle(request);
    bool duplicate = false;
    {
        std::lock_guard lock(m_mutex);
        // Looked up again because the lock was released during Handle, and the entry may have been
        // cancelled or marked as timed out meanwhile.
        auto it = m_mapPending.find(cookie);
        if (it == m_mapPending.end()) return;  // cancelled while the back end worked
        Pending& pending = it->second;
        if (!answer || pending.bTimedOut) {
            ++m_counters.dropped;  // the time-out is the request's end
            // Whichever job comes second erases the entry: without an answer it waits here for
            // ReportTimeOut, and if that has already run it goes now.
            pending.bCarried = true;
            if (pending.bTimedOut) m_mapPending.erase(it);
            return;
        }
        duplicate = pending.bDuplicate;
        m_mapPending.erase(it);
        ++m_counters.answered;
    }
    Answer(request.dwSeqWord, request.strServiceCmd, *answer);
    // Repeats the same frame and sequence word; the request still counts as answered once.
    if (duplicate) Answer(request.dwSeqWord, request.strServiceCmd, *answer);
}

void FakeHostChannel::ReportTimeOut(uint32_t cookie) {
    {
        std::lock_guard lock(m_mutex);
        auto it = m_mapPending.find(cookie);
        if (it == m_mapPending.end()) return;  // answered or cancelled
        // A request still on its way to the back end stays until it is carried.
        if (it->second.bCarried || it->second.bDrop) {
            m_mapPending.erase(it);
        } else {
            it->second.bTimedOut = true;
        }
        ++m_counters.timedOut;
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "request cookie[%u] timed out", cookie);
    DeviceSdkApi::OnDeviceNetChannelTimeOut(cookie, kHostTimeOutReason);
}

void FakeHostChannel::SetFailSends(bool fail) {
    std::lock_guard lock(m_mutex);
    m_bFailSends = fail;
}

void FakeHostChannel::SetDropAnswers(bool drop) {
    std::lock_guard lock(m_mutex);
    m_bDropAnswers = drop;
}

// The delay runs from Send and does not extend the time-out. With a 6000 ms delay and 1 × 5000 ms
// allowed, the time-out is reported at 5000; at 6000 the back end still gets the request, but its
// answer is dropped.
void FakeHostChannel::SetAnswerDelayMs(uint32_t ms) {
    std::lock_guard lock(m_mutex);
    m_dwDelayMs = ms;
}

void FakeHostChannel::SetDuplicateAnswers(bool duplicate) {
    std::lock_guard lock(m_mutex);
    m_bDuplicateAnswers = duplicate;
}

// Counted at the call, while delivery follows on the task with copies of the arguments.
void FakeHostChannel::InjectRecv(uint32_t seqWord, const std::string& serviceCmd, const CBIBuffer& body) {
    {
        std::lock_guard lock(m_mutex);
        ++m_counters.injected;
    }
    m_task.Post([seqWord, serviceCmd, body] { Answer(seqWord, serviceCmd, body); });
}

// A wMsgSeq of 5 gives 23 + 5 × 65536 = 327703. The cast keeps the shift unsigned, which matters
// from 0x8000 up.
void FakeHostChannel::InjectPush(uint16_t wMsgSeq, const CBIBuffer& body) {
    InjectRecv(kPushSeqCmd + (static_cast<uint32_t>(wMsgSeq) << 16), kPushServiceCmd, body);
}

std::vector<FakeHostChannel::SentRequest> FakeHostChannel::Sent() const {
    std::lock_guard lock(m_mutex);
    return m_vecSent;
}

FakeHostChannel::Counters FakeHostChannel::GetCounters() const {
    std::lock_guard lock(m_mutex);
    return m_counters;
}

}  // namespace sim
