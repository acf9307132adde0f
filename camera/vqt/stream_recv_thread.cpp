/*
 * Plays a live RTMP stream on a worker thread, measures the connection and the data received, and
 * passes frame kinds with their timestamps to the owner. Run drives Pull, which connects, enters
 * ReceiveLoop and returns on a stop, an error or a limit; the owner then gets the figures from
 * GetStat. Those figures sit behind m_statLock, which is released before network calls and calls
 * to the owner. The step object belongs to the pulling thread and needs no lock.
 */
#include "camera/vqt/stream_recv_thread.h"

#include <librtmp/rtmp.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "camera/vqt/rtmp_timed_connect.h"
#include "camera/vqt/test_clock.h"
#include "camera/vqt/vqt_log.h"
#include "platform/host/mv_string.h"

namespace vqt {
namespace {

constexpr int kConnectTimeoutS = 10;
// One hour, which librtmp announces to the server as the client's buffer length.
constexpr int kBufferMs = 3600000;
constexpr int kMaxFailuresBeforeFirst = 10;
constexpr uint32_t kFailureNapMs = 1000;
constexpr int32_t kResultLookup = kResultRtmpLookup;
constexpr int32_t kResultNoPacket = 105;
constexpr int32_t kResultNoFrame = 110;
constexpr int32_t kResultStreamConnect = 116;
constexpr int32_t kResultServerEnded = 120;
constexpr uint8_t kPacketVideo = 9;

uint32_t Now() { return GetTickCountms(L""); }

// The text goes in as an argument, so a percent sign in it is not read as a format.
void Log(const char* text) { VQT_LOG(L"%ls", Util::Convert::Utf8ToWS(text).c_str()); }

}  // namespace

StreamRecvThread::StreamRecvThread(std::shared_ptr<ProbeEvents> owner, VideoTestLimits limits)
    : m_owner(std::move(owner)), m_limits(std::move(limits)) {}

void StreamRecvThread::SetParam(const VideoTestParam& param) { m_param = param; }

// Neither flag is cleared again in this class, so a stop asked for before Start also ends the
// pull, at the first check after the lookup.
void StreamRecvThread::RequestStop() {
    m_bStopRequest.store(true);
    m_bAskedToStop.store(true);
    AskExit();
}

bool StreamRecvThread::Start() { return StartThread(shared_from_this()); }

void StreamRecvThread::Run() {
    const std::string url = Util::Convert::Utf8FromWS(m_param.strUrl);
    // Methods 2 and 3 end the pull at the first media packet.
    Pull(url, m_param.dwMaxRecvLen, m_param.dwUseMethod == 2 || m_param.dwUseMethod == 3);
    m_owner->OnStreamRecvEnd(GetStat());
}

void StreamRecvThread::Pull(const std::string& url, uint32_t maxRecvLen, bool firstPacketOnly) {
    {
        std::lock_guard lock(m_statLock);
        m_stat.firstPacketOnly = firstPacketOnly;
        m_stat.startTime = Now();
    }
    // librtmp reads space-separated options behind the URL (a proxy, a file to fetch): only a
    // URL that passes the command's own check reaches it.
    if (!IsAllowedUrl(L"str_url", m_param.strUrl, {"rtmp"}, m_limits) || url.find('\\') != std::string::npos) {
        std::lock_guard lock(m_statLock);
        m_stat.resultCode = kResultLookup;
        Log("url refused");
        return;
    }
    RTMP* r = RTMP_Alloc();
    if (!r) return;
    RTMP_Init(r);
    r->Link.timeout = kConnectTimeoutS;
    r->Link.lFlags |= RTMP_LF_LIVE;
    // A writable copy that must live until RTMP_Free, since librtmp keeps pointers into it.
    std::string setup = url;
    if (!RTMP_SetupURL(r, setup.data())) {
        RTMP_Free(r);
        std::lock_guard lock(m_statLock);
        m_stat.resultCode = kResultLookup;
        Log("SetupURL error");
        return;
    }
    RTMP_SetBufferMS(r, kBufferMs);
    Log("start connect");
    if (!TimedConnect(r)) {
        RTMP_Close(r);
        RTMP_Free(r);
        Log("Connect error");
        return;
    }
    // The stop is tested first, so the stream request is not sent after one. A stop that makes the
    // request fail leaves the result code alone.
    if (StopRequested() || !RTMP_ConnectStream(r, 0)) {
        if (!StopRequested()) {
            std::lock_guard lock(m_statLock);
            m_stat.resultCode = kResultStreamConnect;
        }
        RTMP_Close(r);
        RTMP_Free(r);
        Log("ConnectStream error");
        return;
    }
    {
        std::lock_guard lock(m_statLock);
        m_stat.streamConnectEnd = Now();
        m_stat.streamConnectTime = m_stat.streamConnectEnd - m_stat.rtmpConnectEnd;
    }
    ReceiveLoop(r, maxRecvLen);
    RTMP_Close(r);
    RTMP_Free(r);
}

bool StreamRecvThread::TimedConnect(RTMP* r) {
    uint32_t start;
    {
        std::lock_guard lock(m_statLock);
        start = m_stat.startTime;
    }
    // Filled without m_statLock, so Results can be called during a slow connect.
    RtmpConnectStages stages;
    const bool connected = RtmpTimedConnect(r, start, m_bStopRequest, stages);
    std::lock_guard lock(m_statLock);
    if (stages.resultCode != 0) m_stat.resultCode = stages.resultCode;
    m_stat.serverIp = stages.serverIp;
    m_stat.lookupEnd = stages.lookupEnd;
    m_stat.tcpConnectEnd = stages.tcpConnectEnd;
    m_stat.rtmpConnectEnd = stages.rtmpConnectEnd;
    m_stat.dnsTime = stages.dnsTime;
    m_stat.tcpConnectTime = stages.tcpConnectTime;
    m_stat.handshakeTime = stages.handshakeTime;
    return connected;
}

// Each packet's body is owned here and must be freed on every path, including the early returns.
// Read failures are retried after a pause while the session stays connected.
void StreamRecvThread::ReceiveLoop(RTMP* r, uint32_t maxRecvLen) {
    int failures = 0;
    while (!StopRequested()) {
        RTMPPacket packet{};
        const int got = RTMP_GetNextMediaPacket(r, &packet);
        if (got == 2 || got <= 0) RTMPPacket_Free(&packet);  // the end's status message, or what a failed read left
        if (got == 2) {
            std::lock_guard lock(m_statLock);
            m_stat.resultCode = kResultServerEnded;
            return;
        }
        bool firstSeen;
        {
            std::lock_guard lock(m_statLock);
            firstSeen = m_stat.firstPacketSeen;
        }
        if (got <= 0 && !RTMP_IsConnected(r)) {
            // The server closed the session (librtmp closes it on the end of play): no read can
            // succeed again, so it ends like the stream's end.
            std::lock_guard lock(m_statLock);
            m_stat.resultCode = kResultServerEnded;
            return;
        }
        if (got <= 0) {
            // Failures are counted after this check, so ten are followed by a nap of 1000 ms and
            // the eleventh in a row ends the pull. Once a packet has arrived there is no such
            // limit.
            if (!firstSeen && failures >= kMaxFailuresBeforeFirst) {
                Log("GetNextMediaPacket error break");
                std::lock_guard lock(m_statLock);
                // Set here for a first-packet pull because GetStat leaves that kind's code as it
                // is; for the others GetStat fills in the same code.
                if (m_stat.firstPacketOnly) m_stat.resultCode = kResultNoPacket;
                return;
            }
            failures += 1;
            Nap(kFailureNapMs);
            Log("GetNextMediaPacket error");
            continue;
        }
        std::optional<uint32_t> kind;
        {
            std::lock_guard lock(m_statLock);
            if (!m_stat.firstPacketSeen) {
                m_stat.firstPacketSeen = true;
                m_stat.firstPacketTime = Now();
                // Counts from the end of the TCP connect, so it includes the handshake and the
                // stream connect.
                m_stat.firstPacketDelay = m_stat.firstPacketTime - m_stat.tcpConnectEnd;
                if (m_stat.firstPacketOnly) {
                    RTMPPacket_Free(&packet);
                    return;
                }
            }
            failures = 0;
            m_stat.receivedBytes += packet.m_nBodySize;
            // The packet that reaches the limit is counted but gives no frame: with a limit of
            // 1000, 900 bytes and then 200 end the pull at 1100.
            if (maxRecvLen != 0 && m_stat.receivedBytes >= maxRecvLen) {
                RTMPPacket_Free(&packet);
                Log("stop by MAXRecvLen");
                return;
            }
        }
        const auto* body = reinterpret_cast<const uint8_t*>(packet.m_body);
        // Takes the smaller of the announced and the received size, so unread bytes of the body
        // are not parsed.
        const size_t length = std::min<size_t>(packet.m_nBytesRead, packet.m_nBodySize);
        if (packet.m_packetType == kPacketVideo && body && length > 0) {
            // The high four bits are the FLV frame type: 0x17 gives 1, a key frame, and 0x27 gives
            // 2, an inter frame. Other types do not reach the frame step.
            const uint32_t frameType = body[0] >> 4;
            if (frameType == 1 || frameType == 2) kind = m_frames.Step(body, length);
        }
        const uint32_t timestamp = packet.m_nTimeStamp;
        // The kind and the timestamp are copies by now, so the body can go before the owner is
        // called.
        RTMPPacket_Free(&packet);
        if (!kind) continue;
        {
            std::lock_guard lock(m_statLock);
            m_stat.frameDelivered = true;
        }
        m_owner->AddVideoBuf(*kind, timestamp);
    }
}

// Works out the final code as well as copying: a full pull without a code gets kResultNoPacket or
// kResultNoFrame, and that code then stays. While the code is 0, each call measures the receive
// time afresh up to now.
PullFigures StreamRecvThread::GetStat() {
    std::lock_guard lock(m_statLock);
    RtmpPullStat& s = m_stat;
    if (!s.firstPacketOnly && s.resultCode == 0) {
        if (!s.firstPacketSeen) {
            s.resultCode = kResultNoPacket;
        } else {
            s.receiveDuration = Now() - s.firstPacketTime;
            if (!s.frameDelivered) s.resultCode = kResultNoFrame;
        }
    }
    PullFigures f;
    f.nResult = s.resultCode;
    f.dwServerIp = s.serverIp;
    f.nDnsTime = s.dnsTime;
    f.nTcpconnTime = s.tcpConnectTime;
    f.nHandShakeTime = s.handshakeTime;
    f.nStreamConnectTime = s.streamConnectTime;
    f.nFirstDelay = s.firstPacketDelay;
    f.nPkgSize = s.receivedBytes;
    f.nDownloadTime = s.receiveDuration;
    f.dwRtmpRefTime = s.startTime;
    return f;
}

PullFigures StreamRecvThread::Results() { return GetStat(); }

}  // namespace vqt
