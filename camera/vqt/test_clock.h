// The video-quality test's millisecond clock and the FLV parsers' byte reader. `GetTickCountms`
// follows the high-resolution counter (platform/base perf_counter.h) from the attempt start, the
// one call with `rebase` set, anchored at that moment's tick count, and falls back to the tick
// count whenever the two part by more than 20 ms or there is no counter. Its statics are atomics
// (the bases are written by the attempt start only); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vqt {

uint32_t GetTickCountms(const std::wstring& label, bool rebase = false);
// The process's first use again: the counter's frequency is read anew and both bases are 0. For
// tests that switch counters.
void ResetTickCountms();

// `count` bytes as one big-endian number (the shift of each byte modulo 32); 0 for a count below 1.
uint32_t ReadBigEndian(const uint8_t* bytes, int count);

}  // namespace vqt
