/*
 * Publishes queued FLV frames to an RTMP server from a worker thread and keeps the figures of the
 * upload. Other threads put frames into the queue; Run sets up the session, and Publish takes the
 * frames out one by one, counts them and sends them. The queue and the figures share one lock,
 * which is not held during network calls or calls to the link, so producers and getters do not
 * wait for the server. The upload ends on a stop, an error, the size limit, or an input end once
 * the queue is empty; GetResult then copies the figures out.
 */
#include "camera/vqt/send_rtmp_thread.h"

#include <librtmp/rtmp.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "camera/vqt/test_clock.h"
#include "camera/vqt/vqt_log.h"
#include "platform/host/mv_string.h"

namespace vqt {
namespace {

constexpr int kSessionTimeoutS = 5;
// The packet body's first size; Publish replaces the body when a larger frame comes.
constexpr uint32_t kPacketBytes = 0x20000;
constexpr int kChannel = 4;

uint32_t Now() { return GetTickCountms(L""); }

}  // namespace

CSendRtmpThread::CSendRtmpThread(VideoTestLimits limits) : m_limits(std::move(limits)) {}

// m_param and m_owner are written without the lock, which holds because no thread runs yet. The
// queue and figures are reset so that a second run does not add to the first. The object must be
// owned by a shared_ptr, or shared_from_this throws.
bool CSendRtmpThread::Start(const VideoTestParam& param, std::shared_ptr<FlowTestLink> owner) {
    if (IsThreadRunning()) return false;
    m_param = param;
    m_owner = std::move(owner);
    m_stop.store(false);
    {
        std::lock_guard lock(m_lock);
        m_queue.Clear();
        m_queue.ResetLost();
        m_queue.SetLimit(param.dwFrameBufSize);
        m_inputEnd = m_started = false;
        m_uploadStart = m_frameTime = m_startTime = 0;
        m_stages = {};
        m_streamConnectTime = m_framesSent = m_videoBytes = m_duration = 0;
        m_audioBytes = 0;
        m_result = 0;
    }
    return StartThread(shared_from_this());
}

void CSendRtmpThread::AddFrame(UploadFrame frame) {
    std::lock_guard lock(m_lock);
    m_queue.Add(std::move(frame), true);
}

void CSendRtmpThread::AddFrames(UploadBatch batch) {
    std::lock_guard lock(m_lock);
    m_queue.Add(std::move(batch));
}

// Ends the upload gently: Publish still sends what is queued and leaves once the queue is empty.
// Frames must be added before this call to be sure of being sent.
void CSendRtmpThread::SetInputEnd() {
    std::lock_guard lock(m_lock);
    m_inputEnd = true;
}

uint32_t CSendRtmpThread::GetFrameTime() {
    std::lock_guard lock(m_lock);
    return m_frameTime;
}

uint32_t CSendRtmpThread::GetUploadStartTime() {
    std::lock_guard lock(m_lock);
    return m_uploadStart;
}

int32_t CSendRtmpThread::GetQueuedVideoCount() {
    std::lock_guard lock(m_lock);
    return m_started ? static_cast<int32_t>(m_queue.VideoCount()) : -1;
}

// The stop flag is set before the queue is cleared, so the send loop ends at its next check
// instead of going on with frames added later. A send already under way is not cut short, so the
// wait may run out and return false.
bool CSendRtmpThread::Stop(uint32_t ms) {
    m_stop.store(true);
    {
        std::lock_guard lock(m_lock);
        m_queue.Clear();
    }
    AskExit();
    return WaitExited(ms);
}

void CSendRtmpThread::SetResult(int32_t code) {
    std::lock_guard lock(m_lock);
    m_result = code;
}

void CSendRtmpThread::GetResult(VideoTestResult& record) {
    std::lock_guard lock(m_lock);
    record.nDnsTime = m_stages.dnsTime;
    record.nTcpconnTime = m_stages.tcpConnectTime;
    record.dwServerIp = m_stages.serverIp;
    record.nHandShakeTime = m_stages.handshakeTime;
    record.nStreamConnectTime = m_streamConnectTime;
    record.dwRtmpRefTime = m_startTime;
    record.dwUploadFrameCnt = m_framesSent;
    record.dwUploadSize = m_videoBytes;
    record.dwFrameLossCnt = m_queue.Lost();
    // The first non-zero length is stored and kept, here or at the end of Run, so later calls
    // report the same duration. Before the first frame it stays 0, which the division below checks
    // for.
    if (m_duration == 0 && m_started) m_duration = Now() - m_uploadStart;
    record.dwUploadDuration = m_duration;
    // Bytes per millisecond times 1000, so bytes per second: 40000 audio bytes in 5000 ms give
    // 8000.
    record.dwAvgAudioBitrate =
        m_duration == 0 ? 0 : static_cast<uint32_t>(static_cast<float>(m_audioBytes) / m_duration * 1000.0f);
    // A result already in the record wins over the sender's own.
    if (record.nResult == 0) record.nResult = m_result;
}

void CSendRtmpThread::Run() {
    // A server that goes away fails librtmp's send, never the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Changes this thread's mask alone; with the signal blocked, a write to a closed socket
    // returns an error.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    {
        std::lock_guard lock(m_lock);
        m_startTime = Now();
    }
    // Must outlive the session: librtmp keeps pointers into this buffer rather than copies, and
    // may write to it while parsing.
    std::string url = Util::Convert::Utf8FromWS(m_param.strFlowUploadUrl);
    RTMP* r = RTMP_Alloc();
    if (r) {
        RTMP_Init(r);
        r->Link.timeout = kSessionTimeoutS;
    }
    VQT_LOG(L"CSendRtmpThread::Run seturl");
    // librtmp reads space-separated options behind the URL: only a URL the command's own check
    // admits reaches it.
    const bool allowed = IsAllowedUrl(L"str_flow_upload_url", m_param.strFlowUploadUrl, m_limits.flowUploadUrlSchemes,
                                      m_limits) &&
                         url.find('\\') == std::string::npos;
    if (!r || !allowed || !RTMP_SetupURL(r, url.data())) {
        if (r) RTMP_Free(r);
        VQT_LOG(L"set url error");
        SetResult(kResultSetupUrl);
        // When a stop was already asked for, the link is not told to stop again.
        if (!m_stop.load()) {
            VQT_LOG(L"CSendRtmpThread::Run stopupload setupurl");
            m_owner->PostStopTest();
        }
        m_owner.reset();
        return;
    }
    // Has to come before the connect, because it makes librtmp announce the session as a publisher
    // instead of a player.
    RTMP_EnableWrite(r);
    VQT_LOG(L"CSendRtmpThread::Run Connect");
    uint32_t start;
    {
        std::lock_guard lock(m_lock);
        start = m_startTime;
    }
    // Filled without the lock and copied afterwards, so getters do not wait while the connect
    // takes its seconds.
    RtmpConnectStages stages;
    const bool connected = RtmpTimedConnect(r, start, m_stop, stages);
    {
        std::lock_guard lock(m_lock);
        m_stages = stages;
    }
    if (!connected) {
        RTMP_Close(r);
        RTMP_Free(r);
        VQT_LOG(L"Connect error");
        // A connect ended by a stop or an empty host name carries no stage code and is recorded as
        // kResultConnect.
        SetResult(stages.resultCode != 0 ? stages.resultCode : kResultConnect);
        VQT_LOG(L"CSendRtmpThread::Run stopupload connect");
        m_owner->PostStopTest();
        m_owner.reset();
        return;
    }
    if (!RTMP_ConnectStream(r, 0)) {
        RTMP_Close(r);
        RTMP_Free(r);
        VQT_LOG(L"Connect stream error");
        SetResult(kResultStreamConnect);
        m_owner->PostStopTest();
        m_owner.reset();
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_streamConnectTime = Now() - m_stages.rtmpConnectEnd;
    }
    Publish(r);
    RTMP_Close(r);
    RTMP_Free(r);
    {
        std::lock_guard lock(m_lock);
        if (m_duration == 0 && m_started) m_duration = GetTickCountms(L"end Upload") - m_uploadStart;
    }
    m_owner->PostStopTest();
    m_owner.reset();
}

// Owns one packet whose body is reused for each frame and freed after the loop, so errors inside
// leave by break and not by return.
void CSendRtmpThread::Publish(RTMP* r) {
    RTMPPacket packet{};
    uint32_t capacity = kPacketBytes;
    if (!RTMPPacket_Alloc(&packet, capacity)) return SetResult(kResultSendPacket);
    VQT_LOG(L"SendThread Running...: %ld", static_cast<long>(Now()));
    bool idle = false;
    while (!m_stop.load()) {
        // The nap comes at the top of the next round, where the queue lock is no longer held.
        if (idle) Nap(1);
        UploadFrame frame;
        {
            std::lock_guard lock(m_lock);
            // Both conditions are read under one lock, so no frame can slip in between them.
            if (m_inputEnd && m_queue.Empty()) break;
            idle = !m_queue.Take(frame);
            if (idle) continue;
        }
        if (!RTMP_IsConnected(r)) {
            VQT_LOG(L"disconnect");
            SetResult(kResultDisconnected);
            break;
        }
        bool first = false;
        {
            std::lock_guard lock(m_lock);
            if (!m_started) {
                m_started = first = true;
                m_uploadStart = GetTickCountms(L"Start Upload");
            }
        }
        // Called outside the lock: the mutex is not recursive, so a link that asked for a figure
        // from here would otherwise block for good.
        if (first) m_owner->PostUploadStarted();
        const auto size = static_cast<uint32_t>(frame.data.size());
        {
            std::lock_guard lock(m_lock);
            if (frame.type == kFlvVideo) {
                m_framesSent += 1;
                m_videoBytes += size;
            } else if (frame.type == kFlvAudio) {
                m_audioBytes += size;
            } else {
                VQT_LOG(L"Send type error");
                m_result = kResultSendType;
                break;
            }
            // The frame that reaches the limit is taken back out and not sent: with a limit of
            // 1000 and 900 bytes counted, a 100-byte frame ends the upload at 900. An audio frame
            // cannot trigger this, as the video total is below the limit whenever a round begins.
            if (m_param.dwMaxUploadLen != 0 && m_videoBytes >= m_param.dwMaxUploadLen) {
                m_framesSent -= 1;
                m_videoBytes -= size;
                break;
            }
        }
        // A frame above the packet's body is sent whole (an FLV tag bounds it at 16 MiB): one
        // left out would be counted as sent, and a lost key frame stops the picture.
        if (size > capacity) {
            // The old body is freed first, since the allocation overwrites the pointer. If it
            // fails, the body pointer is null and the final free does nothing.
            RTMPPacket_Free(&packet);
            capacity = size;
            if (!RTMPPacket_Alloc(&packet, capacity)) {
                SetResult(kResultSendPacket);
                break;
            }
        }
        // The full header carries the absolute timestamp and the stream id, so no packet depends
        // on the one before it.
        packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
        packet.m_packetType = static_cast<uint8_t>(frame.type);
        packet.m_nChannel = kChannel;
        packet.m_hasAbsTimestamp = 0;
        packet.m_nTimeStamp = frame.timestamp;
        packet.m_nInfoField2 = r->m_stream_id;
        packet.m_nBodySize = size;
        if (size) std::memcpy(packet.m_body, frame.data.data(), size);
        if (!RTMP_SendPacket(r, &packet, 0)) {
            VQT_LOG(L"SendPacket error");
            SetResult(kResultSendPacket);
            break;
        }
        // Updated after the send, so GetFrameTime gives the timestamp of the last frame librtmp
        // accepted.
        std::lock_guard lock(m_lock);
        m_frameTime = frame.timestamp;
    }
    RTMPPacket_Free(&packet);
}

}  // namespace vqt
