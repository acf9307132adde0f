/*
 * Measures speed against the oldest kept sample, so short bursts are smoothed; Reset must start
 * each new measurement.
 */
#include "webbridge/transfer_speed_meter.h"

#include <algorithm>

#include "platform/base/clock.h"

namespace webbridge {

void TransferSpeedMeter::Reset(uint32_t intervalMs) {
    const uint64_t now = vx::GetClock().MonotonicMs();
    m_u64LastValue = 0;
    m_dwIntervalMs = std::max(intervalMs, kMinIntervalMs);
    m_samples.clear();
    // This zero sample makes the first speeds averages since Reset.
    m_samples.push_back({0, now});
    m_u64LastTick = now;
}

std::optional<double> TransferSpeedMeter::Update(uint64_t value) {
    if (m_samples.empty()) return std::nullopt;
    const uint64_t now = vx::GetClock().MonotonicMs();
    std::optional<double> speed;
    const uint64_t elapsed = now - m_samples.back().u64Tick;
    // Strictly greater: at 500 ms exactly there is no result, and the later divisor cannot be
    // zero.
    if (elapsed * 1000 > uint64_t{m_dwIntervalMs} * m_u64Frequency) {
        const Sample& reference = m_samples.front();
        // Converting before subtracting lets a falling value give a negative speed instead of
        // wrapping.
        speed = (static_cast<double>(value) - static_cast<double>(reference.u64Value)) *
                static_cast<double>(m_u64Frequency) / static_cast<double>(now - reference.u64Tick);
        if (m_samples.size() == kWindow) m_samples.pop_front();
        m_samples.push_back({value, now});
    }
    m_u64LastValue = value;
    m_u64LastTick = now;
    return speed;
}

}  // namespace webbridge
