// The upload channel's cancel against a reader that is stopped inside its read, of the block sent or
// of the one read ahead: the owner that cancels may close the reader's lent handle as soon as the
// cancel returns.
#include "litetransfer/http/lt_http_chanel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "platform/base/testing/run_on_task.h"

namespace {

// Holds its `held`-th read until released, and tells where that read began and whether a read
// is under way.
class HeldReader : public HCBlock {
public:
    explicit HeldReader(int held) : HCBlock(42), m_nHeld(held) {
        SetMemory(vx::stream(std::string(kBytes, 'x')));
    }
    int64_t Read(void* buffer, int64_t size) override {
        if (++m_nReads != m_nHeld) return HCBlock::Read(buffer, size);
        m_u64HeldAt = Position();
        m_bReading = true;
        m_entered.Signal();
        m_release.Wait();
        const int64_t n = HCBlock::Read(buffer, size);
        m_bReading = false;
        return n;
    }
    static constexpr size_t kBytes = 200000;
    const int m_nHeld;
    int m_nReads = 0;
    uint64_t m_u64HeldAt = 0;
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

// Nothing answers the first block (the port is closed); on the manual clock no retry reads again,
// so the second read is the block after it, read ahead.
TEST(LTHttpChanelCancelTest, AnUploadCancelReturnsOnlyOnceNoReadIsInFlight) {
    struct Case {
        const char* name;
        int heldRead;
        uint64_t heldAt;
    };
    const Case cases[] = {
        {"the first block", 1, 0},
        {"the block read ahead while the first is out", 2, 65536},
    };
    vx::ScopedManualClock clock;
    CVXTaskIO owner("LTMainThread", 10, 1);
    owner.Start();
    SilentNotify notify;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRefPtr<CLTHttpChanel> chanel;
        CRefPtr<HeldReader> reader(new HeldReader(c.heldRead));
        vx::testing::RunOnTask(owner, [&] {
            chanel =
                CRefPtr<CLTHttpChanel>(new CLTHttpChanel(&notify, CLTHttpChanel::kTypeUploadRange), false);
            chanel->PushWork(42, "http://127.0.0.1:9/", CRefPtr<HCBlock>(reader.get()), HeldReader::kBytes);
        });
        ASSERT_TRUE(reader->m_entered.Wait(20000));
        EXPECT_EQ(reader->m_u64HeldAt, c.heldAt);

        // The read is let go a little after the cancel started, or at once when the cancel is back:
        // the outcome does not depend on when.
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
    }
    owner.Stop();
}

}  // namespace
