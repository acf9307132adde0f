/*
 * Carries framed requests over one TCP connection and drives their resends. A connecting socket
 * does the connect, then OnConnect moves its handle to a framing socket whose events feed OnRecv,
 * OnSend and OnClose. SendData only queues; the writing happens in SendPass, which runs when the
 * socket reports send-ready or, with no connection, straight from the tick. Socket callbacks
 * compare the reporting socket with the current member, so events from a replaced socket are
 * ignored. The queue outlives a reconnect, and only Close empties it at once.
 */
#include "core/transport/tcp_channel.h"

#include "core/hub.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/net.h"

namespace {

constexpr const char* kTag = "smartdevice.tcp_channel";

constexpr uint32_t kConnectTimeoutMs = 5000;
constexpr uint32_t kTickMs = 1000;
constexpr uint32_t kTimerTick = 1;
constexpr uint32_t kLengthFieldSize = 4;
constexpr uint32_t kMaxFrameKiB = 5120;
constexpr uint32_t kEventRecvSend = kVXSockEventRecv | kVXSockEventSend;
constexpr uint32_t kReasonSilent = 255;

// Whole seconds, rounded down, from a monotonic clock, so changes to the wall clock do not move
// due times.
uint32_t NowSeconds() { return static_cast<uint32_t>(vx::GetClock().MonotonicMs() / 1000); }

}  // namespace

CBITCPChannelEx::CBITCPChannelEx() : CVXTimer(0, GetMainTask()) {}

CBITCPChannelEx::~CBITCPChannelEx() {
    KillTimer(-1);
    std::lock_guard lock(m_lock);
    m_mapSend.clear();
}

// The length is zeroed before the input is checked, so a refused call leaves 0. The bytes 00 00 01
// 02 give 258. The casts keep the shift by 24 out of signed overflow when the first byte is 0x80
// or more.
bool CBITCPChannelEx::GetPacketLength(const uint8_t* data, uint32_t len, uint32_t* packetLen) {
    if (!packetLen) return false;
    *packetLen = 0;
    if (!data || len < kLengthFieldSize) return false;
    *packetLen = (static_cast<uint32_t>(data[0]) << 24) | (static_cast<uint32_t>(data[1]) << 16) |
                 (static_cast<uint32_t>(data[2]) << 8) | data[3];
    return true;
}

// Leaves the send queue alone: requests queued before or during the connect go out on the new
// connection.
void CBITCPChannelEx::Connect(uint32_t ip, uint16_t port) {
    CheckOnMainTask("CBITCPChannelEx::Connect");
    m_strIP = vxnet_iptostr(ip);
    m_wPort = port;
    m_pSocket.reset();
    m_hSocket = kVXInvalidSocket;
    m_pCnnSocket.reset(VXCreateCnnTCPSocket());
    if (m_pCnnSocket) {
        m_pCnnSocket->SetSink(this);
        if (m_pCnnSocket->Connect(m_strIP.c_str(), m_wPort, kConnectTimeoutMs)) {
            vxsyslog(VXLOG_INFO, kTag, __LINE__, "tcp connect %s:%d", m_strIP.c_str(), m_wPort);
            return;
        }
    }
    m_pCnnSocket.reset();
    // Both ways of failing to start end here, so the sink can hear OnConnect(0) before Connect has
    // returned.
    if (m_pSink) m_pSink->OnConnect(0);
}

bool CBITCPChannelEx::SendData(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len,
                               uint32_t* cookie, uint32_t tryCount, uint32_t timeoutMs, uint8_t reportTimeOut,
                               uint32_t) {
    CheckOnMainTask("CBITCPChannelEx::SendData");
    // A refused call uses up no cookie and leaves the caller's cookie variable untouched.
    if (!data || len == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SendData without data srvCMD[%s]",
                 serviceCmd ? serviceCmd : "");
        return false;
    }
    SendEntry entry;
    entry.data.assign(data, data + len);
    // The low half is wCmd and the high half wSeq: 0x00010006 gives 6 and 1. Here they serve only
    // the log; entries are found by cookie.
    entry.wCmd = static_cast<uint16_t>(seqWord & 0xFFFF);
    entry.wSeq = static_cast<uint16_t>(seqWord >> 16);
    entry.tryCount = tryCount;
    entry.timeoutMs = timeoutMs;
    entry.reportTimeOut = reportTimeOut;
    {
        std::lock_guard lock(m_lock);
        // Incremented first, so the first cookie is 1. Rising keys also make the map iterate in
        // the order of queueing.
        ++m_dwCookie;
        if (cookie) *cookie = m_dwCookie;
        m_mapSend.emplace(m_dwCookie, std::move(entry));
    }
    // Asked for after the entry is in the map, so that the pass it triggers finds it.
    RequestSendReport();
    // Setting it again would restart it, and without a connection the tick alone runs the send pass:
    // steady traffic would keep every queued request from timing out.
    if (!IsTimerSet(kTimerTick)) SetTimer(kTickMs, kTimerTick, 0);
    return true;
}

// False means the entry is already gone: removed before, timed out or cleared by Close.
bool CBITCPChannelEx::RemoveSend(uint32_t cookie) {
    std::lock_guard lock(m_lock);
    return m_mapSend.erase(cookie) > 0;
}

void CBITCPChannelEx::Close(uint32_t reason) {
    CheckOnMainTask("CBITCPChannelEx::Close");
    // Cookies are collected under the lock and reported after it: the mutex is not recursive, so a
    // sink calling SendData or RemoveSend from OnTimeOut would otherwise deadlock. By then the old
    // entries are gone.
    std::vector<uint32_t> cookies;
    {
        std::lock_guard lock(m_lock);
        for (const auto& [cookie, entry] : m_mapSend)
            if (reason != kReasonSilent && entry.reportTimeOut) cookies.push_back(cookie);
        m_mapSend.clear();
    }
    for (uint32_t cookie : cookies)
        if (m_pSink) m_pSink->OnTimeOut(cookie, static_cast<int32_t>(reason));
    m_pSocket.reset();
    m_hSocket = kVXInvalidSocket;
}

void CBITCPChannelEx::OnConnect(CVXTCPCnnSocket* socket, bool success) {
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "CBITCPChannelEx::OnConnect [%d]", success ? 1 : 0);
    if (socket != m_pCnnSocket.get()) return;  // a connect that a newer one replaced
    if (!success) {
        m_pCnnSocket.reset();
        if (m_pSink) m_pSink->OnConnect(0);
        return;
    }
    const vxsocket_t handle = m_pCnnSocket->DetachSocket();
    m_pCnnSocket.reset();
    if (!vxsocket_isvalid(handle)) {
        if (m_pSink) m_pSink->OnConnect(0);
        return;
    }
    m_pSocket.reset(VXCreateCombineTCPSocket());
    // Sink and framing are in place before events are selected, so the first bytes are already
    // split into frames.
    m_pSocket->SetSink(this);
    m_pSocket->SetPacketLengthInfo(kLengthFieldSize, &CBITCPChannelEx::GetPacketLength, kMaxFrameKiB);
    if (!m_pSocket->Attach(handle)) {
        m_pSocket.reset();
        if (m_pSink) m_pSink->OnConnect(0);
        return;
    }
    // Selecting send as well as receive is what starts the first SendPass for requests queued
    // during the connect.
    m_pSocket->EventSelect(kEventRecvSend);
    m_hSocket = handle;
    std::string peerIp;
    uint16_t peerPort = 0;
    m_pSocket->GetPeerAddr(peerIp, peerPort);
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "Notify OnConnect Success [%s:%d]!", peerIp.c_str(), peerPort);
    if (m_pSink) m_pSink->OnConnect(1);
}

void CBITCPChannelEx::OnRecv(CVXCombineTCPSocket* socket, const uint8_t* data, uint32_t len) {
    if (socket != m_pSocket.get() || !m_pSink) return;
    // The frame goes on whole, its 4 length bytes included; the channel does not look inside,
    // hence sequence 0 and no command.
    m_pSink->OnRecv(0, nullptr, const_cast<uint8_t*>(data), len, false);
}

void CBITCPChannelEx::OnSend(CVXCombineTCPSocket* socket) {
    if (socket == m_pSocket.get()) SendPass();
}

void CBITCPChannelEx::OnClose(CVXCombineTCPSocket* socket) {
    if (socket != m_pSocket.get()) return;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "OnClose...");
    if (m_pSink) m_pSink->OnClose();
    Close(1);
}

void CBITCPChannelEx::OnTimer(uint32_t id) {
    if (id != kTimerTick) return;
    bool due = false;
    {
        std::lock_guard lock(m_lock);
        // The lock ends with this block because SendPass takes it again.
        due = AnyDue(NowSeconds());
    }
    if (!due) return;
    // Without a connection nobody reports send-ready, yet due requests still use up their tries.
    if (m_pSocket) {
        m_pSocket->EventSelect(kVXSockEventSend);
    } else {
        SendPass();
    }
}

// Scans the whole map, which is ordered by cookie and not by due time. A new entry has nextTime 0
// and so is due at once.
bool CBITCPChannelEx::AnyDue(uint32_t now) const {
    for (const auto& [cookie, entry] : m_mapSend)
        if (entry.nextTime <= now) return true;
    return false;
}

void CBITCPChannelEx::RequestSendReport() {
    if (m_pSocket) m_pSocket->EventSelect(kVXSockEventSend);
}

// One walk over the queue, sending or dropping what is due. With 2 tries of 5000 ms, a request
// queued at second 100 is sent at 100 and 105 and dropped at 110 unless RemoveSend came first.
void CBITCPChannelEx::SendPass() {
    std::vector<uint32_t> timedOut;
    bool leftDue = false;
    {
        std::lock_guard lock(m_lock);
        const uint32_t now = NowSeconds();
        for (auto it = m_mapSend.begin(); it != m_mapSend.end();) {
            SendEntry& entry = it->second;
            if (entry.nextTime > now) {
                ++it;
                continue;
            }
            // Checked only once the entry is due again, so the last send also gets its full wait
            // for a reply.
            if (entry.tryCount == 0) {
                if (entry.reportTimeOut) {
                    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "TimeOut Cmd[0x%x] Seq[0x%x]", entry.wCmd,
                             entry.wSeq);
                    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "TimeOut,TryCount[%u] Next Time[%u]",
                             entry.tryCount, entry.nextTime);
                    timedOut.push_back(it->first);
                }
                it = m_mapSend.erase(it);
                continue;
            }
            // While a connect is under way it is not yet spent: the connect's success sends it and
            // the connect's own time-out bounds the wait.
            if (!m_pSocket && m_pCnnSocket) {
                ++it;
                continue;
            }
            vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "Send Cmd : 0x%x  0x%x", entry.wCmd, entry.wSeq);
            // No socket counts as a failed send. Queued alone at second 0 with 3 tries of 5000 ms,
            // a request spends them on the ticks at 1, 6 and 11 and times out at 16.
            const int sent =
                m_pSocket ? m_pSocket->Send(entry.data.data(), static_cast<uint32_t>(entry.data.size())) : 0;
            if (sent <= 0) {
                vxsyslog(VXLOG_WARNING, kTag, __LINE__, "Send Fail socket Full, TryCount[%d] Next Time[%u]",
                         static_cast<int>(entry.tryCount), entry.nextTime);
                --entry.tryCount;
                // Division drops the fraction: 1500 ms waits 1 second, and less than 1000 ms makes
                // the entry due again on the next pass.
                entry.nextTime = now + entry.timeoutMs / 1000;
                // Due entries behind it wait for the socket to drain.
                for (auto rest = std::next(it); rest != m_mapSend.end() && !leftDue; ++rest)
                    leftDue = rest->second.nextTime <= now;
                // Ending the pass here means only the entry that failed pays a try; those behind
                // it keep theirs.
                break;
            }
            // A nonzero nextTime means an earlier attempt was made, so these lines log repeats
            // only.
            if (entry.nextTime != 0) {
                vxsyslog(VXLOG_DETAIL, kTag, __LINE__,
                         "Send Once,TryCount[%d] Next Time[%u] bCallTimeOut[%d] Cmd[0x%x] Seq[0x%x]",
                         static_cast<int>(entry.tryCount), entry.nextTime, entry.reportTimeOut, entry.wCmd,
                         entry.wSeq);
                vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "Send Once, TryCount[%d] Next Time[%u]",
                         static_cast<int>(entry.tryCount), entry.nextTime);
            }
            --entry.tryCount;
            entry.nextTime = now + entry.timeoutMs / 1000;
            ++it;
        }
    }
    // Asking again while requests merely wait for replies would run the pass without pause on a
    // writable socket; the tick takes them up when they fall due.
    if (leftDue) RequestSendReport();
    for (uint32_t cookie : timedOut)
        if (m_pSink) m_pSink->OnTimeOut(cookie, 0);
}
