// The upload channel's cancel against a reader that is stopped inside its read: the owner that
// cancels may close the reader's lent handle as soon as the cancel returns.
#include "litetransfer/http/lt_http_chanel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/sync.h"
#include "platform/base/testing/run_on_task.h"

namespace {

// Holds its first read until released, and tells whether a read is under way.
class HeldReader : public HCBlock {
public:
    HeldReader() : HCBlock(42) { SetMemory(vx::stream(std::string(1000, 'x'))); }
    int64_t Read(void* buffer, int64_t size) override {
        m_bReading = true;
        m_entered.Signal();
        m_release.Wait();
        const int64_t n = HCBlock::Read(buffer, size);
        m_bReading = false;
        return n;
    }
    std::atomic<bool> m_bReading{false};
    CVXEvent m_entered;
    CVXEvent m_release;
};

class SilentNotify : public ILTHttpNotify {
public:
    void OnWorkStart(uint64_t, uint64_t, uint64_t) override {}
    void OnWorkProgress(uint64_t, uint64_t, uint64_t, uint32_t, uint64_t) override {}
    void OnWorkCompleted(uint64_t, uint32_t, uint32_t, const vx::strutf8&) override {}
};

TEST(LTHttpChanelCancelTest, AnUploadCancelReturnsOnlyOnceNoReadIsInFlight) {
    CVXTaskIO owner("LTMainThread", 10, 1);
    owner.Start();
    SilentNotify notify;
    CRefPtr<CLTHttpChanel> chanel;
    CRefPtr<HeldReader> reader(new HeldReader);
    vx::testing::RunOnTask(owner, [&] {
        chanel = CRefPtr<CLTHttpChanel>(new CLTHttpChanel(&notify, CLTHttpChanel::kTypeUploadRange), false);
        chanel->PushWork(42, "http://127.0.0.1:9/", CRefPtr<HCBlock>(reader.get()), 1000);
    });
    ASSERT_TRUE(reader->m_entered.Wait(20000));  // the worker reads the first block

    // The read is let go a little after the cancel started, or at once when the cancel is back: the
    // outcome does not depend on when.
    CVXEvent cancelReturned;
    std::thread releaser([&] {
        cancelReturned.Wait(200);
        reader->m_release.Signal();
    });
    bool readingWhenReturned = true;
    vx::testing::RunOnTask(owner, [&] {
        chanel->CancelWork(42, CRefPtr<CRefCountSafe>());
        readingWhenReturned = reader->m_bReading;
        cancelReturned.Signal();
    });
    releaser.join();
    EXPECT_FALSE(readingWhenReturned);
    vx::testing::RunOnTask(owner, [&] { chanel = CRefPtr<CLTHttpChanel>(); });
    owner.Stop();
}

}  // namespace
