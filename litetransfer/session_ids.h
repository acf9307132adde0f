// The lite transfer's clock-based ids: session ids (seconds and a counter) and task ids (a session's
// low bits and a queue key). Thread-safe: the wrapper makes ids on "Main", the engine on
// "LTMainThread".
#pragma once

#include <cstdint>

namespace LiteTransfer {

// NowMs in seconds.
uint32_t ClockSeconds();
// Strictly increasing seconds (they run ahead of the clock while asked faster than once a second),
// top bit cleared.
uint32_t GenerateSessionSeconds();
// (seed or GenerateSessionSeconds()) << 16 | a process-wide counter running 0..65534.
uint64_t GenerateSessionId(uint32_t seed);

constexpr uint64_t MakeTaskId(uint32_t low, uint16_t middle, uint8_t high) {
    return (static_cast<uint64_t>(high) << 48) | (static_cast<uint64_t>(middle) << 32) | low;
}

}  // namespace LiteTransfer
