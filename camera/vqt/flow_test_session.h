// CFlowTestSession: the upload test (flow method 1) of VideoQualityTest. An attempt downloads the
// sample file "str_flow_src_url" into memory with the host's HTTP client (redirect targets checked
// against the allow-list, at most 10 redirects, the body capped by "vqt.max_sample_bytes"), then
// pushes it with the FLV reader and the RTMP sender (flv_read_thread.h, send_rtmp_thread.h), with
// one heartbeat worker started at the upload's first frame; StopTest gathers the figures and
// either leaves the retry to the test's timer or sends the upload report.
//
// Threading: everything but the CPU samples runs on the main thread: the test's calls and timers,
// the HTTP client's events, and what the reader and sender post through a link holding only the
// session's weak reference and the attempt's number (a late post of an earlier attempt does
// nothing). StopTest joins the heartbeat worker; a reader or sender that outlasts its stop wait
// ends on its own, holding itself. CPU samples run on threads of their own, holding the sum they
// add to under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "camera/vqt/flv_read_thread.h"
#include "camera/vqt/heart_beat_worker.h"
#include "camera/vqt/probes.h"
#include "camera/vqt/send_rtmp_thread.h"
#include "camera/vqt/video_test_checks.h"
#include "platform/host/host_cs_service.h"
#include "platform/host/host_http_client.h"

namespace vqt {

inline constexpr int32_t kResultTooManyRedirects = 106;
inline constexpr uint32_t kMaxSampleRedirects = 10;
inline constexpr uint32_t kFlowStopWaitMs = 5000;

class CFlowTestSession final : public FlowTestSessionProbe,
                               public IHttpClientEvents,
                               public std::enable_shared_from_this<CFlowTestSession> {
public:
    explicit CFlowTestSession(VideoTestLimits limits = VideoTestLimits::FromSettings());
    ~CFlowTestSession() override;

    // Where the heartbeats go (the CS service unless replaced, for tests).
    void SetHeartBeatSender(HeartBeatWorker::Send send) { m_heartSend = std::move(send); }

    bool StartDownload(const VideoTestParam& param, uint32_t tryCount) override;
    bool IsRunning() override;
    bool IsTestActive() override { return m_testActive; }
    bool IsAttemptRunning() override { return m_attemptRunning; }
    bool IsDownloaded() override { return m_downloaded; }
    bool StartCheckCpu() override;
    bool CheckFrameBuffer() override;
    bool CheckUploadDuration() override;
    // A non-zero `result` is set first.
    void StopTest(int32_t result) override;
    const VideoTestResult& Result() const { return m_result; }

    static void GetPCInfo(uint32_t& cores, uint32_t& mhz, uint32_t& memMb);

    // The download's events.
    HRESULT OnDownloadComplete(CHttpClient* client, int32_t errorCode) override;
    HRESULT OnConnecting(uint32_t, uint32_t) override { return S_OK; }
    HRESULT OnConnected(uint32_t, const wchar_t*) override { return S_OK; }
    HRESULT OnDownloadStart(uint32_t statusCode, int64_t contentLength) override;
    HRESULT OnRedirected(uint32_t, const wchar_t* url, uint32_t) override;
    HRESULT OnRecvData(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t length) override;

    // Posted by the link of attempt `attempt`.
    void OnLinkStop(uint32_t attempt);
    void OnUploadStarted(uint32_t attempt);

private:
    struct CpuSamples {
        std::mutex lock;
        double sum = 0;
        uint32_t count = 0;
    };

    void StartSendRTMP(const uint8_t* data, size_t size);
    void StopTest();
    void FailDownload();
    void DropClient();

    const VideoTestLimits m_limits;
    VideoTestParam m_param;
    VideoTestResult m_result;
    uint32_t m_tryCount = 0;
    uint32_t m_attempt = 0;
    bool m_testActive = false;
    bool m_attemptRunning = false;
    bool m_stopped = true;
    bool m_running = false;
    bool m_downloaded = false;
    uint32_t m_downloadStart = 0;
    uint32_t m_redirects = 0;
    uint64_t m_received = 0;
    uint32_t m_nTotalVideoFrameSize = 0;
    uint32_t m_nCheckBufferCount = 0;
    std::shared_ptr<CpuSamples> m_cpu = std::make_shared<CpuSamples>();
    std::unique_ptr<CHttpClient> m_client;
    std::shared_ptr<FlvReadThread> m_reader;
    std::shared_ptr<CSendRtmpThread> m_sender;
    std::unique_ptr<HeartBeatWorker> m_heartbeat;
    HeartBeatWorker::Send m_heartSend;
    CComPtr<IHostCSSink> m_csSink;
};

}  // namespace vqt
