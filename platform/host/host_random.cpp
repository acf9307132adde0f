/*
 * Reads the source's 32 bits as signed: 0xFFFFFFFF comes out as -1.
 */
#include "platform/host/host_random.h"

#include "platform/base/random.h"

namespace Util::Sys {
int32_t Random() { return static_cast<int32_t>(vx::RandomU32()); }
}  // namespace Util::Sys
