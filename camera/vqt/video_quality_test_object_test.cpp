/*
 * Drives the test object as the host and its probes would, without network or real time. World
 * sets up the host context, a recording CS service, fake probes and a manual clock. Commands and
 * AV events enter through the host, probe results come from separate threads through the relay
 * each fake keeps, and Advance moves the clock for the timers. An empty call on the main loop
 * after each event acts as a barrier, so the checks on sent reports and built probes see the
 * finished effect. Each scenario has a World of its own.
 */
#include "camera/vqt/video_quality_test_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/vqt/system_measurements.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/host/host_context.h"
#include "platform/host/message_loop.h"
#include "platform/host/proto_data_source.h"
#include "plugin/host_context.h"

namespace vqt {
namespace {

constexpr GUID kCSService = com::MakeGuid("{883159B6-4B81-4046-9E08-DD11E038E023}");

struct Sent {
    uint32_t subcmd = 0;
    int32_t result = 0;
    std::string sendback;
    bool hasSuccessNum = false;
};

// The host's CS service: records each report's subcommand, result and sendback.
class RecordingCSService final : public com::HostObject<IHostCSService> {
public:
    HRESULT Send(IMVData* request, const wchar_t*, IHostCSSink*) override {
        Sent s;
        CComPtr<IMVData> head, body;
        request->GetData("msg_cs_head", &head);
        head->GetDWord("uint32_subcmd", &s.subcmd);
        // A report without this body is still recorded, with result 0 and an empty sendback.
        if (SUCCEEDED(request->GetData("msg_subcmd_0x2_body", &body))) {
            body->GetInt("enum_result", &s.result);
            CComPtr<IMVBuffer> back;
            if (SUCCEEDED(body->GetBuf("bytes_sendback", &back)) && back)
                s.sendback.assign(reinterpret_cast<const char*>(back->GetData()), back->GetSize());
            s.hasSuccessNum = body->Has("uint32_sucess_num");
        }
        std::lock_guard lock(m_mutex);
        m_sent.push_back(s);
        return S_OK;
    }
    std::vector<Sent> Take() {
        std::lock_guard lock(m_mutex);
        // Hands the list over and leaves an empty one, so each check sees the reports since the
        // check before it.
        return std::exchange(m_sent, {});
    }

private:
    std::mutex m_mutex;
    std::vector<Sent> m_sent;
};

// Every CPU sample at once, so a stop never waits.
class InstantSampler final : public SystemSampler {
public:
    bool ReadCpuTimes(CpuTimes& out) override {
        // The times grow with every read, {5, 10, 5} and then {10, 20, 10}, so the difference
        // between two samples is not zero.
        m_n += 10;
        out = {m_n / 2, m_n, m_n / 2};
        return true;
    }
    void Pause(uint32_t) override {}

private:
    uint64_t m_n = 0;
};

// Fake probes: they record what reaches them; the test calls back on a thread of its own.
struct FakeProbe {
    // Atomic, because the main loop sets these flags while the test's own thread reads them.
    // `running` is true from construction on, without a call to Start.
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> running{true};
    std::shared_ptr<ProbeEvents> events;
};

// A thread probe whose thread ends as soon as it is asked to.
template <class Probe>
class FakeThread : public Probe, public FakeProbe {
public:
    bool Start() override { return true; }
    void AskStop() override {
        stopAsked = true;
        running = false;
    }
    // True as soon as AskStop has run, so the object's bounded wait ends at once and no test
    // spends real time on it.
    bool WaitStopped(uint32_t) override { return !running; }
    bool IsRunning() override { return running; }
};

class FakeJitter final : public FakeThread<JitterBufferProbe> {
public:
    void AddVideoBuf(uint32_t kind, uint32_t) override { frames.push_back(kind); }
    void AddAudioBuf(const uint8_t*, uint32_t) override {}
    void EndMeasure(VideoTestResult&, uint32_t) override {}
    std::vector<uint32_t> frames;  // the test reads them once the calling thread is joined
};

class FakePull final : public FakeThread<RtmpPullProbe> {
public:
    // A pull asked to stop reports its end, as the real one's thread does when it ends.
    void AskStop() override {
        // The flag must be set before the event is sent: OnStreamRecvEnd asks WasAskedToStop, and
        // without it would take this as the stream's own end. The object asks a second time when
        // it drops the pull; that extra event finds m_pull empty or an older attempt number and
        // does nothing.
        FakeThread::AskStop();
        events->OnStreamRecvEnd(PullFigures{});
    }
    bool WasAskedToStop() override { return stopAsked; }
    PullFigures Results() override { return {}; }
};

class FakeFlvBuffer final : public FakeThread<HttpFlvBufferProbe> {
public:
    uint32_t AppendData(const uint8_t*, size_t) override { return 11; }
};

class FakeHttp final : public HttpDownloadProbe, public FakeProbe {
public:
    bool Start() override { return true; }
    void Stop() override { running = false; }
    uint32_t StatusCode() override { return 200; }
};

class FakeWeb final : public WebWindowProbe, public FakeProbe {
public:
    bool Open(IMVData*) override { return true; }
    void Close() override { running = false; }
};

// The upload test: counts its checks and keeps the stop's result; a test calls its end.
class FakeFlow final : public FlowTestSessionProbe {
public:
    bool StartDownload(const VideoTestParam&, uint32_t) override {
        // A retry calls this again on the same session, so `starts` counts attempts.
        ++starts;
        running = active = true;
        return true;
    }
    bool IsRunning() override { return running; }
    bool IsTestActive() override { return active; }
    bool IsAttemptRunning() override { return running; }
    bool IsDownloaded() override { return downloaded; }
    // The comma counts the call and then returns `running`. Once that is false the object erases
    // the timer, so a stopped session sees at most one more check of each kind.
    bool StartCheckCpu() override { return ++cpuChecks, running; }
    bool CheckFrameBuffer() override { return ++frameChecks, running; }
    bool CheckUploadDuration() override { return ++durationChecks, running; }
    void StopTest(int32_t result) override {
        stoppedWith.push_back(result);
        // Clearing `active` as well tells the object's retry timer that no attempt is to follow.
        running = active = false;
    }
    int starts = 0, cpuChecks = 0, frameChecks = 0, durationChecks = 0;
    bool running = false, active = false, downloaded = false;
    std::vector<int32_t> stoppedWith;
};

// Builds the probes of `built` (all by default) and lists every one made, in order.
class FakeFactory final : public ProbeFactory {
public:
    std::shared_ptr<HttpDownloadProbe> CreateHttpDownload(const VideoTestParam& p, std::shared_ptr<ProbeEvents> e) override {
        return Make<FakeHttp>("HttpDownload", http, e, [&] { return ProbeFactory::CreateHttpDownload(p, e); });
    }
    std::shared_ptr<HttpFlvBufferProbe> CreateHttpFlvBuffer(std::shared_ptr<ProbeEvents> e) override {
        return Make<FakeFlvBuffer>("HttpFlvBuffer", flv, e, [&] { return ProbeFactory::CreateHttpFlvBuffer(e); });
    }
    std::shared_ptr<JitterBufferProbe> CreateJitterBuffer(std::shared_ptr<ProbeEvents> e, uint32_t a, uint32_t b,
                                                          uint32_t c, uint32_t d) override {
        return Make<FakeJitter>("JitterBuffer", jitter, e,
                                [&] { return ProbeFactory::CreateJitterBuffer(e, a, b, c, d); });
    }
    std::shared_ptr<RtmpPullProbe> CreateRtmpPull(std::shared_ptr<ProbeEvents> e, const VideoTestParam& p) override {
        return Make<FakePull>("RtmpPull", pull, e, [&] { return ProbeFactory::CreateRtmpPull(e, p); });
    }
    std::shared_ptr<WebWindowProbe> CreateWebWindow(std::shared_ptr<ProbeEvents> e) override {
        return Make<FakeWeb>("WebWindow", web, e, [&] { return ProbeFactory::CreateWebWindow(e); });
    }
    std::shared_ptr<FlowTestSessionProbe> CreateFlowTestSession() override {
        // A null session makes the object refuse the test; it is not listed in `made`.
        if (std::find(notBuilt.begin(), notBuilt.end(), "FlowTestSession") != notBuilt.end()) return nullptr;
        made.push_back("FlowTestSession");
        return flow = std::make_shared<FakeFlow>();
    }

    std::vector<std::string> made;
    std::vector<std::string> notBuilt;
    std::shared_ptr<FakeHttp> http;
    std::shared_ptr<FakeFlvBuffer> flv;
    std::shared_ptr<FakeJitter> jitter;
    std::shared_ptr<FakePull> pull;
    std::shared_ptr<FakeWeb> web;
    std::shared_ptr<FakeFlow> flow;

private:
    // Shared by the probe creators above. `slot` is the factory's member for that kind and is
    // overwritten by each new probe, so http, pull and the others point to the latest attempt's; a
    // test that needs an earlier one must keep it before the retry.
    template <class Fake, class Slot, class Default>
    std::shared_ptr<Fake> Make(const char* name, Slot& slot, std::shared_ptr<ProbeEvents> e, Default fallback) {
        if (std::find(notBuilt.begin(), notBuilt.end(), name) != notBuilt.end()) {
            // The default factory's own handling of the request still runs, but its return value
            // is dropped: the object gets null either way.
            fallback();
            return nullptr;
        }
        made.push_back(name);
        slot = std::make_shared<Fake>();
        slot->events = std::move(e);
        return slot;
    }
};

// Runs `call` on a thread of its own, as a probe does, and waits until the main loop ran what it posted.
void FromProbeThread(const std::function<void()>& call) {
    // Joined before the barrier, so whatever the call posted is already queued ahead of the empty
    // task that is waited for next.
    std::thread(call).join();
    Util::Misc::RunOnMainLoop([] {});
}

struct CommandSpec {
    // The order matters, as scenarios fill this by position: {1, 2, 1} is protocol 1, use method
    // 2, skipNative 1. The defaults describe a native RTMP test without retry.
    uint32_t protocol = 3, useMethod = 1, skipNative = 0, retry = 0, timeout = 60000, afterCall = 0;
    std::string sendback = "s";
    uint32_t flowMethod = 0;
};

class World {
public:
    World() {
        // The loops come first, since the object is built on the main one. Service, factory and
        // sampler are in place before the object exists, so its first command already meets the
        // fakes.
        Util::Misc::InitAsyncMsgLoops(false);
        m_context = host::HostContext::Create(L"NEX");
        m_context->RegisterService(kCSService, cs.get());
        plugin::SetHostContext(m_context);
        SetProbeFactory(&factory);
        SetSystemSampler(&m_sampler);
        // As the host's wiring does: the object's sinks for these two join the host's sources.
        static constexpr GUID kEvents[] = {IID_OF(IAVSessionEvent), IID_OF(SysProtoDataEvent)};
        // The object belongs to the main thread, so it is created, initialised and joined to the
        // host's event sources there.
        Util::Misc::RunOnMainLoop([this] {
            com::CreateInstance<VideoQualityTest>(nullptr, IPluginObject::kIid, object.ppv());
            object->Init();
            m_context->AddPluginObject(object, kEvents);
        });
    }
    ~World() {
        Util::Misc::RunOnMainLoop([this] {
            // A test may have released the object itself, which leaves this pointer empty.
            if (object) m_context->UninitPluginObject(object);
            object.Release();
        });
        // The globals point to members of this World and are cleared before those members go, but
        // after the object that uses them.
        SetSystemSampler(nullptr);
        SetProbeFactory(nullptr);
        plugin::SetHostContext(nullptr);
        m_context->Clear();
        Util::Misc::ShutdownAsyncMsgLoops();
    }

    // The host raises its events on the main loop; the barrier after waits for them.
    void SysData(uint16_t type, uint32_t subtype, IMVData* body) {
        host::RaiseSysProtoData(m_context, type, subtype, nullptr, body);
        Util::Misc::RunOnMainLoop([] {});
    }
    void Command(const CommandSpec& c) {
        CComPtr<IMVData> root, test;
        Util::Data::CreateMVData(&root);
        Util::Data::CreateMVData(&test);
        // The retry count sits in the outer record; the other values go into the msg_videotest
        // child.
        root->SetDWord("uint32_retry_cnt", c.retry);
        root->SetData("msg_videotest", test);
        test->SetBuf("bytes_sendback", reinterpret_cast<const uint8_t*>(c.sendback.data()),
                     static_cast<uint32_t>(c.sendback.size()));
        test->SetDWord("uint32_protocol", c.protocol);
        test->SetDWord("uint32_use_method", c.useMethod);
        test->SetDWord("uint32_webkit_mode_skip_native", c.skipNative);
        test->SetDWord("uint32_timeout", c.timeout);
        test->SetDWord("uint32_aftercall_threshold", c.afterCall);
        test->SetStr("str_url", c.protocol == 3 ? L"rtmp://127.0.0.1/live/s" : L"http://127.0.0.1/live.flv");
        test->SetStr("str_webkit_url", L"http://127.0.0.1/page.html");
        if (c.flowMethod == 1) {
            test->SetDWord("uint32_flow_method", 1);
            test->SetStr("str_flow_src_url", L"http://127.0.0.1/sample.flv");
            test->SetStr("str_flow_upload_url", L"rtmp://127.0.0.1/live/up");
            // Not 0, so the upload duration check gets its timer. The 8000 ms below is what the
            // late download scenario counts to.
            test->SetDWord("uint32_max_upload_duration", 60000);
            test->SetDWord("uint32_max_download_duration", 8000);
        }
        SysData(0x210, 0x34, root);
    }
    // With its defaults a close counts as the end of a session and sends an end report. Scenarios
    // that just want the active flag cleared pass kind 5 and state 0.
    void AV(bool begin, uint32_t kind = 0, uint32_t duration = 0, uint32_t state = 3) {
        if (begin) {
            host::RaiseAVSessionBegin(m_context);
        } else {
            host::RaiseAVSessionClose(m_context, kind, duration, state);
        }
        Util::Misc::RunOnMainLoop([] {});
    }
    void Advance(uint64_t ms) { m_clock->Advance(ms); }
    void WithoutCSService() { m_context->RegisterService(kCSService, nullptr); }
    // The current pull ends on its thread with `code`; the jitter buffer reports `code`.
    void PullEnds(int32_t code) {
        // A copy of the pointer keeps the relay alive during the call, even if the object drops
        // the probe meanwhile.
        auto events = factory.pull->events;
        FromProbeThread([&] { events->OnStreamRecvEnd(PullFigures{code}); });
    }
    void JitterResult(int32_t code) {
        auto events = factory.jitter->events;
        FromProbeThread([&] { events->OnJitterResult(code); });
    }
    std::vector<int32_t> Results() {
        std::vector<int32_t> out;
        for (const Sent& s : cs->Take()) out.push_back(s.result);
        return out;
    }

    // Declared first, so the manual clock is in place before the other members are built and
    // outlives them.
    vx::ScopedManualClock m_clock;
    CComPtr<RecordingCSService> cs{new RecordingCSService};
    FakeFactory factory;
    CComPtr<IPluginObject> object;

private:
    InstantSampler m_sampler;
    CComPtr<host::HostContext> m_context;
};

using Strings = std::vector<std::string>;
using Codes = std::vector<int32_t>;

TEST(VideoQualityTestTest, Scenarios) {
    const struct Scenario {
        const char* name;
        std::function<void(World&)> run;
    } scenarios[] = {
        {"other kinds and a missing child change nothing",
         [](World& w) {
             CComPtr<IMVData> bag;
             Util::Data::CreateMVData(&bag);
             // In turn: a wrong subtype, a wrong type, the right pair without the msg_videotest
             // child, and the right pair without a body.
             w.SysData(0x210, 0x35, bag);
             w.SysData(0x211, 0x34, bag);
             w.SysData(0x210, 0x34, bag);
             w.SysData(0x210, 0x34, nullptr);
             EXPECT_TRUE(w.factory.made.empty());
             EXPECT_TRUE(w.Results().empty());
         }},
        {"121 while each probe kind runs, the test undisturbed",
         [](World& w) {
             // A native RTMP test, a native HTTP test and one with the web window alone, so IsBusy
             // is answered in turn by m_pull, m_http and m_web.
             for (const CommandSpec running : {CommandSpec{3, 1}, CommandSpec{1, 1}, CommandSpec{1, 2, 1}}) {
                 w.Command(running);
                 CommandSpec second;
                 second.protocol = 1;
                 second.sendback = "second";
                 w.Command(second);
                 const std::vector<Sent> sent = w.cs->Take();
                 ASSERT_EQ(sent.size(), 1u);
                 EXPECT_EQ(sent[0].result, 121);
                 // The second command's own sendback shows that it was parsed apart from the
                 // running test's parameters.
                 EXPECT_EQ(sent[0].sendback, "second");
                 // The running test goes on: its own end reports it.
                 if (w.factory.web && w.factory.web->running) {
                     auto e = w.factory.web->events;
                     FromProbeThread([&] { e->OnCloseWnd(); });
                 } else {
                     // The refused command must not have stopped the running test's probes.
                     EXPECT_FALSE(w.factory.jitter->stopAsked);
                     w.JitterResult(0);
                 }
                 EXPECT_EQ(w.Results().size(), 1u);
             }
         }},
        {"108 for the eleventh command, admitted again after the day",
         [](World& w) {
             for (int i = 0; i < 10; ++i) {
                 w.Command({});
                 // Ends the test, so the next command is not turned away as busy: the pull's end
                 // event is queued ahead of that command and frees the object.
                 w.JitterResult(0);
             }
             EXPECT_EQ(w.Results(), Codes(10, 0));
             w.Command({});
             EXPECT_EQ(w.Results(), Codes{108});
             // The difference must exceed 86,400,000 ms, so tick 86,400,001 is the first that
             // opens a new window.
             w.Advance(86400001 - GetTickCount());  // the window began at 0
             w.Command({});
             w.JitterResult(0);
             EXPECT_EQ(w.Results(), Codes{0});
         }},
        {"112 while an AV session is active",
         [](World& w) {
             w.AV(true);
             w.Command({});
             EXPECT_EQ(w.Results(), Codes{112});
             // The refusal comes before any probe is built.
             EXPECT_TRUE(w.factory.made.empty());
         }},
        {"after-call threshold 30: 31 s refused with 113, 30 s admitted",
         [](World& w) {
             CommandSpec c;
             c.afterCall = 30;
             // Sets the time that the threshold is measured from, and sends one end report, with
             // subcommand 1.
             w.AV(false, 0, 12, 3);
             const std::vector<Sent> end = w.cs->Take();
             ASSERT_EQ(end.size(), 1u);
             EXPECT_EQ(end[0].subcmd, 1u);
             w.Advance(31000);
             w.Command(c);
             EXPECT_EQ(w.Results(), Codes{113});
             // Sends nothing but still moves the close time, so the next 30,999 ms count from
             // here: 30 whole seconds, which is not above 30.
             w.AV(false, 2, 0, 3);  // no end report for another kind
             EXPECT_TRUE(w.Results().empty());
             w.Advance(30999);
             w.Command(c);
             EXPECT_EQ(w.factory.made, (Strings{"JitterBuffer", "RtmpPull"}));
         }},
        {"each mode starts its probes in order; no mode answers 102 uncounted",
         [](World& w) {
             // Each row lists what is built at the start alone. {4, 3, 0} shows no window because
             // no first data comes, and {3, 2, 0} none because its pull does not end. {1, 1, 1}
             // shows that skipNative has no effect on use method 1.
             const struct Row {
                 uint32_t protocol, useMethod, skipNative;
                 Strings probes;
             } rows[] = {
                 {3, 1, 0, {"JitterBuffer", "RtmpPull"}},
                 {1, 1, 1, {"HttpDownload", "JitterBuffer", "HttpFlvBuffer"}},
                 {2, 2, 1, {"WebWindow"}},
                 {4, 3, 0, {"HttpDownload"}},
                 {3, 3, 1, {"WebWindow"}},
                 {3, 2, 0, {"RtmpPull"}},
                 {2, 1, 0, {}},
                 {4, 1, 0, {}},
                 {1, 4, 0, {}},
             };
             for (const Row& r : rows) {
                 SCOPED_TRACE(std::to_string(r.protocol) + "/" + std::to_string(r.useMethod));
                 w.factory.made.clear();
                 // The retry count of 2 makes a retry timer left behind visible: it would build
                 // more probes in the 5000 ms below.
                 CommandSpec c{r.protocol, r.useMethod, r.skipNative, 2};
                 w.Command(c);
                 EXPECT_EQ(w.factory.made, r.probes);
                 if (r.probes.empty()) {
                     EXPECT_EQ(w.Results(), Codes{102});
                     w.Advance(5000);  // no timer left
                     EXPECT_TRUE(w.factory.made.empty());
                 } else {
                     w.AV(true);  // ends it with 111, never retried
                     // Clears the active flag without an end report; otherwise the next row would
                     // be refused with 112.
                     w.AV(false, 5, 0, 0);
                     EXPECT_EQ(w.Results(), Codes{111});
                 }
             }
         }},
        {"retry 4 with a retryable code runs five attempts, each within 1000 ms",
         [](World& w) {
             CommandSpec c;
             c.retry = 4;
             w.Command(c);
             for (int attempt = 1; attempt <= 5; ++attempt) {
                 // Two probes per attempt, the jitter buffer and the pull: 2 at the first attempt
                 // and 10 at the fifth.
                 EXPECT_EQ(w.factory.made.size(), 2u * attempt);
                 w.JitterResult(7);
                 if (attempt < 5) {
                     EXPECT_TRUE(w.Results().empty());
                     // The next tick of the retry timer. The try count is 0 to 3 after the first
                     // four failures, below the limit of 4; at the fifth it is 4, and the result
                     // is reported.
                     w.Advance(1000);
                 }
             }
             const std::vector<Sent> sent = w.cs->Take();
             ASSERT_EQ(sent.size(), 1u);
             EXPECT_EQ(sent[0].result, 7);
             EXPECT_FALSE(sent[0].hasSuccessNum);
             // Five more ticks would show up as new probes if the retry timer were still set.
             w.Advance(5000);
             EXPECT_EQ(w.factory.made.size(), 10u);
         }},
        {"0, 100, 102 and 111 are not retried, 118 is",
         [](World& w) {
             CommandSpec c;
             c.retry = 4;
             c.timeout = 20000;
             w.Command(c);
             w.JitterResult(0);
             EXPECT_EQ(w.Results(), Codes{0});
             w.Command(c);
             // Exactly the command's time-out. The retry ticks on the way do nothing, as the
             // attempt is still running.
             w.Advance(20000);
             EXPECT_EQ(w.Results(), Codes{100});
             w.Command(c);
             w.AV(true);
             EXPECT_EQ(w.Results(), Codes{111});
             w.AV(false, 5, 0, 0);
             // The jitter buffer starts and the pull then fails, so this also covers the stop of a
             // half-started attempt.
             w.factory.notBuilt = {"RtmpPull"};
             w.Command(c);
             EXPECT_EQ(w.Results(), Codes{102});
             w.factory.notBuilt.clear();
             w.Command(c);
             // Taken after the new attempt has built its two probes, so a retry shows as two more.
             const size_t made = w.factory.made.size();
             auto e = w.factory.pull->events;
             // One frame of kind 1 as the first of the stream: it is handed to the jitter buffer
             // and also ends the attempt with a code that allows a retry, so no report is sent
             // yet.
             FromProbeThread([&] { e->AddVideoBuf(1, 40); });
             EXPECT_EQ(w.factory.jitter->frames, std::vector<uint32_t>{1});  // the frame still reached it
             EXPECT_TRUE(w.Results().empty());
             w.Advance(1000);
             EXPECT_EQ(w.factory.made.size(), made + 2);  // retried
         }},
        {"RTMP with use method 2 opens the web window only after a pull ending in 0",
         [](World& w) {
             w.Command({3, 2, 0});
             // A code other than 0 ends the test with the pull's own result and opens no window,
             // which is why WebWindow appears once in the list below.
             w.PullEnds(5);
             EXPECT_EQ(w.Results(), Codes{5});
             w.Command({3, 2, 0});
             w.PullEnds(0);
             EXPECT_EQ(w.factory.made, (Strings{"RtmpPull", "RtmpPull", "WebWindow"}));
             CComPtr<IMVData> page;
             Util::Data::CreateMVData(&page);
             page->SetDWord("dwResultCode", 0);
             auto e = w.factory.web->events;
             FromProbeThread([&] { e->OnRecvJsCallback(page); });
             EXPECT_EQ(w.Results(), Codes{0});
         }},
        {"a command during a pending retry reports the pending test first",
         [](World& w) {
             CommandSpec c;
             c.retry = 2;
             c.sendback = "first";
             w.Command(c);
             // The attempt ends with retries left, so nothing is sent. The clock stands still,
             // which keeps the test in the gap until the next command comes.
             w.JitterResult(9);
             c.sendback = "second";
             w.Command(c);
             const std::vector<Sent> sent = w.cs->Take();
             ASSERT_EQ(sent.size(), 1u);
             EXPECT_EQ(sent[0].result, 9);
             // The pending test is reported with its own parameters, before the new command
             // replaces them.
             EXPECT_EQ(sent[0].sendback, "first");
             w.JitterResult(0);
             EXPECT_EQ(w.Results(), Codes{0});
         }},
        {"the upload test runs in its session under the test's timers",
         [](World& w) {
             // Protocol 1, use method 0, retry 1, time-out 30,000 ms. No mode fits use method 0,
             // but upload tests are not checked for a mode.
             CommandSpec c{1, 0, 0, 1, 30000};
             c.flowMethod = 1;
             w.Command(c);
             ASSERT_TRUE(w.factory.flow);
             // Stays valid over the retry, because the object keeps its session and does not ask
             // the factory for another.
             FakeFlow& flow = *w.factory.flow;
             EXPECT_EQ(flow.starts, 1);
             w.Command({});  // while it runs
             EXPECT_EQ(w.Results(), Codes{121});
             w.Advance(5000);
             // The checks fall due every 5000 ms, so one has come after 5000 ms.
             EXPECT_EQ(flow.cpuChecks, 1);
             EXPECT_EQ(flow.frameChecks, 2);  // every 2000 ms
             EXPECT_EQ(flow.durationChecks, 50);  // every 100 ms
             flow.running = false;  // its attempt failed; the session waits for its retry
             // The tick at 6000 ms finds the session active with no attempt running and starts the
             // second one.
             w.Advance(1000);
             EXPECT_EQ(flow.starts, 2);
             // The second attempt set a new 8000 ms download limit at 6000 ms. Without this flag
             // it would end the test with 160 at 14,000 ms, long before the time-out.
             flow.downloaded = true;
             // 5000 + 1000 + 24,000 = 30,000 ms from the command: the retry did not restart the
             // time-out of an upload test.
             w.Advance(24000);  // the test's time-out reaches the session
             EXPECT_EQ(flow.stoppedWith, std::vector<int32_t>{100});
             const int checks = flow.cpuChecks + flow.frameChecks + flow.durationChecks;
             w.Advance(10000);  // and ends its checks
             EXPECT_EQ(flow.cpuChecks + flow.frameChecks + flow.durationChecks, checks);
         }},
        {"an upload whose file is not downloaded in time ends with 160",
         [](World& w) {
             CommandSpec c{1, 0, 0, 1};
             c.flowMethod = 1;
             w.Command(c);
             // One millisecond short of the command's 8000 ms, so the next step meets the limit
             // exactly.
             w.Advance(7999);
             EXPECT_TRUE(w.factory.flow->stoppedWith.empty());
             w.Advance(1);
             EXPECT_EQ(w.factory.flow->stoppedWith, std::vector<int32_t>{160});
         }},
        {"an upload whose session cannot be made answers 102",
         [](World& w) {
             w.factory.notBuilt = {"FlowTestSession"};
             // With two retries asked for, a retry timer left behind would answer again within the
             // 5000 ms below.
             CommandSpec c{1, 0, 0, 2};
             c.flowMethod = 1;
             w.Command(c);
             EXPECT_EQ(w.Results(), Codes{102});
             w.Advance(5000);
             EXPECT_TRUE(w.Results().empty());
         }},
        {"a late call of an earlier attempt does nothing",
         [](World& w) {
             CommandSpec c;
             c.retry = 1;
             w.Command(c);
             // Kept before the retry, since the factory's `jitter` then points to the second
             // attempt's probe.
             auto first = w.factory.jitter->events;
             w.JitterResult(9);
             w.Advance(1000);
             // A code of 0 would end the running attempt and send a report if the attempt number
             // were not compared.
             FromProbeThread([&] { first->OnJitterResult(0); });
             EXPECT_TRUE(w.Results().empty());
             // The one retry is used up, so this code is final and reported.
             w.JitterResult(3);
             EXPECT_EQ(w.Results(), Codes{3});
         }},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A new object for each scenario: the daily count, the AV state and the clock do not carry
        // over.
        World w;
        s.run(w);
    }
}

TEST(VideoQualityTestTest, OnlyItsTwoEventSinksAreGiven) {
    World w;
    Util::Misc::RunOnMainLoop([&] {
        for (const GUID& iid : {IID_OF(IAVSessionEvent), IID_OF(SysProtoDataEvent), IID_OF(IMVTimerCallback)}) {
            // Takes over the reference that GetEventSink adds; for the timer interface it stays
            // empty.
            CComPtr<IUnknown> sink;
            EXPECT_EQ(w.object->GetEventSink(iid, 0, 0, &sink), iid == IID_OF(IMVTimerCallback) ? E_NOINTERFACE : S_OK);
            EXPECT_EQ(static_cast<bool>(sink), iid != IID_OF(IMVTimerCallback));
        }
    });
}

TEST(VideoQualityTestTest, WithoutACSServiceNothingLeavesAndTheTestStillEnds) {
    World w;
    // The report has nowhere to go, and the end of the test must not depend on its being sent.
    w.WithoutCSService();
    w.Command({});
    w.JitterResult(0);
    w.Command({});  // admitted: the first one ended
    EXPECT_EQ(w.factory.made, (Strings{"JitterBuffer", "RtmpPull", "JitterBuffer", "RtmpPull"}));
    EXPECT_TRUE(w.Results().empty());
}

TEST(VideoQualityTestTest, NotBuiltProbesAnswer102WithTheirName) {
    World w;
    // Puts the default factory back in place of the fakes; it gives no web window here. Protocol 1
    // with use method 2 and skipNative 1 asks for the window alone, so its absence decides the
    // result.
    SetProbeFactory(nullptr);
    vx::LogCapture log;
    w.Command({.protocol = 1, .useMethod = 2, .skipNative = 1});
    EXPECT_EQ(w.Results(), Codes{102});
    EXPECT_TRUE(log.Contains("probe WebWindow not built", "VQT_PC"));
}

TEST(VideoQualityTestTest, ProbeThreadsCallingBackWhileTheObjectStopsAndGoes) {
    auto world = std::make_unique<World>();
    world->Command({});
    // A reference of the test's own, so the fake and its relay outlive the object's hold on them.
    auto pull = world->factory.pull;
    std::atomic<bool> done{false};
    // The pull's thread holds the probe and keeps calling while the test is stopped and released.
    std::thread thread([pull, &done] {
        for (uint32_t i = 0; !done; ++i) {
            pull->events->AddVideoBuf(i % 2, i);
            pull->events->OnStreamRecvEnd(PullFigures{});
            pull->events->OnJitterResult(1);
        }
    });
    // The thread's own events may have ended the test already; either order must work. There is
    // nothing to compare here: the test passes if nothing crashes or hangs.
    world->JitterResult(0);
    Util::Misc::RunOnMainLoop([&] {
        // On the main loop, as the host would do it, while the thread goes on posting through the
        // relay. Releasing the pointer also makes World's destructor pass over the object.
        world->object->Uninit();
        world->object.Release();
    });
    // Set after the release, so that some calls can arrive when the test has let go of the object.
    done = true;
    thread.join();
    // The World goes last: until the join, the thread still posts to the message loops that its
    // destructor shuts down.
    world.reset();
}

}  // namespace
}  // namespace vqt
