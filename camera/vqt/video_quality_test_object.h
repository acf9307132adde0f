// VideoQualityTest: the one host-created object that takes the back end's video-quality test
// commands (system data 0x210/0x34), admits or refuses them, runs one attempt after the other with
// the probes of the command's mode until a final result stands, and reports every outcome
// (quality_reports.h). Its sinks: system data {B588E3EA} and AV sessions {773ABA69} (given to the
// host by GetEventSink), timers, and CS replies.
// Main thread only: every host event, timer and posted task runs there. Probes call back on their
// own threads through a relay that only posts to the main thread with the object's weak reference
// and the attempt it belongs to (a late call of an earlier attempt does nothing), and that hands
// frames to the jitter buffer under a lock, which the jitter buffer's removal waits for.
#pragma once

#include <cstdint>
#include <memory>

#include "camera/vqt/probes.h"
#include "camera/vqt/video_test_checks.h"
#include "camera/vqt/video_test_param.h"
#include "camera/vqt/video_test_result.h"
#include "platform/host/av_session_source.h"
#include "platform/host/host_cs_service.h"
#include "platform/host/plugin_context.h"
#include "plugin/engine_interfaces.h"
#include "plugin/event_delegate.h"
#include "plugin/event_interfaces.h"
#include "plugin/weak_ref.h"

namespace vqt {

template <class Impl>
struct AVSessionForwarder : IAVSessionEvent {
    using Interface = IAVSessionEvent;
    using Handlers = std::tuple<HRESULT(uint32_t, uint32_t), HRESULT(uint32_t, uint32_t, uint32_t)>;
    HRESULT OnAVSessionBegin(uint32_t a, uint32_t b) override { return Self()->template Invoke<0>(a, b); }
    HRESULT OnAVSessionClose(uint32_t kind, uint32_t duration, uint32_t state) override {
        return Self()->template Invoke<1>(kind, duration, state);
    }

private:
    Impl* Self() { return static_cast<Impl*>(this); }
};

class ProbeRelay;

class VideoQualityTest : public com::DispatchImpl<IPluginObject>, public IProvideClassInfo, public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{7385EFD7-D47B-4FC4-AB4D-6614B17A0267}");
    static constexpr uint32_t kTimeoutTimer = 1000;
    static constexpr uint32_t kCpuTimer = 10001;
    static constexpr uint32_t kFrameBufTimer = 10002;
    static constexpr uint32_t kUploadDurationTimer = 10003;
    static constexpr uint32_t kRetryTimer = 10004;
    static constexpr uint32_t kDownloadTimer = 10005;
    static constexpr uint32_t kDailyLimit = 10;
    static constexpr uint32_t kDayMs = 86400000;

    VideoQualityTest();
    ~VideoQualityTest() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    // IPluginObject: FinalConstruct, FinalRelease, GetEventSink.
    HRESULT Init() override;
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    // Host events.
    HRESULT OnSysDataCome(uint16_t type, uint32_t subtype, IMVData* head, IMVData* body);
    HRESULT OnAVSessionBegin(uint32_t, uint32_t);
    HRESULT OnAVSessionClose(uint32_t kind, uint32_t duration, uint32_t state);
    HRESULT OnTimer(uint32_t id);
    HRESULT OnCSReply(IMVData*, IMVData*) { return S_OK; }
    HRESULT OnCSTimeOut(IMVData*) { return S_OK; }

    // Posted by the relay; `attempt` names the attempt the probe belonged to.
    void OnNotKeyFrame(uint32_t attempt);
    void OnStreamRecvEnd(uint32_t attempt, PullFigures figures);
    void OnJitterResult(uint32_t attempt, int32_t code);
    void OnHttpFirstData(uint32_t attempt);
    void OnHttpEnd(uint32_t attempt, int32_t code, uint32_t httpStatus);
    void OnHttpFigures(uint32_t attempt, HttpFigures figures);
    void OnCloseWnd(uint32_t attempt);
    void OnRecvJsCallback(uint32_t attempt, CComPtr<IMVData> record);

private:
    enum class Mode { kNone, kRtmpNative, kHttpNative, kWebOnly, kHttpThenWeb, kRtmpThenWeb };
    static Mode ModeOf(const VideoTestParam& param);

    bool IsMsgVideoTestParam(IMVData* data);
    bool IsBusy() const;
    void ResetForCommand();
    void Refuse(int32_t code);
    void StartTest();
    void Start();
    bool StartNative(Mode mode);
    void Stop();
    bool NeedRetry() const;
    void StopRtmpPull();
    // The pull's figures (not its result code) into the result record.
    void TakePullFigures(const PullFigures& figures);
    void StopJitterBuffer();
    void StopHttp();
    void StartWebkitWindow();
    void StopWebkitWindow();
    void ReadSystemFigures();
    void StopFlowTimers();

    VideoTestParam m_param;
    VideoTestResult m_result;
    VideoTestLimits m_limits;
    std::shared_ptr<ProbeRelay> m_relay;  // the current attempt's
    uint32_t m_attempt = 0;
    std::shared_ptr<HttpDownloadProbe> m_http;
    std::shared_ptr<HttpFlvBufferProbe> m_flvBuffer;
    std::shared_ptr<JitterBufferProbe> m_jitter;
    std::shared_ptr<RtmpPullProbe> m_pull;
    std::shared_ptr<WebWindowProbe> m_web;
    std::shared_ptr<FlowTestSessionProbe> m_flow;
    uint32_t m_attemptStart = 0;
    uint32_t m_refTime = 0;
    uint32_t m_firstDataTime = 0;
    bool m_bFirstDataSeen = false;
    uint32_t m_dailyCount = 0;
    uint32_t m_dayStart = 0;
    uint32_t m_tryCount = 0;
    bool m_bTestActive = false;
    bool m_bAttemptRunning = false;
    bool m_bAVActive = false;
    uint32_t m_lastAVClose = 0;

    plugin::WeakRefOwner<VideoQualityTest> m_weak{this};
    plugin::EventDelegateHolder<VideoQualityTest, plugin::SysProtoDataForwarder> m_sysDataSink{this};
    plugin::EventDelegateHolder<VideoQualityTest, AVSessionForwarder> m_avSink{this};
    plugin::EventDelegateHolder<VideoQualityTest, plugin::TimerForwarder> m_timerSink{this};
    plugin::EventDelegateHolder<VideoQualityTest, plugin::HostCSSinkForwarder> m_csSink{this};
};

}  // namespace vqt
