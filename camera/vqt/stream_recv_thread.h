// The RTMP pull of a pull test: plays the stream URL with librtmp on a thread of its own, times
// the stages of the connection (lookup, TCP connect, handshake and connect command, stream
// connect, first media packet), counts the media bytes and hands one frame per video packet to the
// probe events; reports OnStreamRecvEnd when the pull ends, whatever ended it. The URL is checked
// again here (scheme rtmp, an allowed host, no white space, control character or backslash), since
// librtmp reads options after it. A stop request is sticky: it is checked between the connect
// stages and in every round, and librtmp's reads end within the session's time-out.
//
// Threading: Start, AskStop, WaitStopped, Results on the main thread; the pull on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "camera/vqt/probe_thread.h"
#include "camera/vqt/probes.h"
#include "camera/vqt/rtmp_frame_step.h"
#include "camera/vqt/video_test_checks.h"

struct RTMP;

namespace vqt {

// The pull's figures, as the thread keeps them (clocks of GetTickCountms).
struct RtmpPullStat {
    uint32_t startTime = 0;
    uint32_t dnsTime = 0;
    uint32_t tcpConnectTime = 0;
    uint32_t handshakeTime = 0;
    uint32_t streamConnectTime = 0;
    uint32_t firstPacketDelay = 0;
    uint32_t serverIp = 0;
    uint32_t receiveDuration = 0;
    uint32_t receivedBytes = 0;
    int32_t resultCode = 0;
    uint32_t lookupEnd = 0, tcpConnectEnd = 0, rtmpConnectEnd = 0, streamConnectEnd = 0, firstPacketTime = 0;
    bool firstPacketSeen = false;
    bool frameDelivered = false;
    bool firstPacketOnly = false;
};

class StreamRecvThread final : public RtmpPullProbe,
                               public ProbeThread,
                               public std::enable_shared_from_this<StreamRecvThread> {
public:
    StreamRecvThread(std::shared_ptr<ProbeEvents> owner, VideoTestLimits limits = VideoTestLimits::FromSettings());

    void SetParam(const VideoTestParam& param);
    void RequestStop();

    bool Start() override;
    void AskStop() override { RequestStop(); }
    bool WaitStopped(uint32_t ms) override { return WaitExited(ms); }
    bool IsRunning() override { return IsThreadRunning(); }
    bool WasAskedToStop() override { return m_bAskedToStop.load(); }
    // GetStat again and the figures for the result record.
    PullFigures Results() override;

private:
    void Run() override;
    void Pull(const std::string& url, uint32_t maxRecvLen, bool firstPacketOnly);
    bool TimedConnect(RTMP* r);
    void ReceiveLoop(RTMP* r, uint32_t maxRecvLen);
    PullFigures GetStat();
    bool StopRequested() const { return m_bStopRequest.load(); }

    const std::shared_ptr<ProbeEvents> m_owner;
    const VideoTestLimits m_limits;
    VideoTestParam m_param;
    std::atomic<bool> m_bStopRequest{false};
    std::atomic<bool> m_bAskedToStop{false};
    std::mutex m_statLock;
    RtmpPullStat m_stat;
    RtmpFrameStep m_frames;
};

}  // namespace vqt
