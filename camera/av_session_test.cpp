/*
 * Drives a real camera session against fakes of the AV object, the channel, the window counter,
 * the device list and the message box, which the fixture registers in a host context. Session
 * calls are run on the main loop, while pictures and audio frames are delivered from other
 * threads, as the engine would. The fakes record what the session did to them, and the tests
 * compare those records with the observer's states, the visible tip parts and the report codes.
 * Time comes from a manual clock, so timeouts are reached by advancing it and not by waiting.
 */
#include "camera/av_session.h"
#include "camera/testing/recording_session_observer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/com/host_object.h"
#include "platform/host/host_context.h"
#include "platform/host/host_records.h"
#include "platform/host/message_loop.h"
#include "platform/host/ui/element.h"
#include "plugin/device_item.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"
#include "plugin/wnd_mgr_interface.h"

namespace camera {
namespace {

using Steps = std::vector<std::string>;
// The fake device list knows only this id, and the fixture's sessions are attached to it.
constexpr uint64_t kDin = 4242;

// The AV object as the session sees it: each operation's number in the order called.
class FakeAVObject final : public com::HostObject<IHostAVObject> {
public:
    HRESULT CloseStream() override { return Step("6"); }
    // The request is recorded even when bOpens makes the call fail. A null request records device
    // 0.
    bool Open(const AVOpenRequest* request) override {
        Step("9");
        opened = request ? request->u64Din : 0;
        return bOpens;
    }
    HRESULT CloseWithKind(uint32_t kind) override { return Step("12:" + std::to_string(kind)); }
    HRESULT AskDeviceValues(uint32_t, uint32_t) override { return Step("17"); }
    bool GetAudioWord(uint32_t* word) override {
        *word = 5;
        return true;
    }
    bool GetPeerId(uint32_t*) override { return false; }
    HRESULT SetTinyId(uint64_t) override { return S_OK; }
    HRESULT SetVideoLogicCallbacks(const AVVideoLogicCallbacks* c) override { return Step(c ? "1" : "1:null"); }
    HRESULT SetVideoSink(uint64_t, IAVVideoFrameSink* sink) override {
        // The hook runs while pSink is still set and the session is still waiting for this call to
        // return. It is skipped when there was no sink to take back.
        if (!sink && pSink && onDetach) onDetach(pSink);
        pSink = sink;
        return Step(sink ? "4" : "4:null");
    }
    HRESULT RequestMedia(uint32_t kind) override { return Step("24:" + std::to_string(kind)); }
    HRESULT SetDecoding(uint32_t mode) override { return Step("25:" + std::to_string(mode)); }
    bool QueryStream(uint32_t, uint32_t* word) override {
        *word = 0;
        return true;
    }
    HRESULT SendTalkPacket(const uint8_t* packet, uint32_t len) override {
        talk.emplace_back(packet, packet + len);
        return S_OK;
    }
    HRESULT SetFrameCallbacks(const AVFrameCallbacks* c) override {
        // A null argument resets the stored copy, so a test reading callbacks after a stop finds
        // null function pointers.
        callbacks = c ? *c : AVFrameCallbacks{};
        return Step(c ? "62" : "62:null");
    }
    HRESULT Step(const std::string& s) {
        steps.push_back(s);
        return S_OK;
    }
    Steps steps;
    bool bOpens = true;
    uint64_t opened = 0;
    IAVVideoFrameSink* pSink = nullptr;
    // Runs as the sink is taken back, before it goes: a frame the engine's thread delivers meanwhile.
    std::function<void(IAVVideoFrameSink*)> onDetach;
    AVFrameCallbacks callbacks;
    std::vector<std::vector<uint8_t>> talk;
};

// The channel service: hands out one object per device, counts what is out.
class FakeChannel final : public com::HostObject<INEXAVChannel> {
public:
    HRESULT GetAVObject(uint64_t, IHostAVObject** object) override {
        ++nAsked;
        // A second object is refused while one is out. A session that forgot to give its object
        // back would therefore fail at its next start, which the tests that play more than once
        // rely on.
        if (!bGives || out) return E_FAIL;
        last = new FakeAVObject;
        // Two references are kept on purpose: out is dropped when the object is given back, while
        // last keeps the object alive so that its steps can still be read afterwards.
        out = last;
        *object = last.get();
        // The caller gets a reference of its own, besides the two held here.
        last->AddRef();
        return S_OK;
    }
    HRESULT ReleaseAVObject(IHostAVObject* object) override {
        // Only the object that was handed out clears the slot; giving back a different one leaves
        // out set, and the tests' null checks on it would then fail.
        if (object == out.get()) out.Release();
        return S_OK;
    }
    HRESULT AddEventSink(IHostAVObject*, IUnknown* sink) override {
        pSink = sink;
        return S_OK;
    }
    HRESULT RemoveEventSink(IHostAVObject*, IUnknown*) override {
        // One sink is held at a time, so removal does not compare it. From here on the fixture's
        // Events() returns null.
        pSink.Release();
        return S_OK;
    }
    bool bGives = true;
    int nAsked = 0;
    CComPtr<FakeAVObject> last, out;
    CComPtr<IUnknown> pSink;
};

class FakeWndMgr final : public com::HostObject<INEXWndMgr> {
public:
    HRESULT OpenWindow(uint64_t, IMVData*, uint32_t) override { return E_NOTIMPL; }
    HRESULT GetOpenCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT IncreaseOpenCount(uint64_t) override { return ++nPlaying, S_OK; }
    HRESULT DecreaseOpenCount(uint64_t) override { return --nPlaying, S_OK; }
    // Sums the cameras counted in by the session under test and those a test pretends are playing
    // elsewhere. With nOthers at 0 a single playing session gives 1, which is below 2; with
    // nOthers at 2 the answer is yes before the session has counted itself.
    BOOL IsOpenedMoreThanOnce() override { return nPlaying + nOthers >= 2; }
    uintptr_t GetWindowHandle(uint64_t) override { return 0; }
    HRESULT OpenPublicDevice(uint64_t) override { return E_NOTIMPL; }
    int nPlaying = 0;
    int nOthers = 0;
};

class FakeDeviceList final : public com::HostObject<IDeviceListProvider> {
public:
    HRESULT Refresh() override { return S_OK; }
    HRESULT GetItemList(const std::vector<plugin::DeviceItemPtr>**) override { return S_OK; }
    uint32_t GetItemCount(BOOL) override { return 1; }
    void GetItemUins(std::vector<uint32_t>&, BOOL) override {}
    BOOL GetItemByUin(uint32_t, plugin::DeviceItem**) override { return 0; }
    BOOL GetItemByDin(uint64_t din, plugin::DeviceItem** item) override {
        if (din != kDin) return 0;
        // A new item is made for each lookup, so a test that changes wUserStatus sees the change
        // at the session's next lookup.
        plugin::DeviceItem* made = plugin::DeviceItem::Create();
        made->m_u64Din = din;
        made->m_shUserStatus = wUserStatus;
        *item = made;
        return 1;
    }
    uint16_t wUserStatus = 10;
};

class FakeMessageBox final : public com::HostObject<IRDMessageBox> {
public:
    // The answer is copied when the box is made, but the counter is a reference to the fixture's:
    // a new box is created per question, so a count inside the box would be lost with it.
    explicit FakeMessageBox(int32_t answer, int& shown) : m_answer(answer), m_shown(shown) {}
    HRESULT SetText(const wchar_t*) override { return S_OK; }
    HRESULT SetTitle(const wchar_t*) override { return S_OK; }
    // Accepts just the one style the session is expected to ask for; a different one gets
    // E_INVALIDARG.
    HRESULT SetStyle(uint32_t style) override { return style == 0x34 ? S_OK : E_INVALIDARG; }
    HRESULT DoModal(IRDElement*, int32_t* answer) override {
        ++m_shown;
        *answer = m_answer;
        return S_OK;
    }

private:
    const int32_t m_answer;
    int& m_shown;
};

using Observer = camera::testing::RecordingSessionObserver;

class AVSessionTest : public ::testing::Test {
protected:
    // The message loops start first, because the view and the session are created on the main
    // loop. The services are registered before the session exists, so it can find them whenever it
    // looks.
    void SetUp() override {
        Util::Misc::InitAsyncMsgLoops(true);
        m_context->RegisterService(INEXAVChannel::kIid, m_channel.get());
        m_context->RegisterService(INEXWndMgr::kIid, m_windows.get());
        m_context->RegisterService(IDeviceListProvider::kIid, m_devices.get());
        // The factory runs once per box and reads m_answer at that moment, so a test can change
        // the answer between two questions.
        m_context->RegisterObjectClass(IID_OF(IRDMessageBox), [this](REFIID iid, void** out) {
            CComPtr<FakeMessageBox> box(new FakeMessageBox(m_answer, m_boxesShown));
            return box->QueryInterface(iid, out);
        });
        plugin::SetHostContext(m_context);
        OnMain([&] {
            // A bare container with the named parts stands for the page's tip area; the session
            // finds the parts by name, and Visible() reads them back the same way.
            m_view = ui::Element::Create(ui::Kind::kContainer);
            for (const wchar_t* name : {L"Loading", L"LoadingFailed", L"ErrorTipsRetry", L"ErrorWordingRetry",
                                        L"LoadingRetry", L"ErrorRetry"}) {
                CComPtr<ui::Element> part(ui::Element::Create(ui::Kind::kText));
                part->SetName(name);
                m_view->AppendChild(part->AsElement());
            }
            m_session = NewSession();
        });
        // The recorded reports outlive a single test, while m_nReportsSeen starts at 0 for each
        // fixture. This call skips the ones already there.
        ReportCodes();
    }
    void TearDown() override {
        // The session and the view are released on the main loop while it still runs; after the
        // shutdown below there would be no main thread to do it on.
        OnMain([&] {
            m_session.Release();
            m_view.Release();
        });
        Util::Misc::ShutdownAsyncMsgLoops();
        plugin::SetHostContext(nullptr);
        m_context->Clear();
    }
    // Must run on the main loop. It attaches the fixture's view and observer, so a replacement
    // session reports into the same records as the one before it.
    CComPtr<INEXAVSession> NewSession() {
        CComPtr<INEXAVSession> session;
        EXPECT_EQ(com::CreateInstance<CNEXAVSession>(nullptr, INEXAVSession::kIid, session.ppv()), S_OK);
        EXPECT_EQ(session->AttachView(m_view->AsElement(), kDin, &m_observer), S_OK);
        return session;
    }
    // The zero advance and the empty second block give work that the first block queued on the
    // main loop a turn before the caller checks results. A failed ASSERT here leaves only this
    // helper, not the test that called it.
    void OnMain(const std::function<void()>& block) {
        ASSERT_TRUE(Util::Misc::RunOnMainLoop(block));
        m_clock->Advance(0);
        ASSERT_TRUE(Util::Misc::RunOnMainLoop([] {}));
    }
    // The local pointer lets go of its reference on return, so the result is valid only until the
    // session removes its sink. It is null when no sink is registered.
    IAVObjectEvents* Events() {
        CComPtr<IAVObjectEvents> events;
        if (m_channel->pSink) m_channel->pSink.QueryInterface(events);
        return events.get();  // the channel holds it
    }
    // Start, the object's arrival, the connected and first-video events, then one picture.
    void Play() {
        OnMain([&] { ASSERT_EQ(m_session->Start(0), S_OK); });
        // A separate block from the one with Start: the sink is registered once the object has
        // arrived, which may take a later turn of the main loop.
        OnMain([&] {
            ASSERT_NE(Events(), nullptr);
            Events()->OnAVObjectEvent(0, 0, 0);
            Events()->OnAVStreamEvent(kDin, 3, 0);
        });
        ASSERT_NE(m_channel->last->pSink, nullptr);
        const CBIBuffer image(std::vector<uint8_t>(2 * 2 * 4, 0));
        const AVVideoSize size{2, 2};
        // Called from the test's own thread and not from the main loop, like the engine's frames.
        // The picture is 2 x 2 pixels at 4 bytes each, 16 bytes, and carries the stream value 9.
        m_channel->last->pSink->OnVideoFrame(kDin, 0, &image, &size, 0, 1, 9);
        // Lets the main loop handle what the picture posted, so that the state and the stream
        // value have reached the observer.
        OnMain([] {});
    }
    // The tip parts shown; the retry button counts only inside a shown tip, where the page has it.
    std::string Visible() {
        std::string shown;
        OnMain([&] {
            for (const wchar_t* name : {L"Loading", L"LoadingFailed", L"ErrorTipsRetry", L"ErrorRetry"}) {
                CComPtr<IRDElement> part;
                m_view->AsElement()->FindChild(name, IID_OF(IRDElement), part.ppv());
                // Depends on the order of the names: both tips come before ErrorRetry in the list,
                // so shown already tells whether one of them is visible. With "ErrorTipsRetry" in
                // it the button counts; with only "Loading" it is skipped, although its own flag
                // may say visible.
                const bool inTip = shown.find("Failed") != std::string::npos || shown.find("Tips") != std::string::npos;
                if (name == std::wstring(L"ErrorRetry") && !inTip) continue;
                if (part && part->IsVisible()) shown += (shown.empty() ? "" : ",") + std::string(name, name + wcslen(name));
            }
        });
        return shown;
    }
    // The report codes since the last call.
    std::vector<uint32_t> ReportCodes() {
        std::vector<uint32_t> codes;
        const std::vector<host::ReportRecord> all = host::RecordedReports();
        // Starts at the first report not yet returned. With 3 seen and 5 recorded, the entries at
        // 3 and 4 are given back and the mark moves to 5.
        for (size_t i = m_nReportsSeen; i < all.size(); ++i) codes.push_back(all[i].dwOperation);
        m_nReportsSeen = all.size();
        return codes;
    }

    // Members are constructed in this order and destroyed in reverse, so the manual clock is in
    // place before the context and the fakes, and goes after them.
    vx::ScopedManualClock m_clock;
    CComPtr<host::HostContext> m_context = host::HostContext::Create(L"NEX");
    CComPtr<FakeChannel> m_channel{new FakeChannel};
    CComPtr<FakeWndMgr> m_windows{new FakeWndMgr};
    CComPtr<FakeDeviceList> m_devices{new FakeDeviceList};
    // 7 is the answer No; StartEdgeCases switches to 6 for Yes.
    int32_t m_answer = 7;
    int m_boxesShown = 0;
    size_t m_nReportsSeen = 0;
    Observer m_observer;
    CComPtr<ui::Element> m_view;
    CComPtr<INEXAVSession> m_session;
};

TEST_F(AVSessionTest, StartsThroughStatesOneTwoThreeAndStopsGivingEverythingBack) {
    Play();
    EXPECT_EQ(m_observer.states, (Steps{"0/0", "1/0", "2/0", "3/0"}));
    EXPECT_EQ(m_channel->last->opened, kDin);
    // Video is attached at the connected event and again at the first video event.
    EXPECT_EQ(m_channel->last->steps,
              (Steps{"17", "62", "9", "24:4", "24:16", "1", "25:1", "4", "1", "25:1", "4"}));
    EXPECT_EQ(m_windows->nPlaying, 1);
    EXPECT_EQ(m_observer.values, (std::vector<uint32_t>{9}));
    EXPECT_EQ(Visible(), "");
    EXPECT_EQ(ReportCodes(), (std::vector<uint32_t>{134241405}));

    // Emptied so that the comparison below sees only the stop sequence.
    m_channel->last->steps.clear();
    OnMain([&] { EXPECT_EQ(m_session->Stop(), S_OK); });
    // The stream is closed first, then the video sink and both sets of callbacks are taken back,
    // and the closing 12:3 comes last. By the time the object is released it holds no pointer into
    // the session. The steps are readable because the channel's last still references the object.
    EXPECT_EQ(m_channel->last->steps, (Steps{"6", "4:null", "1:null", "25:31", "62:null", "12:3"}));
    EXPECT_EQ(m_channel->out, nullptr);
    EXPECT_EQ(m_windows->nPlaying, 0);
    EXPECT_EQ(m_observer.states.back(), "0/0");
}

// Each way a running stream ends on its own leaves the object given back, the camera counted down
// and the session able to play the device again.
TEST_F(AVSessionTest, EveryStopReasonShowsItsTipAndReportsItsCode) {
    // The end functions look up Events() when they run, not when the table is built, since each
    // round of the loop registers its sink anew.
    struct Case {
        const char* name;
        std::function<void()> end;
        const char* state;
        std::string visible;
        std::vector<uint32_t> codes;
    };
    const Case cases[] = {
        {"engine failure", [this] { Events()->OnAVObjectEvent(2, 0, 0); }, "0/2",
         "LoadingFailed,ErrorRetry", {134239781}},
        {"connection lost", [this] { Events()->OnAVObjectEvent(3, 0, 0); }, "0/2",
         "LoadingFailed,ErrorRetry", {134239781}},
        {"stream event 2", [this] { Events()->OnAVStreamEvent(kDin, 2, 0); }, "0/1",
         "ErrorTipsRetry,ErrorRetry", {134239488}},
        {"camera ended", [this] { Events()->OnAVStreamEvent(kDin, 8, 0); }, "0/0", "", {}},
        {"channel stop", [this] {
             // This stop does not come through the AV object's sink. The session is reached as one
             // of the context's registered IAVChannelEvents sinks, so the lookup also proves that
             // it registered itself there.
             CComPtr<IAVChannelEvents> channel;
             for (const CComPtr<IUnknown>& sink : m_context->CollectSinks(IAVChannelEvents::kIid, GUID_NULL, nullptr, nullptr))
                 if (SUCCEEDED(sink.QueryInterface(channel))) channel->OnEngineStop();
         }, "0/0", "", {}},
        {"chat account offline", [this] { m_session->SetIMOffline(1); }, "0/4", "ErrorTipsRetry",
         {134239782}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From the second row on, this also checks the previous ending: the channel refuses an
        // object while one is still out, so Play would fail after an incomplete stop.
        Play();
        ASSERT_EQ(m_observer.states.back(), "3/0");
        // Drops the report made by the successful start, leaving only the codes of the ending to
        // compare.
        ReportCodes();
        OnMain(c.end);
        EXPECT_EQ(m_observer.states.back(), c.state);
        EXPECT_EQ(Visible(), c.visible);
        EXPECT_EQ(ReportCodes(), c.codes);
        EXPECT_EQ(m_channel->out, nullptr);
        EXPECT_EQ(m_windows->nPlaying, 0);
        // Clears the offline flag that the last row sets and stops whatever is left, so each row
        // begins from the same idle session.
        OnMain([&] {
            m_session->SetIMOffline(0);
            m_session->Stop();
        });
    }
}

TEST_F(AVSessionTest, ASessionReleasedWhilePlayingStopsFirst) {
    Play();
    IAVVideoFrameSink* const sinkBefore = m_channel->last->pSink;
    ASSERT_NE(sinkBefore, nullptr);
    // The fixture holds the session's only reference in the test, so this destroys it without a
    // Stop before. The AV object survives through last and shows what the destruction did to it.
    OnMain([&] { m_session.Release(); });
    EXPECT_EQ(m_channel->last->pSink, nullptr);  // the engine no longer draws into the freed sink
    EXPECT_EQ(m_channel->out, nullptr);
    EXPECT_EQ(m_windows->nPlaying, 0);
    // The new session asks for the same device, which the channel can only grant if the destroyed
    // one gave its object back.
    OnMain([&] { m_session = NewSession(); });
    Play();
    EXPECT_EQ(m_observer.states.back(), "3/0");
}

// The engine's thread may be in the middle of a frame when a released session takes its sink back:
// what that frame posts holds nothing of the session being destroyed, and finds it gone.
TEST_F(AVSessionTest, AFrameDeliveredWhileAReleasedSessionTakesItsSinkBackFindsItGone) {
    Play();
    // The thread is joined while the main loop is still inside the Release below. The frame must
    // therefore finish without waiting for the main loop, and what it posts can run only after the
    // session is destroyed.
    m_channel->last->onDetach = [](IAVVideoFrameSink* sink) {
        std::thread([sink] {
            const CBIBuffer image(std::vector<uint8_t>(2 * 2 * 4, 0));
            const AVVideoSize size{2, 2};
            sink->OnVideoFrame(kDin, 0, &image, &size, 0, 1, 10);  // a new stream value
        }).join();
    };
    OnMain([&] { m_session.Release(); });
    EXPECT_EQ(m_channel->last->pSink, nullptr);
    OnMain([] {});  // what the frame posted
    // The late frame carried 10, so a posted call that still reached the observer would show up as
    // a second value after Play's 9.
    EXPECT_EQ(m_observer.values, (std::vector<uint32_t>{9}));
}

TEST_F(AVSessionTest, StartEdgeCases) {
    OnMain([&] {
        // Created without AttachView, so it has no device id to start with.
        CComPtr<INEXAVSession> bare;
        com::CreateInstance<CNEXAVSession>(nullptr, INEXAVSession::kIid, bare.ppv());
        EXPECT_EQ(bare->Start(0), E_INVALIDARG);  // no device id
        EXPECT_EQ(m_session->Start(0), S_OK);
        EXPECT_EQ(m_session->Start(0), S_FALSE);  // starting already
    });
    // The repeated Start returned S_FALSE and did not ask the channel a second time.
    EXPECT_EQ(m_channel->nAsked, 1);
    OnMain([&] { m_session->Stop(); });

    // The offline shared camera: reason 3, the offline tip with its retry button.
    m_devices->wUserStatus = 20;
    OnMain([&] { EXPECT_EQ(m_session->Start(0), S_FALSE); });
    EXPECT_EQ(m_observer.states.back(), "0/3");
    EXPECT_EQ(Visible(), "ErrorTipsRetry,ErrorRetry");
    m_devices->wUserStatus = 10;

    // Two cameras playing elsewhere: the question; No leaves the state at 0, Yes starts.
    m_windows->nOthers = 2;
    OnMain([&] { EXPECT_EQ(m_session->Start(0), S_OK); });
    EXPECT_EQ(m_boxesShown, 1);
    // Still the state left by the offline attempt. Declining returns S_OK like a real start, so a
    // caller has to look at the state to tell the two apart.
    EXPECT_EQ(m_observer.states.back(), "0/3");
    m_answer = 6;
    OnMain([&] { EXPECT_EQ(m_session->Start(0), S_OK); });
    EXPECT_EQ(m_boxesShown, 2);
    EXPECT_EQ(m_observer.states.back(), "1/0");
    OnMain([&] { m_session->Stop(); });
    // Two others are still counted as playing, so an unforced start would ask again; the box count
    // staying at 2 shows that the force argument skips the question.
    OnMain([&] { EXPECT_EQ(m_session->Start(1), S_OK); });  // forced: never asks
    EXPECT_EQ(m_boxesShown, 2);
    OnMain([&] { m_session->Stop(); });
}

TEST_F(AVSessionTest, NoFirstFrameWithinTwentySecondsStopsWithTheCheckOutTip) {
    OnMain([&] { m_session->Start(0); });
    // The stream's video event arrives but no picture follows, which leaves the session in state 2
    // with its timeout running.
    OnMain([&] { Events()->OnAVStreamEvent(kDin, 3, 0); });
    EXPECT_EQ(m_observer.states.back(), "2/0");
    // OnMain advances the clock by 0, so exactly 19999 ms have passed at the first check and 20000
    // ms after the single step below. The pair pins the limit from both sides.
    m_clock->Advance(19999);
    OnMain([] {});
    EXPECT_EQ(m_observer.states.back(), "2/0");
    m_clock->Advance(1);
    OnMain([] {});
    EXPECT_EQ(m_observer.states.back(), "0/1");
    EXPECT_EQ(Visible(), "ErrorTipsRetry,ErrorRetry");
    EXPECT_EQ(m_channel->out, nullptr);
}

TEST_F(AVSessionTest, AnObjectArrivingAfterStopIsGivenBackAtOnce) {
    // Both calls share one block, so nothing queued on the main loop can run between them: an
    // arrival that is delivered there finds the session already stopped.
    OnMain([&] {
        m_session->Start(0);
        m_session->Stop();
    });
    // Read together with the null check below: an object was really asked for, so the empty slot
    // is not due to a request that was never made.
    EXPECT_EQ(m_channel->nAsked, 1);
    EXPECT_EQ(m_channel->out, nullptr);
    EXPECT_EQ(m_observer.states.back(), "0/0");
    EXPECT_EQ(m_windows->nPlaying, 0);
}

TEST_F(AVSessionTest, OfflineTipsRefusalsAndReadings) {
    OnMain([&] { m_session->SetIMOffline(1); });
    EXPECT_EQ(m_observer.states.back(), "0/4");
    EXPECT_EQ(Visible(), "ErrorTipsRetry");  // no retry button
    CComPtr<IRDElement> retry;
    OnMain([&] {
        m_view->AsElement()->FindChild(L"LoadingRetry", IID_OF(IRDElement), retry.ppv());
        // The same element and event are used again after the account is back online, so the
        // offline flag is the only difference between the two attempts.
        ui::Element::From(retry.get())->RaiseEvent(4099, nullptr);
    });
    EXPECT_EQ(m_channel->nAsked, 0);  // the retry does nothing while offline
    OnMain([&] {
        m_session->SetIMOffline(0);
        ui::Element::From(retry.get())->RaiseEvent(4099, nullptr);
    });
    EXPECT_EQ(m_channel->nAsked, 1);
    OnMain([&] { m_session->Stop(); });

    // The session is attached but idle here, so these are the answers a page gets when it calls
    // without a running stream. StopRecord and SetTalkOption succeed and leave the caller's
    // variable as it was, which the preset name and the preset 3 make visible.
    OnMain([&] {
        EXPECT_EQ(m_session->Capture(L"/tmp"), E_FAIL);  // not playing
        CMVStringW name(L"untouched");
        EXPECT_EQ(m_session->StopRecord(0, &name), S_OK);
        EXPECT_EQ(name.str(), L"untouched");
        uint32_t word = 3;
        EXPECT_EQ(m_session->SetAudio(&word), E_FAIL);  // no object
        EXPECT_EQ(m_session->SetTalkOption(&word), S_OK);
        EXPECT_EQ(word, 3u);
        EXPECT_EQ(m_session->Reserved(0), E_INVALIDARG);
    });
}

TEST_F(AVSessionTest, TalkAudioGoesOutInPacketsOfAtLeast256Bytes) {
    CComPtr<IUnknown> talkSink;
    uint32_t level = 0;
    // A class local to a function cannot use that function's automatic variables, so the sink and
    // the level are passed in by reference.
    class FakeTalk final : public com::HostObject<IHostTalkObject> {
    public:
        FakeTalk(CComPtr<IUnknown>& sink, uint32_t& level) : m_sink(sink), m_level(level) {}
        HRESULT Init(uint32_t) override { return S_OK; }
        // Stores into the test's variable, which lets the test play the microphone through it. A
        // null sink clears it, and that is how the check after StopTalk sees the sink taken back.
        HRESULT SetSink(IUnknown* sink) override { return m_sink = sink, S_OK; }
        HRESULT Start() override { return S_OK; }
        HRESULT Stop() override { return S_OK; }
        // Counts up with every reading, so the 1 expected below also shows that the level was
        // asked for once.
        HRESULT GetLevel(uint32_t* level) override { return *level = ++m_level, S_OK; }

    private:
        CComPtr<IUnknown>& m_sink;
        uint32_t& m_level;
    };
    m_context->RegisterObjectClass(IHostTalkObject::kIid, [&](REFIID iid, void** out) {
        CComPtr<FakeTalk> talk(new FakeTalk(talkSink, level));
        return talk->QueryInterface(iid, out);
    });
    Play();
    FakeAVObject* object = m_channel->last.get();
    const std::vector<uint8_t> audio(100, 0xA5);
    OnMain([&] {
        ASSERT_EQ(m_session->StartTalk(), S_OK);
        EXPECT_EQ(m_session->StartTalk(), S_FALSE);
        uint32_t read = 0;
        m_session->SetTalkOption(&read);
        EXPECT_EQ(read, 1u);
        CComPtr<ITalkAudioEvents> talk;
        ASSERT_EQ(talkSink.QueryInterface(talk), S_OK);
        // Audio with flag 1 is turned away, and its 100 bytes must not appear later: the packet
        // holds 300 bytes of audio, not 400.
        EXPECT_EQ(talk->OnTalkAudio(1, audio.data(), 100), S_FALSE);
        // The total goes 100, 200, 300. Only the third call passes the 256-byte limit, and the
        // whole 300 bytes are sent without cutting them at 256.
        for (int i = 0; i < 3; ++i) talk->OnTalkAudio(0, audio.data(), 100);  // 300 bytes: one packet
        // 100 bytes stay below the limit. The single packet counted after StopTalk shows that a
        // remainder is not sent when the talk ends.
        talk->OnTalkAudio(0, audio.data(), 100);                               // waits for more
        EXPECT_EQ(m_session->StopTalk(), S_OK);
        EXPECT_EQ(talkSink, nullptr);
    });
    ASSERT_EQ(object->talk.size(), 1u);
    const std::vector<uint8_t>& packet = object->talk[0];
    // A header of 29 bytes precedes the audio; its size is part of what the receiving side reads,
    // so a change here breaks the format.
    ASSERT_EQ(packet.size(), 29u + 300u);
    EXPECT_EQ((std::vector<int>{packet[3], packet[4], packet[17], packet[18], packet[19]}),
              (std::vector<int>{1, 1, 12, 1, 7}));
    EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 29, packet.end()), std::vector<uint8_t>(300, 0xA5));
}

TEST_F(AVSessionTest, AudioFramesAreTakenOnlyWhileTheSoundIsOnAndWhenTheyRead) {
    Play();
    // A copy, because the object's own set is reset when the session takes its callbacks back.
    const AVFrameCallbacks callbacks = m_channel->last->callbacks;
    ASSERT_NE(callbacks.pfnAudio, nullptr);
    // Built like the packets the talk test expects: a 29-byte header with the same values at
    // offsets 3, 17, 18 and 19, followed by 32 bytes of audio.
    std::vector<uint8_t> frame(29 + 32, 0);
    frame[3] = 1;
    frame[17] = 12;
    frame[18] = 1;
    frame[19] = 7;
    OnMain([&] { m_session->SuspendAudioOut(0); });
    int32_t taken = 0;
    callbacks.pfnAudio(callbacks.pContext, frame.data(), static_cast<uint16_t>(frame.size()), &taken);
    EXPECT_EQ(taken, 1);
    // The frame is 61 bytes long, so an offset of 200 lies outside it and the frame has to be
    // refused without being read there.
    frame[17] = 200;  // the payload would start past the end
    // Reset by hand, since a callback that returned without writing would otherwise leave the 1
    // from the first frame.
    taken = 0;
    callbacks.pfnAudio(callbacks.pContext, frame.data(), static_cast<uint16_t>(frame.size()), &taken);
    EXPECT_EQ(taken, 0);
    OnMain([&] { m_session->Stop(); });
}

TEST_F(AVSessionTest, ASnapshotTakesTheNextFrameAndReportsWhetherItsFileWasWritten) {
    // The process id keeps test runs going on at the same time out of each other's folder, and the
    // removal below clears what an aborted run with the same id left behind.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("nex_session_capture_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    const std::wstring folder = Util::Convert::Utf8ToWS(root.string());
    Play();
    // A 2 x 2 picture needs 16 bytes. The first case has exactly that and reports 0; the second
    // has 17, does not match its size and reports 1. The file is the 54 bytes of BMP headers plus
    // the 16 of pixels, 70 in all.
    const struct {
        size_t length;
        const char* result;
    } kCases[] = {{2 * 2 * 4, "0:"}, {2 * 2 * 4 + 1, "1:"}};
    for (const auto& c : kCases) {
        OnMain([&] {
            EXPECT_EQ(m_session->Capture(folder.c_str()), S_OK);
            EXPECT_EQ(m_session->Capture(folder.c_str()), E_FAIL);  // one pending
        });
        const CBIBuffer image(std::vector<uint8_t>(c.length, 0x11));
        const AVVideoSize size{2, 2};
        m_channel->last->pSink->OnVideoFrame(kDin, 0, &image, &size, 0, 1, 9);
        // The picture comes in on the test's thread but the observer is told on the main thread,
        // so the loop gets its turns before captures is read.
        OnMain([] {});
        OnMain([] {});
        ASSERT_EQ(m_observer.captures.size(), 1u);
        EXPECT_EQ(m_observer.captures[0], c.result + root.string() + "\\20260101_000000.bmp");  // the clock's wall time
        // Emptied so that the next case again expects exactly one entry. The clock stands still,
        // so both cases name the same file.
        m_observer.captures.clear();
    }
    // The second frame wrote nothing: the first one's file stays.
    EXPECT_EQ(std::filesystem::file_size(root / "20260101_000000.bmp"), 54u + 16);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace camera
