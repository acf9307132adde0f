// The probes of the video-quality test and the one factory they come from. The HTTP-FLV download,
// the HTTP-FLV buffer thread, the jitter buffer thread, the RTMP pull thread, the web test window and
// the upload test session are built by their own features; until one is (the web window), the
// factory answers "not built" for it with a log line naming the probe, and the attempt ends with result 102.
//
// Threading: a probe is reference-counted, and a probe that runs a thread holds itself on that
// thread, so a stop that runs out of time only drops the test's reference and never frees a running
// thread. Probes call back on their own threads through the ProbeEvents they were made with, which
// only post to the test's main thread. The factory is called on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "camera/vqt/video_test_param.h"
#include "camera/vqt/video_test_result.h"
#include "platform/host/mv_data.h"

namespace vqt {

// What a pull hands over when it ends, on its own thread (the RTMP pull's results).
struct PullFigures {
    int32_t nResult = 0;
    uint32_t dwServerIp = 0;
    uint32_t nDnsTime = 0;
    uint32_t nTcpconnTime = 0;
    uint32_t nHandShakeTime = 0;
    uint32_t nStreamConnectTime = 0;
    uint32_t nFirstDelay = 0;
    uint32_t nPkgSize = 0;
    uint32_t nDownloadTime = 0;
    uint32_t dwRtmpRefTime = 0;
};

// What the HTTP download has measured so far (its last word counts); `refTime` 0 leaves the test's
// reference time as it is.
struct HttpFigures {
    uint32_t nRedirectCnt = 0;
    std::wstring strLastUrl;
    uint32_t nScheduleTime = 0;
    uint32_t dwServerIp = 0;
    uint32_t nTcpconnTime = 0;
    uint32_t nFirstDelay = 0;
    uint32_t nPkgSize = 0;
    uint32_t refTime = 0;
};

// The test's ear for its probes. Every operation may be called on any thread, also after the test
// is gone (then it does nothing).
class ProbeEvents {
public:
    virtual ~ProbeEvents() = default;
    // A frame of the pull; kind 0 is a key frame. Handed on to the jitter buffer.
    virtual void AddVideoBuf(uint32_t frameKind, uint32_t timestamp) = 0;
    virtual void AddAudioBuf(const uint8_t* data, uint32_t length) = 0;
    virtual void OnStreamRecvEnd(const PullFigures& figures) = 0;
    virtual void OnJitterResult(int32_t code) = 0;
    // The HTTP download's first data, and its end with a result code (0 = success).
    virtual void OnHttpFirstData() = 0;
    // A result code of 0 leaves the test's result as it is.
    virtual void OnHttpEnd(int32_t code, uint32_t httpStatus) = 0;
    virtual void OnHttpFigures(const HttpFigures& figures) = 0;
    // A piece of the download, for the HTTP-FLV buffer.
    virtual void OnHttpData(const uint8_t* data, uint32_t length) = 0;
    // The web window: closed by the user, or the page's result record.
    virtual void OnCloseWnd() = 0;
    virtual void OnRecvJsCallback(IMVData* record) = 0;
};

// A probe on a thread of its own.
class ThreadProbe {
public:
    virtual ~ThreadProbe() = default;
    virtual bool Start() = 0;
    // Asks the thread to end without waiting.
    virtual void AskStop() = 0;
    // Waits at most `ms` for the thread to end; false when it still runs.
    virtual bool WaitStopped(uint32_t ms) = 0;
    virtual bool IsRunning() = 0;
};

class JitterBufferProbe : public ThreadProbe {
public:
    virtual void AddVideoBuf(uint32_t frameKind, uint32_t timestamp) = 0;
    virtual void AddAudioBuf(const uint8_t* data, uint32_t length) = 0;
    // Ends the measurement and writes its figures into `result`; `refTime` is the attempt's
    // reference clock, from which the first-frame and first-play delays count.
    virtual void EndMeasure(VideoTestResult& result, uint32_t refTime) = 0;
};

class RtmpPullProbe : public ThreadProbe {
public:
    virtual bool WasAskedToStop() = 0;
    virtual PullFigures Results() = 0;
};

class HttpFlvBufferProbe : public ThreadProbe {
public:
    // Answers the size of the chunk the parser wants next.
    virtual uint32_t AppendData(const uint8_t* data, size_t length) = 0;
};

// The native HTTP-FLV download through the host's HTTP client.
class HttpDownloadProbe {
public:
    virtual ~HttpDownloadProbe() = default;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual uint32_t StatusCode() = 0;
};

class WebWindowProbe {
public:
    virtual ~WebWindowProbe() = default;
    // The test record of StartWebkitWindow.
    virtual bool Open(IMVData* record) = 0;
    virtual void Close() = 0;
};

// The upload test: it runs its attempts and reports them itself; the test's timers drive its checks.
class FlowTestSessionProbe {
public:
    virtual ~FlowTestSessionProbe() = default;
    virtual bool StartDownload(const VideoTestParam& param, uint32_t tryCount) = 0;
    virtual bool IsRunning() = 0;
    virtual bool IsTestActive() = 0;
    virtual bool IsAttemptRunning() = 0;
    virtual bool IsDownloaded() = 0;
    // The periodic checks; false erases their timer.
    virtual bool StartCheckCpu() = 0;
    virtual bool CheckFrameBuffer() = 0;
    virtual bool CheckUploadDuration() = 0;
    virtual void StopTest(int32_t result) = 0;
};

class ProbeFactory {
public:
    virtual ~ProbeFactory() = default;
    virtual std::shared_ptr<HttpDownloadProbe> CreateHttpDownload(const VideoTestParam& param,
                                                                  std::shared_ptr<ProbeEvents> events);
    virtual std::shared_ptr<HttpFlvBufferProbe> CreateHttpFlvBuffer(std::shared_ptr<ProbeEvents> events);
    // Jitter buffer size, stuck threshold, maximum duration and frame-leap threshold, in that order.
    virtual std::shared_ptr<JitterBufferProbe> CreateJitterBuffer(std::shared_ptr<ProbeEvents> events,
                                                                  uint32_t size, uint32_t stuckThreshold,
                                                                  uint32_t maxDuration, uint32_t frameLeapThreshold);
    virtual std::shared_ptr<RtmpPullProbe> CreateRtmpPull(std::shared_ptr<ProbeEvents> events,
                                                          const VideoTestParam& param);
    virtual std::shared_ptr<WebWindowProbe> CreateWebWindow(std::shared_ptr<ProbeEvents> events);
    virtual std::shared_ptr<FlowTestSessionProbe> CreateFlowTestSession();
};

// The installed factory (the one whose entries answer "not built" unless another was installed).
ProbeFactory& GetProbeFactory();
// Null restores the default. Install on the main thread, before a test starts.
void SetProbeFactory(ProbeFactory* factory);

}  // namespace vqt
