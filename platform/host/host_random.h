// The host's random numbers (`Util::Sys::Random`), drawn from the process's one random source
// (platform/base/random.h), so a test that installs a fixed source gets fixed numbers. Thread-safe.
#pragma once

#include <cstdint>

namespace Util::Sys {
// Any 32-bit value, negative ones and INT32_MIN included: a caller that wants a magnitude takes
// care of INT32_MIN.
int32_t Random();
}  // namespace Util::Sys
