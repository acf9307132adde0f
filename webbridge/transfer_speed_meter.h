// TransferSpeedMeter: the speed of one task's transfer, in progress units per second, computed at
// most once per interval (at least 500 ms) and averaged over the last five samples. Ticks are the
// injectable monotonic clock's milliseconds. Main thread, like the task it measures.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace webbridge {

class TransferSpeedMeter {
public:
    static constexpr uint32_t kMinIntervalMs = 500;
    static constexpr size_t kWindow = 5;

    TransferSpeedMeter() { Reset(kMinIntervalMs); }
    void Reset(uint32_t intervalMs);
    // A speed when the newest sample is older than the interval; nothing otherwise.
    std::optional<double> Update(uint64_t value);

private:
    struct Sample {
        uint64_t u64Value;
        uint64_t u64Tick;
    };
    const uint64_t m_u64Frequency = 1000;  // ticks per second
    uint64_t m_u64LastValue = 0;
    uint64_t m_u64LastTick = 0;
    uint32_t m_dwIntervalMs = kMinIntervalMs;
    std::deque<Sample> m_samples;
};

}  // namespace webbridge
