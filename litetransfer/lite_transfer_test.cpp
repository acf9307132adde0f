/*
 * Drives CLiteTransfer through its factory and checks on which thread, in what order and whether
 * calls run. The evidence is indirect: each handled reply leaves a "DoPbMsgReply" log line with
 * its cookie, and RecordingApp lists the application callbacks. To make a race repeatable, a test
 * first parks "LTMainThread" on an event, so that calls from the test thread must pile up in its
 * queue until the event is signalled.
 */
#include "litetransfer/lite_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/log.h"

namespace {

// Records which callbacks reached the application, and whether each came on "LTMainThread".
class RecordingApp : public LiteTransfer::IOperatorCallback {
public:
    void OnGetThumbFilePath(uint32_t, const LiteTransfer::Session*) override { Record("thumb"); }
    void OnGetSessionInfo(uint32_t, const LiteTransfer::ProgressItemList&) override { Record("info"); }
    void SendPbMsg(uint32_t, const LiteTransfer::MsgCSBody*) override { Record("send"); }
    void OnTaskReport(const TaskReportRecord*) override { Record("report"); }
    void OnFileControl(uint32_t, uint64_t, uint32_t) override { Record("control"); }
    void OnThreadAttached() override { Record("attached"); }
    void OnThreadDetached() override {
        Record("detached");
        // Record has released the mutex by now, so the hook may start and join other threads while
        // the callback is still running.
        if (onDetached) onDetached();
    }
    std::function<void()> onDetached;

    std::vector<std::string> Calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void Record(const char* what) {
        CVXTaskBase* t = CVXTaskBase::GetCurrentTask();
        std::lock_guard lock(m_mutex);
        // The suffix makes the plain list comparisons on Calls() check the thread too: a callback
        // on another thread, or outside a task, gives "attached@elsewhere" and fails them.
        m_calls.push_back(std::string(what) + (t && t->GetName() == "LTMainThread" ? "" : "@elsewhere"));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// The cookies of the "DoPbMsgReply" lines, in the order "LTMainThread" ran them.
std::vector<uint32_t> RepliedCookies(const vx::LogCapture& log) {
    std::vector<uint32_t> cookies;
    for (const vx::LogRecord& r : log.Records()) {
        uint32_t cookie = 0;
        // sscanf returns 1 only when the fixed text matched and a number was read, so other log
        // lines are skipped.
        if (std::sscanf(r.text.c_str(), "DoPbMsgReply nCookie[%u]", &cookie) == 1) cookies.push_back(cookie);
    }
    return cookies;
}

// The gate is captured by reference and has to outlive the posted wait. Whatever is posted after
// this stays queued until the gate is signalled.
void Block(CVXTaskBase* task, CVXEvent& gate) {
    task->Post([&gate] { gate.Wait(); });
}

TEST(LiteTransferTest, CallsFromSeveralThreadsRunOnLTMainThreadInEachThreadsOrder) {
    vx::LogCapture log;
    RecordingApp app;
    auto* lt = static_cast<CLiteTransfer*>(LiteTransfer::CreateLiteTransfer(&app, nullptr));
    constexpr uint32_t kThreads = 4, kCalls = 200;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([lt, t] {
            LiteTransfer::MsgSCBody reply;
            for (uint32_t i = 0; i < kCalls; ++i) lt->DoPbMsgReply(t * 1000 + i, &reply);
        });
    }
    for (auto& th : threads) th.join();
    lt->SendGroup({LiteTransfer::Session{}}, 0, 1);
    delete lt;  // runs after every call posted before it

    const std::vector<uint32_t> cookies = RepliedCookies(log);
    ASSERT_EQ(cookies.size(), kThreads * kCalls);
    std::vector<uint32_t> next(kThreads, 0);
    // Threads may interleave freely; only the order within one thread is checked. Cookie 2007 is
    // call 7 of thread 2, so next[2] has to be 7 when it turns up.
    for (uint32_t c : cookies) EXPECT_EQ(c % 1000, next[c / 1000]++);
    EXPECT_TRUE(log.Contains("SendFile strSrcPath["));
    EXPECT_EQ(app.Calls(), (std::vector<std::string>{"attached", "detached"}));
}

TEST(LiteTransferTest, ACallOnLTMainThreadRunsAtOnceAndOneFromElsewhereReturnsFirst) {
    vx::LogCapture log;
    std::unique_ptr<CLiteTransfer> lt(
        static_cast<CLiteTransfer*>(LiteTransfer::CreateLiteTransfer(nullptr, nullptr)));
    CVXEvent gate;
    Block(lt->GetTask(), gate);
    LiteTransfer::MsgSCBody reply;
    lt->DoPbMsgReply(5, &reply);
    // A call that waited for its turn would hang before this line, because the gate is signalled
    // only afterwards.
    EXPECT_TRUE(RepliedCookies(log).empty());  // queued behind the blocked thread
    gate.Signal();

    CVXEvent done;
    bool ranInPlace = false;
    lt->GetTask()->Post([&] {
        lt->DoPbMsgReply(6, &reply);
        // Read inside the posted task, right after the call: 6 is there already only if it ran in
        // place, and 5 comes before it from the queue.
        ranInPlace = RepliedCookies(log) == std::vector<uint32_t>{5, 6};
        done.Signal();
    });
    done.Wait();
    EXPECT_TRUE(ranInPlace);
}

TEST(LiteTransferTest, CallsQueuedBeforeDestructionRunAndLaterOnesAreDropped) {
    vx::LogCapture log;
    RecordingApp app;
    auto* lt = static_cast<CLiteTransfer*>(LiteTransfer::CreateLiteTransfer(&app, nullptr));
    CVXEvent gate;
    Block(lt->GetTask(), gate);
    LiteTransfer::MsgSCBody reply;
    for (uint32_t i = 0; i < 100; ++i) {
        lt->SetDefaultPath("/recv/" + std::to_string(i) + "/");
        lt->DoPbMsgReply(i, &reply);
        lt->CancelAll(32);
    }
    // A call that arrives once the facade is detaching is queued behind its end and dropped.
    app.onDetached = [lt, &reply] { std::thread([lt, &reply] { lt->DoPbMsgReply(999, &reply); }).join(); };
    // Deleting on a second thread leaves this one free to signal the gate. If the destructor waits
    // for the queue, deleting here would block for good.
    std::thread deleter([lt] { delete lt; });
    gate.Signal();
    deleter.join();
    const std::vector<uint32_t> cookies = RepliedCookies(log);
    EXPECT_EQ(cookies.size(), 100u);
    EXPECT_EQ(std::count(cookies.begin(), cookies.end(), 999u), 0);
    EXPECT_EQ(app.Calls(), (std::vector<std::string>{"attached", "detached"}));
}

}  // namespace
