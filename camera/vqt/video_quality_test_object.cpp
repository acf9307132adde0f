/*
 * Takes a test command from its checks to its report. OnSysDataCome parses and admits it,
 * StartTest arms the timers, and Start builds a fresh relay and the attempt's probes. A probe
 * event, a timer or an AV session then puts a code in m_result.nResult and calls Stop, which takes
 * the probes down, gathers figures and either sends the report or leaves the test waiting for the
 * retry timer. m_bTestActive spans the whole test with its retries, m_bAttemptRunning a single
 * attempt. Upload tests (dwFlowMethod 1) run in m_flow instead, which keeps its own state and is
 * ended through StopTest.
 */
#include "camera/vqt/video_quality_test_object.h"

#include <arpa/inet.h>

#include <cstdio>

#include "camera/vqt/probe_relay.h"
#include "camera/vqt/quality_reports.h"
#include "camera/vqt/system_measurements.h"
#include "camera/vqt/test_clock.h"
#include "camera/vqt/vqt_log.h"
#include "platform/base/md5.h"
#include "platform/host/mv_string.h"
#include "platform/host/mv_timer.h"
#include "platform/host/proto_data_source.h"
#include "plugin/main_thread_check.h"

namespace vqt {
namespace {

constexpr uint16_t kCommandType = 0x210;
constexpr uint32_t kCommandSubtype = 0x34;
constexpr uint32_t kThreadStopWaitMs = 500;
constexpr uint32_t kRetryIntervalMs = 1000;
constexpr uint32_t kCpuIntervalMs = 5000;
constexpr uint32_t kUploadDurationIntervalMs = 100;
constexpr size_t kMaxDigestBytes = 1023;

// Stops a thread probe with a bounded wait and drops the test's reference; a thread that runs on
// holds the probe itself.
template <class P>
void StopThreadProbe(std::shared_ptr<P>& probe, const wchar_t* name) {
    // An empty pointer is accepted, so callers may stop a probe that was not built or is already
    // gone. The wait runs on the caller's thread, the main one, which is why it is bounded.
    if (!probe) return;
    probe->AskStop();
    if (!probe->WaitStopped(kThreadStopWaitMs)) VQT_LOG(L"%ls did not stop in time, left to end on its own", name);
    probe.reset();
}

}  // namespace

VideoQualityTest::VideoQualityTest() = default;

VideoQualityTest::~VideoQualityTest() {
    // Uninit invalidates the weak reference too; doing it here covers an object released without
    // Uninit. It goes first, so that calls the relay has already posted find no object to run on.
    m_weak.Invalidate();
    m_sysDataSink.Detach();
    m_avSink.Detach();
    m_timerSink.Detach();
    m_csSink.Detach();
}

void* VideoQualityTest::Cast(REFIID iid) {
    // Both bases derive from IUnknown, so the cast names one of them. COM identity needs the same
    // IUnknown pointer from every query, hence the fixed route through IPluginObject. No reference
    // is added here.
    if (iid == IID_OF(IUnknown) || iid == IPluginObject::kIid || iid == IPluginObject::kIid2 ||
        iid == IID_OF(IDispatch)) {
        return static_cast<IPluginObject*>(this);
    }
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT VideoQualityTest::Init() {
    // The number in Bind is the handler's place in the forwarder's Handlers tuple: for AV sessions
    // 0 is the begin with two arguments and 1 the close with three.
    m_sysDataSink->Bind<0>(&VideoQualityTest::OnSysDataCome);
    m_avSink->Bind<0>(&VideoQualityTest::OnAVSessionBegin);
    m_avSink->Bind<1>(&VideoQualityTest::OnAVSessionClose);
    m_csSink->Bind<0>(&VideoQualityTest::OnCSReply);
    m_csSink->Bind<1>(&VideoQualityTest::OnCSTimeOut);
    m_timerSink->Bind<0>(&VideoQualityTest::OnTimer);
    return S_OK;
}

HRESULT VideoQualityTest::Uninit() {
    // First of all steps, because probes may still post events while they are stopped below, and
    // those must not reach an object that is being taken down. No report is sent from here.
    m_weak.Invalidate();
    StopHttp();
    m_sysDataSink->ReleaseHandlers();
    m_avSink->ReleaseHandlers();
    m_csSink->ReleaseHandlers();
    // Id 0 stands for every timer of this sink; single timers are erased by their own id
    // elsewhere.
    MVTimer::EraseTimerCallback(m_timerSink.Sink(), 0);
    m_timerSink->ReleaseHandlers();
    StopThreadProbe(m_flvBuffer, L"HttpFlvBuffer");
    StopJitterBuffer();
    StopThreadProbe(m_pull, L"RtmpPull");
    if (m_web) m_web->Close();
    m_web.reset();
    m_flow.reset();
    return S_OK;
}

HRESULT VideoQualityTest::GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    if (eventIid == IID_OF(IAVSessionEvent)) *sink = m_avSink.Sink();
    if (eventIid == IID_OF(SysProtoDataEvent)) *sink = m_sysDataSink.Sink();
    // Any other interface, the timer and CS sinks included, leaves *sink null. The reference added
    // below belongs to the caller.
    if (!*sink) return E_NOINTERFACE;
    (*sink)->AddRef();
    return S_OK;
}

HRESULT VideoQualityTest::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

VideoQualityTest::Mode VideoQualityTest::ModeOf(const VideoTestParam& p) {
    // Use method 1 is native, 2 and 3 go through the web window. The web-only case must be tested
    // before the two mixed ones, which would match as well: protocol 2 with method 2 gives
    // kWebOnly when dwSkipNative is 1 and kHttpThenWeb when it is 0, while protocol 2 with method
    // 1 gives kNone.
    const bool web = p.dwUseMethod == 2 || p.dwUseMethod == 3;
    if (p.eProtocol == 3 && p.dwUseMethod == 1) return Mode::kRtmpNative;
    if (p.eProtocol == 1 && p.dwUseMethod == 1) return Mode::kHttpNative;
    if (web && p.dwSkipNative == 1 && p.eProtocol >= 1 && p.eProtocol <= 4) return Mode::kWebOnly;
    if (web && p.eProtocol == 3) return Mode::kRtmpThenWeb;
    if (web && (p.eProtocol == 1 || p.eProtocol == 2 || p.eProtocol == 4)) return Mode::kHttpThenWeb;
    return Mode::kNone;
}

bool VideoQualityTest::IsMsgVideoTestParam(IMVData* data) {
    if (!data) {
        VQT_LOG(L"IsMsgVideoTestParam, pData is NULL.");
        return false;
    }
    if (!data->Has("msg_videotest")) {
        VQT_LOG(L"Param Not Found");
        return false;
    }
    return true;
}

// The pull counts as long as m_pull is held, also after it was asked to stop; OnStreamRecvEnd lets
// go of it. The jitter and FLV buffers are not asked, as they run beside a pull or a download.
bool VideoQualityTest::IsBusy() const { return m_http || m_pull || m_web || (m_flow && m_flow->IsRunning()); }

void VideoQualityTest::ResetForCommand() {
    m_param.Reset();
    m_result.Reset();
    m_attemptStart = m_refTime = m_firstDataTime = 0;
    m_bFirstDataSeen = false;
}

void VideoQualityTest::Refuse(int32_t code) {
    // A refusal takes the same way out as a finished test: Stop adds the system figures and sends
    // the report from m_param and m_result.
    m_result.Reset();
    m_result.nResult = code;
    Stop();
}

HRESULT VideoQualityTest::OnSysDataCome(uint16_t type, uint32_t subtype, IMVData*, IMVData* body) {
    plugin::CheckOnMainThread("VideoQualityTest", "OnSysDataCome");
    if (type != kCommandType || subtype != kCommandSubtype) return S_OK;
    VQT_LOG(L"OnSysDataCome.");
    if (!IsMsgVideoTestParam(body)) return S_OK;
    m_limits = VideoTestLimits::FromSettings();
    if (IsBusy()) {
        VQT_LOG(L"CMD Received When ing");
        // Parsed into locals, because m_param and m_result belong to the running test. Whether the
        // parse succeeds makes no difference: the answer is kResultBusy, and the parsed values
        // just go along with it.
        VideoTestParam param;
        ParseVideoTestParam(body, param, m_limits);
        VideoTestResult busy;
        busy.nResult = kResultBusy;
        SendVideoTestInfo_ErrorReject(busy, param, m_csSink.Sink());
        return S_OK;
    }
    // A test waiting for its retry has its one report before the new command takes its place.
    if (m_bTestActive) {
        VQT_LOG(L"CMD Received When retry pending, nResult=%d", m_result.nResult);
        MVTimer::EraseTimerCallback(m_timerSink.Sink(), 0);
        m_bTestActive = m_bAttemptRunning = false;
        // Has to come before ResetForCommand, which wipes the old test's parameters and its last
        // result.
        SendInfo(m_param, m_result, m_tryCount, m_csSink.Sink());
    }
    ResetForCommand();
    if (!ParseVideoTestParam(body, m_param, m_limits)) {
        // Tells a combination that is not offered from a bad value in one that is. Without the
        // upload flow, protocol 5 gives kResultNotSupported, while protocol 3 with some other
        // value refused by the parser gives kResultParamError.
        const bool supported = m_param.dwFlowMethod == 1 ? m_param.dwUploadProtocol == 1 && m_param.eProtocol == 1
                                                         : m_param.eProtocol <= 4;
        Refuse(supported ? kResultParamError : kResultNotSupported);
        return S_OK;
    }
    VQT_LOG(L"ReceivedParam dwFlowMethod=%d eProtocol=%d,dwTimeout=%d,dwMaxDuration=%d,dwMaxRecvLen=%d,"
            L"dwJitterbufSize=%d,dwStuckThreshold=%d,dwAftercallThreshold=%d,dwFrameLeapThreshold=%d",
            m_param.dwFlowMethod, m_param.eProtocol, m_param.dwTimeout, m_param.dwMaxDuration, m_param.dwMaxRecvLen,
            m_param.dwJitterbufSize, m_param.dwStuckThreshold, m_param.dwAftercallThreshold,
            m_param.dwFrameLeapThreshold);
    const uint32_t t = GetTickCountms(L"CMD Received");
    // The window opens with the first command that comes more than kDayMs after the last opening,
    // not at midnight. Unsigned subtraction keeps the difference right when the 32-bit tick count
    // wraps once.
    if (t - m_dayStart > kDayMs) {
        m_dailyCount = 0;
        m_dayStart = t;
    }
    // StartTest raises the count, so commands refused here do not use it up. Counts 0 to 9 let a
    // command in; the eleventh in a window is refused.
    if (m_dailyCount >= kDailyLimit) {
        VQT_LOG(L"more than 10 oneday");
        Refuse(kResultDailyLimit);
    } else if (m_bAVActive) {
        Refuse(kResultAVActive);
    } else if (m_param.dwAftercallThreshold != 0 && (t - m_lastAVClose) / 1000 > m_param.dwAftercallThreshold) {
        // Whole seconds are compared, so a threshold of 30 still admits a command 30,999 ms after
        // the close and refuses it from 31,000 ms on. A threshold of 0 turns the check off.
        Refuse(kResultAfterCall);
    } else if (m_param.dwFlowMethod != 1 && ModeOf(m_param) == Mode::kNone) {
        // No mode would start nothing and report nothing, holding the test and its retry timer for
        // good: answered at once, not counted.
        VQT_LOG(L"Unsupport Protocal and Method");
        Refuse(kResultNotSupported);
    } else {
        StartTest();
    }
    return S_OK;
}

void VideoQualityTest::StartTest() {
    m_tryCount = 0;
    Start();
    // Start may already have failed and reported, which clears m_bTestActive. Timers are armed
    // just for a test that is still alive, since nothing would be left for them to act on.
    if (m_param.dwRetryCnt > 0 && (m_bTestActive || (m_flow && m_flow->IsTestActive()))) {
        MVTimer::EraseTimerCallback(m_timerSink.Sink(), kRetryTimer);
        MVTimer::SetInterval(kRetryIntervalMs, m_timerSink.Sink(), kRetryTimer);
    }
    if (m_bTestActive || (m_flow && m_flow->IsTestActive())) {
        // Needed for upload tests, whose path through Start sets no time-out; theirs therefore
        // covers the whole test with its retries. For the others Start sets it again on each
        // attempt.
        MVTimer::EraseTimerCallback(m_timerSink.Sink(), kTimeoutTimer);
        MVTimer::SetTimeout(m_param.dwTimeout, m_timerSink.Sink(), kTimeoutTimer);
    }
    // Counts the test once, even when its start failed. Retries call Start directly and are not
    // counted.
    ++m_dailyCount;
}

void VideoQualityTest::Start() {
    VQT_LOG(L"Start FlowMethod = %d eProtocol = %d, UseMothed = %d, RetryCntParam = %d, CurTryCnt = %d",
            m_param.dwFlowMethod, m_param.eProtocol, m_param.dwUseMethod, m_param.dwRetryCnt, m_tryCount);
    m_result.Reset();
    m_attemptStart = GetTickCountms(L"Start clock", true);
    // The attempt number is raised before any probe exists, so each event of this attempt carries
    // the number that m_attempt holds, and events from the relay before it no longer match.
    m_relay = std::make_shared<ProbeRelay>(m_weak.GetWeakPtr(), ++m_attempt);
    m_bFirstDataSeen = false;
    if (m_param.dwFlowMethod == 1) {
        VQT_LOG(L"FlowInfo: MaxUploadDuration=%d, MaxUploadLen=%d, FrameBufInterval=%d, FrameBufSize=%d ",
                m_param.dwMaxUploadDuration, m_param.dwMaxUploadLen, m_param.dwFrameBufInterval, m_param.dwFrameBufSize);
        // The session is kept over retries and told the try number; it is created just for the
        // first attempt.
        if (!m_flow) m_flow = GetProbeFactory().CreateFlowTestSession();
        if (!m_flow || !m_flow->StartDownload(m_param, m_tryCount)) {
            // Dropped before the refusal, so that StartTest finds no active session afterwards and
            // arms no timers.
            m_flow.reset();
            m_bTestActive = m_bAttemptRunning = true;  // the report below ends them
            Refuse(kResultNotSupported);
            return;
        }
        // On a retry the timers of the failed attempt may still be set; clearing them makes each
        // interval count from this attempt.
        StopFlowTimers();
        MVTimer::SetInterval(kCpuIntervalMs, m_timerSink.Sink(), kCpuTimer);
        MVTimer::SetInterval(m_param.dwFrameBufInterval, m_timerSink.Sink(), kFrameBufTimer);
        MVTimer::SetTimeout(m_param.dwMaxDownloadDuration, m_timerSink.Sink(), kDownloadTimer);
        // A maximum of 0 leaves the upload duration unchecked.
        if (m_param.dwMaxUploadDuration != 0)
            MVTimer::SetInterval(kUploadDurationIntervalMs, m_timerSink.Sink(), kUploadDurationTimer);
        return;
    }
    if (m_tryCount == 0) m_bTestActive = true;
    m_bAttemptRunning = true;
    const Mode mode = ModeOf(m_param);
    // The reference time handed to the jitter buffer's EndMeasure. HTTP modes start from the
    // attempt's start, and OnHttpFigures may replace it; for RTMP, Stop takes it from the pull it
    // still holds.
    if (mode == Mode::kHttpNative || mode == Mode::kHttpThenWeb) m_refTime = m_attemptStart;
    m_result.strLastUrl = m_param.strUrl;
    // Restarted with every attempt, so here dwTimeout limits one attempt and not the test as a
    // whole.
    MVTimer::EraseTimerCallback(m_timerSink.Sink(), kTimeoutTimer);
    MVTimer::SetTimeout(m_param.dwTimeout, m_timerSink.Sink(), kTimeoutTimer);
    if (!StartNative(mode)) {
        m_result.nResult = kResultNotSupported;
        Stop();
    }
}

// The probes of the mode, in the mode's order; false when one is not built or does not start.
bool VideoQualityTest::StartNative(Mode mode) {
    ProbeFactory& factory = GetProbeFactory();
    auto startJitter = [&] {
        StopJitterBuffer();
        m_jitter = factory.CreateJitterBuffer(m_relay, m_param.dwJitterbufSize, m_param.dwStuckThreshold,
                                              m_param.dwMaxDuration, m_param.dwFrameLeapThreshold);
        if (!m_jitter || !m_jitter->Start()) return false;
        // Joined to the relay after its thread has started, so frames are not handed to a buffer
        // that failed to start.
        m_relay->SetJitterBuffer(m_jitter);
        return true;
    };
    auto startPull = [&] {
        StopThreadProbe(m_pull, L"RtmpPull");
        m_pull = factory.CreateRtmpPull(m_relay, m_param);
        return m_pull && m_pull->Start();
    };
    auto startHttp = [&] {
        StopHttp();
        m_http = factory.CreateHttpDownload(m_param, m_relay);
        return m_http && m_http->Start();
    };
    auto startFlvBuffer = [&] {
        StopThreadProbe(m_flvBuffer, L"HttpFlvBuffer");
        m_flvBuffer = factory.CreateHttpFlvBuffer(m_relay);
        if (!m_flvBuffer || !m_flvBuffer->Start()) return false;
        m_relay->SetFlvBuffer(m_flvBuffer);
        return true;
    };
    switch (mode) {
    // The jitter buffer comes first, so that it is in place when the pull delivers its first
    // frame. The chain ends at the first failure; Start then calls Stop, which takes down whatever
    // did start.
    case Mode::kRtmpNative: return startJitter() && startPull();
    case Mode::kHttpNative: return startHttp() && startJitter() && startFlvBuffer();
    // The window is not opened yet: OnHttpFirstData does that while the download goes on, and for
    // RTMP OnStreamRecvEnd does it after a pull that ended in kResultOk.
    case Mode::kHttpThenWeb: return startHttp();
    case Mode::kRtmpThenWeb: return startPull();
    case Mode::kWebOnly:
        StartWebkitWindow();
        // True even if the window did not open: StartWebkitWindow has then called Stop itself, and
        // returning false would make Start stop and report a second time.
        return true;
    case Mode::kNone: break;
    }
    return false;
}

// The vqt:: prefix picks the free function; a plain NeedRetry would find this member, which takes
// no arguments.
bool VideoQualityTest::NeedRetry() const { return vqt::NeedRetry(m_result.nResult, m_param.dwRetryCnt, m_tryCount); }

void VideoQualityTest::Stop() {
    VQT_LOG(L"Stop startConnectTime=%d", m_attemptStart);
    // Decided from m_result.nResult, so callers set the code before they call Stop. When a retry
    // is due the timers stay: the retry timer must still tick, and OnTimer ignores a time-out that
    // finds no probe running.
    const bool retry = NeedRetry();
    if (!retry) MVTimer::EraseTimerCallback(m_timerSink.Sink(), 0);
    const bool web = m_param.dwUseMethod == 2 || m_param.dwUseMethod == 3;
    auto rtmpStep = [this] {
        if (!m_pull) return;
        // Asked but not waited for. m_pull stays set until the end event posted by its thread
        // reaches OnStreamRecvEnd, and until then IsBusy turns new commands away.
        m_pull->AskStop();
        TakePullFigures(m_pull->Results());
        m_refTime = m_result.dwRtmpRefTime;
    };
    if (m_param.eProtocol == 3 && m_param.dwUseMethod == 1) {
        // Before StopJitterBuffer, because this step sets the m_refTime that EndMeasure is given.
        rtmpStep();
        StopJitterBuffer();
    } else if (m_param.eProtocol == 1 && m_param.dwUseMethod == 1) {
        // Read before StopHttp lets go of the probe.
        if (m_http) m_result.nHttpCode = m_http->StatusCode();
        StopHttp();
        if (m_relay) m_relay->SetFlvBuffer(nullptr);
        StopThreadProbe(m_flvBuffer, L"HttpFlvBuffer");
        // Without first data in this attempt m_firstDataTime holds no time of its own, so no
        // duration is worked out.
        if (m_bFirstDataSeen) m_result.nDownloadTime = GetTickCountms(L"Stop clock") - m_firstDataTime;
        StopJitterBuffer();
    } else if (m_param.eProtocol != 3 && web) {
        StopHttp();
        StopWebkitWindow();
    } else if (m_param.eProtocol == 3 && web) {
        rtmpStep();
        StopWebkitWindow();
    }
    m_attemptStart = 0;
    ReadSystemFigures();
    if (retry) {
        // m_bTestActive stays true and m_result keeps this attempt's outcome: the retry timer
        // looks for just this pair of flags, and a new command arriving in the gap reports that
        // outcome.
        m_bAttemptRunning = false;
        VQT_LOG(L"NeedRetry, nResult=%d", m_result.nResult);
        return;
    }
    m_bTestActive = m_bAttemptRunning = false;
    SendInfo(m_param, m_result, m_tryCount, m_csSink.Sink());
}

void VideoQualityTest::ReadSystemFigures() {
    m_result.dwLocalDns = GetLocalDnsAddress();
    m_result.nProxyType = GetProxyType();
    double cpu = 0;
    if (GetCPUUsage(cpu)) {
        // Cut to a whole number: 0.256 is stored as 25. A figure that cannot be read is logged and
        // does not hold up the report.
        m_result.dwCpuUsage = static_cast<uint32_t>(cpu * 100);
    } else {
        VQT_LOG(L"GetCPUUsage Failed");
        m_result.dwCpuUsage = 0;
    }
    if (!GetMemUsage(m_result.dwMemUsagePhy)) VQT_LOG(L"GetMemUsage Failed");
    if (!IsWireless(m_result.dwIsWireless)) VQT_LOG(L"get IsWireless Failed");
}

void VideoQualityTest::StopRtmpPull() { StopThreadProbe(m_pull, L"RtmpPull"); }

void VideoQualityTest::TakePullFigures(const PullFigures& f) {
    // The result code is left alone because Stop calls this after its caller has chosen the code.
    m_result.dwServerIp = f.dwServerIp;
    m_result.nDnsTime = f.nDnsTime;
    m_result.nTcpconnTime = f.nTcpconnTime;
    m_result.nHandShakeTime = f.nHandShakeTime;
    m_result.nStreamConnectTime = f.nStreamConnectTime;
    m_result.nFirstDelay = f.nFirstDelay;
    m_result.nPkgSize = f.nPkgSize;
    m_result.nDownloadTime = f.nDownloadTime;
    m_result.dwRtmpRefTime = f.dwRtmpRefTime;
}

void VideoQualityTest::StopJitterBuffer() {
    if (!m_jitter) return;
    // No frame is handed to the jitter buffer once this returns.
    if (m_relay) m_relay->SetJitterBuffer(nullptr);
    // The figures go into m_result while the probe is still held; StopThreadProbe below drops it.
    m_jitter->EndMeasure(m_result, m_refTime);
    StopThreadProbe(m_jitter, L"JitterBuffer");
}

void VideoQualityTest::StopHttp() {
    if (m_http) m_http->Stop();
    m_http.reset();
}

void VideoQualityTest::StartWebkitWindow() {
    VQT_LOG(L"StartWebkitWindow");
    if (m_web) m_web->Close();
    m_web = GetProbeFactory().CreateWebWindow(m_relay);
    CComPtr<IMVData> record;
    if (!m_web || FAILED(Util::Data::CreateMVData(&record))) {
        // Cleared before Stop, so that StopWebkitWindow finds no window and writes no digest for
        // one that was not opened.
        m_web.reset();
        m_result.nResult = kResultNotSupported;
        Stop();
        return;
    }
    // The address the native step ended at after redirects, if there is one, so the page plays the
    // same stream.
    const std::wstring& url = m_result.strLastUrl.empty() ? m_param.strUrl : m_result.strLastUrl;
    record->SetStr("stream_url", url.c_str());
    // use_method is passed one lower: the command's 2 and 3 become 1 and 2. It cannot wrap below
    // 0, because the window is opened in web modes alone.
    const struct {
        const char* key;
        uint32_t value;
    } values[] = {
        {"protocol", m_param.eProtocol},
        {"timeout", m_param.dwTimeout},
        {"max_duration", m_param.dwMaxDuration},
        {"max_recv_len", m_param.dwMaxRecvLen},
        {"jitterbuf_size", m_param.dwJitterbufSize},
        {"stuck_threshold", m_param.dwStuckThreshold},
        {"aftercall_threshold", m_param.dwAftercallThreshold},
        {"frame_leap_threshold", m_param.dwFrameLeapThreshold},
        {"use_method", m_param.dwUseMethod - 1},
    };
    for (const auto& v : values) record->SetDWord(v.key, v.value);
    record->SetStr("webkit_url", m_param.strWebkitUrl.c_str());
    if (!m_web->Open(record)) {
        m_web.reset();
        m_result.nResult = kResultNotSupported;
        Stop();
    }
}

void VideoQualityTest::StopWebkitWindow() {
    VQT_LOG(L"StopWebkitWindow");
    // The digest is written just for tests that had a window open.
    if (!m_web) return;
    m_web->Close();
    m_web.reset();
    if (m_param.strWebkitUrl.empty()) return;
    std::string utf8 = Util::Convert::Utf8FromWS(m_param.strWebkitUrl);
    // Two addresses that share their first 1023 UTF-8 bytes get the same digest. The cut may split
    // a character, which does not matter to a hash over bytes.
    if (utf8.size() > kMaxDigestBytes) utf8.resize(kMaxDigestBytes);
    const auto digest = vx::Md5({reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()});
    std::wstring hex;
    for (const uint8_t b : digest) {
        // Two digits and the terminating null. The zero padding keeps each byte at two digits: 10
        // becomes 0a.
        wchar_t two[3];
        std::swprintf(two, 3, L"%02x", b);
        hex += two;
    }
    m_result.strWebkitUrlMd5 = hex;
}

void VideoQualityTest::StopFlowTimers() {
    for (const uint32_t id : {kCpuTimer, kFrameBufTimer, kUploadDurationTimer, kDownloadTimer})
        MVTimer::EraseTimerCallback(m_timerSink.Sink(), id);
}

HRESULT VideoQualityTest::OnTimer(uint32_t id) {
    plugin::CheckOnMainThread("VideoQualityTest", "OnTimer");
    IMVTimerCallback* sink = m_timerSink.Sink();
    // Ticks of the upload timers can come when no upload session is left. The three checks below
    // then erase their own timer, just as they do when the session answers false.
    const bool upload = m_param.dwFlowMethod == 1 && m_flow;
    switch (id) {
    case kTimeoutTimer:
        // A time-out may find the test between two attempts. A held pull is not enough to count,
        // since it may have been asked to stop already, so IsRunning is asked as well.
        if (!(m_http || (m_pull && m_pull->IsRunning()) || m_web || (m_flow && m_flow->IsRunning()))) break;
        VQT_LOG(L"Timeout");
        m_result.nResult = kResultTimeout;
        if (upload) {
            StopFlowTimers();
            // The session ends its own test. Stop is not used here, as it would send this object's
            // report as well.
            m_flow->StopTest(kResultTimeout);
        } else {
            Stop();
        }
        break;
    case kCpuTimer:
        if (!upload || !m_flow->StartCheckCpu()) MVTimer::EraseTimerCallback(sink, kCpuTimer);
        break;
    case kFrameBufTimer:
        if (!upload || !m_flow->CheckFrameBuffer()) MVTimer::EraseTimerCallback(sink, kFrameBufTimer);
        break;
    case kUploadDurationTimer:
        if (!upload || !m_flow->CheckUploadDuration()) MVTimer::EraseTimerCallback(sink, kUploadDurationTimer);
        break;
    // Ticks every 1000 ms for the whole test and acts just when the test is active but no attempt
    // runs. An attempt that fails 300 ms after a tick is thus started again 700 ms later. Once the
    // test has ended, the timer erases itself.
    case kRetryTimer:
        if (!m_bTestActive && !(upload && m_flow->IsTestActive())) {
            MVTimer::EraseTimerCallback(sink, kRetryTimer);
        } else if (upload ? m_flow->IsTestActive() && !m_flow->IsAttemptRunning()
                          : m_bTestActive && !m_bAttemptRunning) {
            ++m_tryCount;
            Start();
        }
        break;
    case kDownloadTimer:
        // Fires once, dwMaxDownloadDuration after the attempt's start; if the file is there by
        // then, nothing happens.
        if (upload && !m_flow->IsDownloaded()) {
            VQT_LOG(L"dl timeout");
            StopFlowTimers();
            m_flow->StopTest(kResultUploadDownloadLate);
        }
        break;
    default: break;
    }
    return S_OK;
}

HRESULT VideoQualityTest::OnAVSessionBegin(uint32_t, uint32_t) {
    // Kept even when nothing runs, because OnSysDataCome refuses commands while it is set.
    m_bAVActive = true;
    if (!IsBusy()) return S_OK;
    m_result.nResult = kResultAVBegan;
    if (m_param.dwFlowMethod == 1 && m_flow) {
        m_flow->StopTest(kResultAVBegan);
    } else {
        Stop();
    }
    return S_OK;
}

HRESULT VideoQualityTest::OnAVSessionClose(uint32_t kind, uint32_t duration, uint32_t state) {
    m_lastAVClose = GetTickCountms(L"LastAVSessionClose clock");
    m_bAVActive = false;
    // Kinds 0 and 1 are sent as 1 and 2. Other kinds and states send nothing, but they still move
    // the close time and clear the active flag above.
    if (state == 3 && kind <= 1) SendEndFlag(kind == 0 ? 1 : 2, duration, m_param, m_csSink.Sink());
    return S_OK;
}

void VideoQualityTest::OnNotKeyFrame(uint32_t attempt) {
    // The second condition keeps one attempt from ending twice: several probes can report on it,
    // and the first to call Stop clears m_bAttemptRunning.
    if (attempt != m_attempt || !m_bAttemptRunning) return;
    m_result.nResult = kResultNotKeyFrame;
    Stop();
}

void VideoQualityTest::OnStreamRecvEnd(uint32_t attempt, PullFigures figures) {
    if (attempt != m_attempt || !m_pull) return;
    // The end of a pull that Stop asked to end, or one that comes after the attempt is over. The
    // result already stands, so all that remains is to let go of the probe, which makes the object
    // free again.
    if (m_pull->WasAskedToStop() || !m_bAttemptRunning) {
        StopRtmpPull();
        return;
    }
    m_result.nResult = figures.nResult;
    // Taken over before m_pull is dropped. Stop then finds no pull and leaves these figures as
    // they are.
    TakePullFigures(figures);
    StopRtmpPull();
    if (m_param.dwUseMethod != 1 && figures.nResult == kResultOk) {
        StartWebkitWindow();
    } else {
        Stop();
    }
}

void VideoQualityTest::OnJitterResult(uint32_t attempt, int32_t code) {
    if (attempt != m_attempt || !m_bAttemptRunning) return;
    m_result.nResult = code;
    Stop();
}

void VideoQualityTest::OnHttpFirstData(uint32_t attempt) {
    // Later data events of the attempt are ignored, as they would move the start of the download
    // time and open another window.
    if (attempt != m_attempt || !m_bAttemptRunning || m_bFirstDataSeen) return;
    m_bFirstDataSeen = true;
    m_firstDataTime = GetTickCountms(L"");
    if (ModeOf(m_param) == Mode::kHttpThenWeb) StartWebkitWindow();
}

void VideoQualityTest::OnHttpEnd(uint32_t attempt, int32_t code, uint32_t httpStatus) {
    if (attempt != m_attempt || !m_bAttemptRunning) return;
    // A code of 0 leaves the result as it stands.
    if (code != 0) m_result.nResult = code;
    m_result.nHttpCode = httpStatus;
    Stop();
}

void VideoQualityTest::OnHttpFigures(uint32_t attempt, HttpFigures f) {
    if (attempt != m_attempt || !m_bAttemptRunning) return;
    m_result.nRedirectCnt = f.nRedirectCnt;
    // Empty or zero values leave what Start put there: the command's own address and the attempt's
    // start time.
    if (!f.strLastUrl.empty()) m_result.strLastUrl = f.strLastUrl;
    m_result.nScheduleTime = f.nScheduleTime;
    m_result.dwServerIp = f.dwServerIp;
    m_result.nTcpconnTime = f.nTcpconnTime;
    m_result.nFirstDelay = f.nFirstDelay;
    m_result.nPkgSize = f.nPkgSize;
    if (f.refTime != 0) m_refTime = f.refTime;
}

void VideoQualityTest::OnCloseWnd(uint32_t attempt) {
    // m_web is the guard here, since Stop clears it: a close or page result posted after that does
    // nothing.
    if (attempt != m_attempt || !m_web) return;
    VQT_LOG(L"OnCloseWnd");
    m_result.nResult = kResultWebClosed;
    Stop();
}

void VideoQualityTest::OnRecvJsCallback(uint32_t attempt, CComPtr<IMVData> record) {
    if (attempt != m_attempt || !m_web) return;
    const struct {
        const char* key;
        uint32_t* field;
    } fields[] = {
        {"dwFFrameDelay", &m_result.nFirstFrameDelay}, {"dwPlayDuration", &m_result.nPlayDuration},
        {"dwStuckDuration", &m_result.nStuckDuration}, {"dwPkgSize", &m_result.nPkgSize},
        {"dwStuckCnt", &m_result.nStuckCnt},           {"dwDtsAbnormalCnt", &m_result.nDtsAbnormalCnt},
        {"dwFrameLeapCnt", &m_result.nFrameLeapCnt},   {"dwFirstPlayDelay", &m_result.nFirstPlayDelay},
        {"dwRestDuration", &m_result.nRestDuration},   {"dwDownloadTime", &m_result.nDownloadTime},
    };
    uint32_t code = 0;
    std::wstring text;
    // The page's figures replace those of the native step. Clearing them first keeps, say, the
    // download's nPkgSize from passing as the page's when there is no record.
    for (const auto& f : fields) *f.field = 0;
    if (record) {
        record->GetDWord("dwResultCode", &code);
        for (const auto& f : fields) record->GetDWord(f.key, f.field);
        text = Util::Data::GetMVDataStr(record, "sWebkitResult").str();
    }
    m_result.nResult = static_cast<int32_t>(code);
    if (!text.empty()) m_result.strWebkitResult = text;
    m_result.dwLocalDns = GetLocalDnsAddress();
    m_result.nProxyType = GetProxyType();
    VQT_LOG(L"OnRecvJsCallback, dwResultCode[%u] dwFristFrameDelay[%u] dwPlayDuration[%u] dwStuckDuration[%u] "
            L"dwPkgSize[%u] dwStuckCnt[%u] dwDtsAbnormalCnt[%u] dwFrameLeapCnt[%u] dwFirstPlayDelay[%u] "
            L"dwRestDuration[%d] dwDownloadTime[%u] strWebkitResult[%ls]",
            code, m_result.nFirstFrameDelay, m_result.nPlayDuration, m_result.nStuckDuration, m_result.nPkgSize,
            m_result.nStuckCnt, m_result.nDtsAbnormalCnt, m_result.nFrameLeapCnt, m_result.nFirstPlayDelay,
            m_result.nRestDuration, m_result.nDownloadTime, m_result.strWebkitResult.c_str());
    Stop();
}

}  // namespace vqt
