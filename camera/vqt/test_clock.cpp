/*
 * Produces a 32-bit millisecond count that moves with the performance counter but stays tied to
 * the tick count. A rebase stores both readings; later calls add the counter's progress since then
 * to the stored tick, and the current tick count is the check on the result. The frequency is
 * fetched on first use and kept until ResetTickCountms.
 */
#include "camera/vqt/test_clock.h"

#include <atomic>

#include "camera/vqt/vqt_log.h"
#include "platform/base/clock.h"
#include "platform/base/perf_counter.h"

namespace vqt {
namespace {

// Differs from 0, which means not asked yet, so a missing counter is looked up and logged once
// rather than on each call.
constexpr int64_t kNoCounter = -1;
constexpr uint32_t kMaxDriftMs = 20;

std::atomic<int64_t> s_perf_freq{0};
std::atomic<uint32_t> s_tickBase{0};
std::atomic<uint32_t> s_counterBase{0};

// Counter ticks as milliseconds, truncated to 32 bits. Seconds and remainder apart: ticks × 1000
// would leave 64 bits after about 106 days of a nanosecond counter.
uint32_t CounterMs(int64_t ticks, int64_t freq) {
    const int64_t ms = ticks / freq * 1000 + ticks % freq * 1000 / freq;
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

}  // namespace

uint32_t GetTickCountms(const std::wstring& label, bool rebase) {
    int64_t freq = s_perf_freq.load();
    if (freq == 0) {
        int64_t hz = 0;
        if (!vx::GetPerfCounter().Frequency(&hz) || hz <= 0) {
            VQT_LOG(L"GetTickCountms s_perf_freq = %d", static_cast<int>(hz));
            hz = kNoCounter;
        }
        s_perf_freq.store(hz);
        freq = hz;
    }
    const uint32_t tick = GetTickCount();
    if (rebase) s_tickBase.store(tick);
    uint32_t value = tick;
    int64_t ticks = 0;
    if (freq != kNoCounter && vx::GetPerfCounter().Counter(&ticks) && ticks >= 0) {
        const uint32_t q = CounterMs(ticks, freq);
        if (rebase) s_counterBase.store(q);
        // Unsigned arithmetic survives the wrap: from a base of 4294967290 to a reading of 10 is
        // 16 ms.
        value = s_tickBase.load() + (q - s_counterBase.load());
        // The distance either way round the 32-bit circle.
        const uint32_t ahead = value - tick;
        // A value 20 ms behind the tick makes `ahead` 4294967276, over half the circle, so the
        // other direction gives 20.
        const uint32_t diff = ahead > 0x80000000u ? tick - value : ahead;
        if (diff > kMaxDriftMs) {
            VQT_LOG(L"GetTickCountms  diff = %d", static_cast<int>(diff));
            value = tick;
        }
    }
    if (!label.empty()) VQT_LOG(L"%ls = %d", label.c_str(), static_cast<int>(value));
    return value;
}

void ResetTickCountms() {
    s_perf_freq.store(0);
    s_tickBase.store(0);
    s_counterBase.store(0);
}

uint32_t ReadBigEndian(const uint8_t* bytes, int count) {
    if (count < 1 || !bytes) return 0;
    uint32_t value = 0;
    // The modulo keeps the shift below the type's 32 bits, where it would be undefined. With five
    // bytes the first gets shift 0 and is ORed into the last.
    for (int i = 0; i < count; ++i) value |= static_cast<uint32_t>(bytes[i]) << ((8 * (count - 1 - i)) % 32);
    return value;
}

}  // namespace vqt
