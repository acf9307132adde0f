/*
 * Checks the play figures by driving the buffer on a manual clock instead of its own thread. Each
 * Case lists frame arrivals and the figures they must lead to; the loop moves the clock by one
 * millisecond, delivers the frames due then and takes one step, so the durations can be worked out
 * by hand. Two smaller tests cover a result code set beforehand and the real thread from start to
 * exit.
 */
#include "camera/vqt/jitter_buffer_thread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "camera/vqt/test_clock.h"
#include "camera/vqt/testing/no_perf_counter.h"
#include "camera/vqt/testing/recording_probe_events.h"
#include "platform/base/clock.h"

namespace vqt {
namespace {

// Preset in the three fields that GetResult writes only under a condition, so a case that expects
// it checks that the field was left alone.
constexpr uint32_t kUnset = 7777;

struct Arrival {
    uint32_t atMs;  // milliseconds after the reference time
    uint32_t timestamp;
};

// Designated initialisers must follow the order of declaration, so moving a field here means
// reordering the cases. Figures a case leaves out are expected as zero counts, no code and
// untouched delays.
struct Case {
    const char* name;
    uint32_t size = 500, stuck = 500, maxDuration = 0, leap = 0;
    std::vector<Arrival> frames;
    uint32_t runMs = 0;
    uint64_t startMs = 1000;
    // Expected.
    int32_t code = -1;  // the one result the sink hears, -1 for none
    int32_t result = 0;
    uint32_t firstFrameDelay = kUnset, firstPlayDelay = kUnset, rest = kUnset;
    uint32_t playDuration = 0, stuckCnt = 0, stuckDuration = 0, dts = 0, leaps = 0;
};

std::vector<Arrival> Batch(uint32_t atMs, uint32_t count, uint32_t step) {
    std::vector<Arrival> frames;
    for (uint32_t i = 0; i < count; ++i) frames.push_back({atMs, i * step});
    return frames;
}

std::vector<Arrival> Paced(uint32_t count, uint32_t step) {
    std::vector<Arrival> frames;
    // The loop counts from millisecond 1, hence the + 1: with a step of 40, frame 49 has time
    // stamp 1960 and arrives at 1961.
    for (uint32_t i = 0; i < count; ++i) frames.push_back({i * step + 1, i * step});
    return frames;
}

// Steps once a millisecond, as the thread does, handing each frame over in the millisecond it
// arrives, then stops the measurement and reads the figures.
TEST(JitterBufferThreadTest, PlaysTheQueueOnTheClock) {
    // Times count from refTime. In the repeat case, 40 is shown at 51 and its repeat waits through
    // the steps from 52 to 101, giving 50 abnormal counts. In the rate case, frames go out every
    // 50 ms up to 301, where five samples of 100 raise the rate to 100; two more follow at 311 and
    // 321, so the last stamp shown is 80. In the wrap case, the clock reads 0 four milliseconds
    // after the show, and unsigned subtraction still gives 4.
    const Case cases[] = {
        {.name = "size 0 shows the first frame at once", .size = 0, .frames = {{10, 0}}, .runMs = 20,
         .firstFrameDelay = 10, .firstPlayDelay = 10, .playDuration = 10},
        {.name = "2000 ms at 40 ms a frame waits for 50 frames", .size = 2000, .frames = Paced(60, 40), .runMs = 1961,
         .firstFrameDelay = 1, .firstPlayDelay = 1961, .rest = 1960},
        {.name = "stopped before the buffer released a frame", .size = 2000, .frames = Paced(60, 40), .runMs = 1960,
         .result = 109, .firstFrameDelay = 1, .rest = 48 * 40},
        {.name = "one frame assumes 20 per second", .size = 1000, .frames = {{1, 0}}, .runMs = 5, .result = 109,
         .firstFrameDelay = 1, .rest = 0},
        {.name = "frames 2 ms apart assume at most 100 per second", .size = 1000, .frames = Batch(1, 100, 2),
         .runMs = 2, .firstFrameDelay = 1, .firstPlayDelay = 1, .rest = 99 * 2, .playDuration = 1},
        {.name = "first time stamp repeated is queued once, a later repeat counts in every look",
         .size = 0, .frames = {{1, 0}, {1, 0}, {1, 0}, {2, 40}, {2, 40}}, .runMs = 101,
         .firstFrameDelay = 1, .firstPlayDelay = 1, .playDuration = 100, .dts = 50},
        {.name = "a leap over the threshold is shown at once", .size = 0, .leap = 1000,
         .frames = {{1, 1000}, {2, 2500}}, .runMs = 2, .firstFrameDelay = 1, .firstPlayDelay = 1, .playDuration = 1,
         .leaps = 1},
        {.name = "a step back is abnormal and a leap in every look while it waits", .size = 0, .leap = 1000,
         .frames = {{1, 2500}, {2, 2400}}, .runMs = 51, .firstFrameDelay = 1, .firstPlayDelay = 1,
         .playDuration = 50, .dts = 50, .leaps = 50},
        {.name = "a stall runs from the last shown frame to the next", .size = 0,
         .frames = {{1, 0}, {2000, 40}}, .runMs = 2100, .firstFrameDelay = 1, .firstPlayDelay = 1,
         .playDuration = 501 + 100, .stuckCnt = 1, .stuckDuration = 1999},
        {.name = "a stall open at the stop ends there", .size = 0, .frames = {{1, 0}}, .runMs = 1000,
         .firstFrameDelay = 1, .firstPlayDelay = 1, .playDuration = 501, .stuckCnt = 1, .stuckDuration = 999},
        {.name = "no stall at the threshold itself", .size = 0, .frames = {{1, 0}}, .runMs = 501,
         .firstFrameDelay = 1, .firstPlayDelay = 1, .playDuration = 500},
        {.name = "the rate follows every sixth shown frame", .size = 0, .frames = Batch(1, 20, 10), .runMs = 321,
         .firstFrameDelay = 1, .firstPlayDelay = 1, .rest = 190 - 80, .playDuration = 320},
        {.name = "the maximum duration ends the play", .size = 0, .stuck = 100000, .maxDuration = 30000,
         .frames = {{1, 0}}, .runMs = 30005, .code = 0, .firstFrameDelay = 1, .firstPlayDelay = 1,
         .playDuration = 30000},
        {.name = "maximum duration 0 plays until the stop", .size = 0, .stuck = 100000, .frames = {{1, 0}},
         .runMs = 30005, .firstFrameDelay = 1, .firstPlayDelay = 1, .playDuration = 30004},
        {.name = "the clock going back behind the last show ends the play", .size = 0, .frames = {{1, 0}},
         .runMs = 10, .startMs = 0x100000000ULL - 5, .code = 117, .firstFrameDelay = 1, .firstPlayDelay = 1,
         .playDuration = 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vx::ManualClock clock(c.startMs);
        vx::SetClock(&clock);
        testing::NoPerfCounter counter;
        auto events = std::make_shared<testing::RecordingProbeEvents>();
        auto jitter = std::make_shared<CJitterBufferThread>(events);
        jitter->SetParam(c.size, c.stuck, c.maxDuration, c.leap);
        // Read before the first Advance, so the expected delays equal the milliseconds of arrival
        // and show.
        const uint32_t refTime = GetTickCountms(L"");
        size_t next = 0;
        for (uint32_t ms = 1; ms <= c.runMs; ++ms) {
            clock.Advance(1);
            // Arrivals must be sorted by atMs and start at 1 or later; one whose time has already
            // passed is never matched and holds back those after it.
            for (; next < c.frames.size() && c.frames[next].atMs == ms; ++next)
                jitter->AddVideoBuf(1, c.frames[next].timestamp);
            jitter->PlayStep();
        }
        VideoTestResult result;
        result.nFirstFrameDelay = result.nFirstPlayDelay = result.nRestDuration = kUnset;
        // The stop reads the clock as well, so it comes before the reset, and the reset must come
        // before the local clock goes out of scope.
        jitter->EndMeasure(result, refTime);
        vx::SetClock(nullptr);
        // Comparing the whole list also checks that a code is sent once: in the maximum duration
        // case four more steps follow the end at 30001.
        EXPECT_EQ(events->jitterCodes, c.code < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.code});
        EXPECT_EQ(result.nResult, c.result);
        EXPECT_EQ(result.nFirstFrameDelay, c.firstFrameDelay);
        EXPECT_EQ(result.nFirstPlayDelay, c.firstPlayDelay);
        EXPECT_EQ(result.nRestDuration, c.rest);
        EXPECT_EQ(result.nPlayDuration, c.playDuration);
        EXPECT_EQ(result.nStuckCnt, c.stuckCnt);
        EXPECT_EQ(result.nStuckDuration, c.stuckDuration);
        EXPECT_EQ(result.nDtsAbnormalCnt, c.dts);
        EXPECT_EQ(result.nFrameLeapCnt, c.leaps);
    }
}

TEST(JitterBufferThreadTest, AnEarlierResultIsNotReplacedBy109) {
    auto jitter = std::make_shared<CJitterBufferThread>(std::make_shared<testing::RecordingProbeEvents>());
    jitter->SetParam(2000, 500, 0, 0);
    // Without a play step the frame stays received but never shown, the state that gives 109 when
    // nResult is 0.
    jitter->AddVideoBuf(0, 0);
    VideoTestResult result;
    result.nResult = 104;
    jitter->EndMeasure(result, 0);
    EXPECT_EQ(result.nResult, 104);
}

// The thread plays frames another thread delivers and ends when asked.
TEST(JitterBufferThreadTest, ThreadEndsWhenAsked) {
    auto events = std::make_shared<testing::RecordingProbeEvents>();
    auto jitter = std::make_shared<CJitterBufferThread>(events);
    jitter->SetParam(0, 500, 0, 0);
    ASSERT_TRUE(jitter->Start());
    EXPECT_FALSE(jitter->Start());
    std::thread probe([&] {
        for (uint32_t i = 0; i < 100; ++i) jitter->AddVideoBuf(i == 0 ? 0 : 1, i * 40);
    });
    probe.join();
    VideoTestResult result;
    // Ending the measurement already makes Run leave its loop; AskStop also cuts a nap short. The
    // 5000 ms below are only the upper bound of the wait.
    jitter->EndMeasure(result, 0);
    jitter->AskStop();
    EXPECT_TRUE(jitter->WaitStopped(5000));
    EXPECT_FALSE(jitter->IsRunning());
}

}  // namespace
}  // namespace vqt
