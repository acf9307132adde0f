/*
 * Runs the millisecond clock on a manual tick count and a fake counter derived from it, so the two
 * advance together and part only by the drift a case sets. Each case rebases, lets 1234 ms pass
 * and compares the value with the tick count. The byte reader is tested on its own.
 */
#include "camera/vqt/test_clock.h"

#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/perf_counter.h"

namespace vqt {
namespace {

// A nanosecond counter that follows the manual clock from `bootNs`, plus whatever drift a case adds.
class FakeCounter final : public vx::PerfCounter {
public:
    explicit FakeCounter(vx::ManualClock& clock) : m_clock(clock) { vx::SetPerfCounter(this); }
    ~FakeCounter() override { vx::SetPerfCounter(nullptr); }
    bool Frequency(int64_t* hz) const override {
        *hz = present ? 1000000000 : 0;
        return present;
    }
    bool Counter(int64_t* ticks) const override {
        *ticks = bootNs + static_cast<int64_t>(m_clock.MonotonicMs()) * 1000000 + driftMs * 1000000;
        return present;
    }
    bool present = true;
    int64_t bootNs = 0;
    int64_t driftMs = 0;

private:
    vx::ManualClock& m_clock;
};

// The LL makes the product 64-bit; a day in nanoseconds does not fit in 32.
constexpr int64_t kDayNs = 86400LL * 1000000000;

TEST(GetTickCountmsTest, FollowsTheCounterFromTheRebaseAndFallsBackToTheTickCount) {
    const struct Case {
        const char* name;
        bool present;
        // 200 days are 1.728e16 ns; times 1000 that would pass the 64-bit limit of about 9.2e18,
        // so this case guards the split in the conversion.
        int64_t bootNs;
        int64_t driftMs;  // after the rebase
        int64_t expectOffset;  // value minus the tick count
        const char* log;
    } cases[] = {
        {"no counter", false, 0, 0, 0, "GetTickCountms s_perf_freq = 0"},
        {"in step", true, 3 * kDayNs, 0, 0, nullptr},
        {"20 ms apart is kept", true, 0, 20, 20, nullptr},
        {"20 ms the other way", true, 0, -20, -20, nullptr},
        {"25 ms apart takes the tick count", true, 0, 25, 0, "GetTickCountms  diff = 25"},
        {"a nanosecond counter 200 days after boot", true, 200 * kDayNs, 3, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vx::ScopedManualClock clock;
        clock->Advance(5000);
        FakeCounter counter(*clock);
        counter.present = c.present;
        counter.bootNs = c.bootNs;
        // Forgets the frequency and bases of the case before; otherwise the first case's missing
        // counter would hold for the rest.
        ResetTickCountms();
        vx::LogCapture log;
        EXPECT_EQ(GetTickCountms(L"Start clock", true), GetTickCount());
        EXPECT_TRUE(log.Contains("Start clock = " + std::to_string(GetTickCount()), "VQT_PC"));
        clock->Advance(1234);
        // Set only after the rebase: a drift already present then would be part of the base and
        // cancel out.
        counter.driftMs = c.driftMs;
        EXPECT_EQ(GetTickCountms(L""), static_cast<uint32_t>(GetTickCount() + c.expectOffset));
        if (c.log) EXPECT_TRUE(log.Contains(c.log, "VQT_PC"));
    }
}

TEST(ReadBigEndianTest, ReadsCountBytes) {
    const uint8_t bytes[] = {0x00, 0x01, 0x02, 0x03, 0x04};
    const struct {
        // Three bytes 00 01 02 make 258. With five, the first shares its place with the last and,
        // being 0, leaves no trace.
        int count;
        uint32_t value;
    } cases[] = {{0, 0}, {-1, 0}, {1, 0}, {3, 258}, {4, 0x00010203}, {5, 0x01020304}};
    for (const auto& c : cases) EXPECT_EQ(ReadBigEndian(bytes, c.count), c.value) << c.count;
}

}  // namespace
}  // namespace vqt
