/*
 * Runs one attempt of an upload test: download a sample, have a reader turn it into frames, send
 * them over RTMP, then gather the result. StartDownload resets the state, the HTTP callbacks
 * enforce size and redirect limits, and OnDownloadComplete hands the body to StartSendRTMP, which
 * builds sender, reader and heartbeat. The threads reach the session through SessionLink, whose
 * calls carry the attempt number so that late ones are ignored. Each ending goes through StopTest,
 * which acts once per attempt and either leaves the test open for a retry or sends the report.
 */
#include "camera/vqt/flow_test_session.h"

#include <thread>

#include "camera/vqt/quality_reports.h"
#include "camera/vqt/system_measurements.h"
#include "camera/vqt/test_clock.h"
#include "camera/vqt/vqt_log.h"
#include "platform/com/host_object.h"
#include "platform/host/message_loop.h"

namespace vqt {
namespace {

// The CS reply sink of the reports: both events are ignored.
class IgnoringCSSink final : public com::HostObject<IHostCSSink> {
public:
    HRESULT OnReply(IMVData*, IMVData*) override { return S_OK; }
    HRESULT OnTimeOut(IMVData*) override { return S_OK; }
};

// The session as its attempt's reader and sender see it: frames go to the sender's queue, the
// rest is posted to the main thread through the session's weak reference.
class SessionLink final : public FlowTestLink {
public:
    SessionLink(std::weak_ptr<CFlowTestSession> session, std::weak_ptr<CSendRtmpThread> sender, uint32_t attempt)
        : m_session(std::move(session)), m_sender(std::move(sender)), m_attempt(attempt) {}

    void OnFlvFrame(UploadFrame frame) override {
        // The link does not keep the sender alive; once it is gone, frames are dropped.
        if (auto sender = m_sender.lock()) sender->AddFrame(std::move(frame));
    }
    void OnFlvFrames(UploadBatch batch) override {
        if (auto sender = m_sender.lock()) sender->AddFrames(std::move(batch));
    }
    void OnFlvReadEnd() override {
        if (auto sender = m_sender.lock()) sender->SetInputEnd();
    }
    void PostStopTest() override { Post(&CFlowTestSession::OnLinkStop); }
    void PostUploadStarted() override { Post(&CFlowTestSession::OnUploadStarted); }

private:
    void Post(void (CFlowTestSession::*member)(uint32_t)) {
        // The call holds a weak reference and locks it only when it runs, so a queued call neither
        // prolongs the session's life nor touches a dead one. While it runs, the locked pointer
        // keeps the session alive.
        auto call = [session = m_session, member, attempt = m_attempt] {
            if (auto living = session.lock()) ((*living).*member)(attempt);
        };
        Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
        // Without a main loop the call runs at once, on the calling thread.
        if (!Util::Misc::IsInitAsyncMsgLoop() || !loop || !loop->Post(std::move(call))) call();
    }

    const std::weak_ptr<CFlowTestSession> m_session;
    const std::weak_ptr<CSendRtmpThread> m_sender;
    const uint32_t m_attempt;
};

}  // namespace

CFlowTestSession::CFlowTestSession(VideoTestLimits limits)
    : m_limits(std::move(limits)), m_csSink(new IgnoringCSSink) {}

CFlowTestSession::~CFlowTestSession() {
    // Goes first, while the sender it was given is still there. The session's weak references have
    // expired by now, so calls posted by the threads find no session.
    m_heartbeat.reset();  // joined, with its last heartbeat
    DropClient();
    if (m_reader) m_reader->Stop(0);
    if (m_sender) m_sender->Stop(0);
}

void CFlowTestSession::DropClient() {
    if (!m_client) return;
    m_client->Cancel();
    m_client.reset();
}

bool CFlowTestSession::StartDownload(const VideoTestParam& param, uint32_t tryCount) {
    m_param = param;
    m_running = true;
    m_stopped = false;
    m_downloaded = false;
    m_nTotalVideoFrameSize = m_nCheckBufferCount = 0;
    // Set by the first try only; a retry finds it still set, because StopTest leaves it alone when
    // another try is due.
    if (tryCount == 0) m_testActive = true;
    m_attemptRunning = true;
    m_tryCount = tryCount;
    // From here on, calls posted by the threads of an earlier attempt no longer match and do
    // nothing.
    m_attempt += 1;
    m_result.Reset();
    // A fresh block for each attempt: a CPU reading still under way from the last one adds to the
    // old block, not to this average.
    m_cpu = std::make_shared<CpuSamples>();
    m_redirects = 0;
    m_received = 0;
    DropClient();
    m_client = std::make_unique<CHttpClient>();
    m_downloadStart = GetTickCountms(L"Start dl");
    // A download that cannot start ends through StopTest like a later failure, so the caller
    // learns of it from the result and not from the return value.
    if (!m_client->DownloadToBuffer(m_param.strFlowSrcUrl, 0, this)) {
        VQT_LOG(L"Download failed, ret:%d", 1);
        FailDownload();
    }
    return true;
}

void CFlowTestSession::FailDownload() {
    // Set before StopTest, which asks the reader and the sender for a result only while this is 0.
    m_result.nResult = kResultUploadDownloadFailed;
    StopTest();
}

HRESULT CFlowTestSession::OnDownloadStart(uint32_t, int64_t contentLength) {
    // Compared as signed numbers, so a negative length passes here and OnRecvData's count takes
    // over.
    if (contentLength > static_cast<int64_t>(m_limits.maxSampleBytes)) {
        VQT_LOG(L"dl too large, length=%lld", static_cast<long long>(contentLength));
        FailDownload();
    }
    return S_OK;
}

HRESULT CFlowTestSession::OnRecvData(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t length) {
    m_received += length;
    // A body without an announced length is held to the same cap as it comes.
    if (m_received > m_limits.maxSampleBytes) {
        VQT_LOG(L"dl too large");
        FailDownload();
    }
    return S_OK;
}

HRESULT CFlowTestSession::OnRedirected(uint32_t, const wchar_t* url, uint32_t) {
    m_redirects += 1;
    // Exactly kMaxSampleRedirects redirects are allowed; the next one ends the attempt with a
    // result of its own.
    if (m_redirects > kMaxSampleRedirects) {
        m_result.nResult = kResultTooManyRedirects;
        StopTest();
        return E_FAIL;
    }
    // The command's host list binds the redirect targets too; a refused one ends the download.
    return IsAllowedUrl(L"str_flow_src_url", url ? url : L"", m_limits.flowSrcUrlSchemes, m_limits) ? S_OK : E_FAIL;
}

HRESULT CFlowTestSession::OnDownloadComplete(CHttpClient* client, int32_t errorCode) {
    // Unsigned subtraction survives a tick wrap: from 0xFFFFFFF0 to 0x10 is 32.
    const uint32_t time = GetTickCountms(L"End dl") - m_downloadStart;
    m_result.nDownloadTime = time;
    m_result.dwFileDownloadTime = time;
    // Set for a failed completion too. StopTest uses it to tell a timeout during the download from
    // one after it.
    m_downloaded = true;
    VQT_LOG(L"dl complete, code=%d", errorCode);
    const std::vector<uint8_t>& body = client->GetDownloadBuffer();
    if ((errorCode == kHttpEndComplete || errorCode == kHttpEndNotModified) &&
        body.size() <= m_limits.maxSampleBytes) {
        StartSendRTMP(body.data(), body.size());
    } else {
        FailDownload();
    }
    return S_OK;
}

void CFlowTestSession::StartSendRTMP(const uint8_t* data, size_t size) {
    VQT_LOG(L"StartSendRTMP");
    // The previous attempt's threads are told to stop before their pointers are replaced.
    if (m_sender && m_sender->IsRunning()) {
        VQT_LOG(L"m_SendRtmpThread.StopThread");
        m_sender->Stop(kFlowStopWaitMs);
        VQT_LOG(L"m_SendRtmpThread.StopThread ok");
    }
    // A thread that outlasted its wait holds itself; each attempt has threads of its own.
    m_sender = std::make_shared<CSendRtmpThread>(m_limits);
    if (m_reader && m_reader->IsRunning()) m_reader->Stop(kFlowStopWaitMs);
    m_reader = std::make_shared<FlvReadThread>(m_limits);
    // Made after the new sender, since it holds that sender weakly, and stamped with the current
    // attempt.
    auto link = std::make_shared<SessionLink>(weak_from_this(), m_sender, m_attempt);
    VQT_LOG(L"Create Heartbeat Thread, Suspended");
    m_heartbeat.reset();
    HeartBeatWorker::Send send = m_heartSend;
    if (!send) {
        // Copies the parameters and the sink instead of capturing the session, so the worker needs
        // nothing of the session while it sends.
        send = [param = m_param, sink = m_csSink](uint32_t frameTime) { SendHeartBeat(param, frameTime, sink); };
    }
    // Created but not started; OnUploadStarted starts it once the sender reports that the upload
    // is under way.
    m_heartbeat = std::make_unique<HeartBeatWorker>(m_param.dwUploadHeartInterval, m_sender, std::move(send));
    // The sender is started before the reader that feeds it.
    m_sender->Start(m_param, link);
    m_reader->Start(m_param, data, size, link);
}

void CFlowTestSession::OnUploadStarted(uint32_t attempt) {
    // The post may arrive after a new attempt began or after StopTest, which has removed the
    // heartbeat by then.
    if (attempt != m_attempt || m_stopped || !m_heartbeat) return;
    VQT_LOG(L"Resume Heartbeat Thread");
    m_heartbeat->Start();
}

void CFlowTestSession::OnLinkStop(uint32_t attempt) {
    if (attempt == m_attempt) StopTest();
}

bool CFlowTestSession::IsRunning() {
    // A thread that outlasted its stop wait still counts, so this can stay true for a while after
    // StopTest has cleared m_running.
    return (m_client && m_client->IsRunning()) || (m_reader && m_reader->IsRunning()) ||
           (m_sender && m_sender->IsRunning()) || m_running;
}

bool CFlowTestSession::StartCheckCpu() {
    if (m_stopped) return false;
    try {
        // Detached, so it may outlive the attempt and the session; it shares ownership of the
        // samples and touches nothing else of the session.
        std::thread([samples = m_cpu] {
            double percent = 0;
            if (!GetCPUUsage(percent)) return;
            std::lock_guard lock(samples->lock);
            // Kept in hundredths: a reading of 12.5 adds 1250.
            samples->sum += percent * 100.0;
            samples->count += 1;
        }).detach();
    } catch (const std::system_error&) {
        // If no thread can be started, the average merely has one sample less.
        VQT_LOG(L"CheckCpuThread null");
    }
    return true;
}

bool CFlowTestSession::CheckFrameBuffer() {
    if (m_stopped) return false;
    if (!m_sender || !m_sender->IsRunning()) return true;
    const int32_t queued = m_sender->GetQueuedVideoCount();
    // A negative count is no sample. It is left out of both sum and count, as are checks made
    // while the sender is not running.
    if (queued < 0) return true;
    m_nTotalVideoFrameSize += static_cast<uint32_t>(queued);
    m_nCheckBufferCount += 1;
    return true;
}

bool CFlowTestSession::CheckUploadDuration() {
    // A maximum of 0 means no limit, and the answer is false at once.
    if (m_stopped || m_param.dwMaxUploadDuration == 0) return false;
    if (!m_sender || !m_sender->IsRunning()) return true;
    const uint32_t start = m_sender->GetUploadStartTime();
    // The upload has not started yet, so there is nothing to measure.
    if (start == 0) return true;
    if (GetTickCountms(L"") - start > m_param.dwMaxUploadDuration) {
        VQT_LOG(L"MaxUploadDuration Timeout");
        // No result is set here, so StopTest takes the one the reader or the sender has. This call
        // still answers true; the next answers false.
        StopTest();
    }
    return true;
}

void CFlowTestSession::StopTest(int32_t result) {
    // The first ending wins: once stopped, a later result cannot replace the one recorded, and 0
    // leaves it unchanged.
    if (result != 0 && !m_stopped) m_result.nResult = result;
    StopTest();
}

void CFlowTestSession::StopTest() {
    m_running = false;
    if (m_stopped) return;
    // Set before the threads are stopped, so a second call arriving meanwhile returns above.
    m_stopped = true;
    VQT_LOG(L"StopTest");
    // A timeout while the sample was still coming is reported as a late download instead.
    if (m_result.nResult == kResultTimeout && !m_downloaded) m_result.nResult = kResultUploadDownloadLate;
    DropClient();
    if (m_reader) {
        // Results are read before the threads are told to stop. The sender is asked only if the
        // reader left 0, so the reader's failure takes precedence.
        if (m_result.nResult == 0) m_reader->GetResult(m_result);
        if (m_reader->IsRunning()) m_reader->Stop(kFlowStopWaitMs);
    }
    if (m_sender) {
        if (m_result.nResult == 0) m_sender->GetResult(m_result);
        if (m_sender->IsRunning()) {
            VQT_LOG(L"m_SendRtmpThread.StopThread");
            m_sender->Stop(kFlowStopWaitMs);
            VQT_LOG(L"m_SendRtmpThread.StopThread ok");
        }
    }
    // The last heartbeat leaves before the report, and no worker outlives its attempt.
    m_heartbeat.reset();
    m_result.dwLocalDns = GetLocalDnsAddress();
    m_result.nProxyType = GetProxyType();
    {
        // A detached CPU reading may still be adding its sample.
        std::lock_guard lock(m_cpu->lock);
        m_result.dwCpuUsage = m_cpu->count ? static_cast<uint32_t>(m_cpu->sum / m_cpu->count) : 0;
    }
    // Whole-number average first, then times 100: 7 queued frames over 3 checks give 2, reported
    // as 200. No checks give 0.
    m_result.dwFrameBufSize = m_nCheckBufferCount ? m_nTotalVideoFrameSize / m_nCheckBufferCount * 100 : 0;
    VQT_LOG(L"dwflow_framebuf_size:%d m_nCheckBufferCount:%d m_nTotalVideoFrameSize:%d", m_result.dwFrameBufSize,
            m_nCheckBufferCount, m_nTotalVideoFrameSize);
    m_result.dwFlowMethod = 1;
    if (!GetMemUsage(m_result.dwMemUsagePhy)) VQT_LOG(L"GetMemUsage Failed");
    if (!IsWireless(m_result.dwIsWireless)) VQT_LOG(L"get IsWireless Failed");
    m_attemptRunning = false;
    // When another try is due nothing is sent and m_testActive stays set; only an attempt that is
    // not retried reports.
    if (NeedRetry(m_result.nResult, m_param.dwRetryCnt, m_tryCount)) {
        VQT_LOG(L"NeedRetry, nResult=%d", m_result.nResult);
        return;
    }
    m_testActive = false;
    SendUploadInfo(m_param, m_result, m_tryCount, m_csSink);
}

// The qualifier is needed: inside the class the plain name would find this member and call it
// again.
void CFlowTestSession::GetPCInfo(uint32_t& cores, uint32_t& mhz, uint32_t& memMb) { vqt::GetPCInfo(cores, mhz, memMb); }

}  // namespace vqt
