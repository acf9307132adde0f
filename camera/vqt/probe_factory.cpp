/*
 * Creates the probes of a pull test behind one replaceable factory. GetProbeFactory hands out
 * g_default until SetProbeFactory installs another, and the Create methods here return new probes,
 * set up where they need parameters but not started. The caller starts them and has to expect null
 * where NotBuilt is used.
 */
#include "camera/vqt/probes.h"

#include <atomic>

#include "camera/vqt/flow_test_session.h"
#include "camera/vqt/http_flv_buffer_thread.h"
#include "camera/vqt/http_flv_download.h"
#include "camera/vqt/jitter_buffer_thread.h"
#include "camera/vqt/stream_recv_thread.h"
#include "camera/vqt/vqt_log.h"

namespace vqt {
namespace {

// T has to be named by the caller, since it cannot be deduced from the argument.
template <class T>
std::shared_ptr<T> NotBuilt(const wchar_t* probe) {
    VQT_LOG(L"probe %ls not built", probe);
    return nullptr;
}

ProbeFactory g_default;
// Holds a plain pointer without ownership: a factory set here must outlive its use or be taken out
// with SetProbeFactory(nullptr).
std::atomic<ProbeFactory*> g_factory{&g_default};

}  // namespace

std::shared_ptr<HttpDownloadProbe> ProbeFactory::CreateHttpDownload(const VideoTestParam& param,
                                                                    std::shared_ptr<ProbeEvents> events) {
    return std::make_shared<HttpFlvDownload>(param, std::move(events));
}
std::shared_ptr<HttpFlvBufferProbe> ProbeFactory::CreateHttpFlvBuffer(std::shared_ptr<ProbeEvents> events) {
    return std::make_shared<HttpFlvBufferThread>(std::move(events));
}
std::shared_ptr<JitterBufferProbe> ProbeFactory::CreateJitterBuffer(std::shared_ptr<ProbeEvents> events, uint32_t size,
                                                                    uint32_t stuckThreshold, uint32_t maxDuration,
                                                                    uint32_t frameLeapThreshold) {
    auto jitter = std::make_shared<CJitterBufferThread>(std::move(events));
    // Set before the probe is returned, so no play step can run with the defaults of the class.
    jitter->SetParam(size, stuckThreshold, maxDuration, frameLeapThreshold);
    return jitter;
}
std::shared_ptr<RtmpPullProbe> ProbeFactory::CreateRtmpPull(std::shared_ptr<ProbeEvents> events,
                                                            const VideoTestParam& param) {
    auto pull = std::make_shared<StreamRecvThread>(std::move(events));
    pull->SetParam(param);
    return pull;
}
std::shared_ptr<WebWindowProbe> ProbeFactory::CreateWebWindow(std::shared_ptr<ProbeEvents>) {
    return NotBuilt<WebWindowProbe>(L"WebWindow");
}
std::shared_ptr<FlowTestSessionProbe> ProbeFactory::CreateFlowTestSession() {
    return std::make_shared<CFlowTestSession>();
}

ProbeFactory& GetProbeFactory() { return *g_factory.load(); }
void SetProbeFactory(ProbeFactory* factory) { g_factory.store(factory ? factory : &g_default); }

}  // namespace vqt
