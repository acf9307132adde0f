// The signed-in account and the server's clock as the host knows them: the host sets them when it
// signs in (and when the server tells it its time); the plug-in reads them. Thread-safe.
#pragma once

#include <cstdint>

namespace host {
void SetSelfUin(uint64_t uin);
// The server's time minus the local clock's wall time, in seconds; unset until the host learns it.
void SetRegulatedTimeOffset(int64_t seconds);
void ClearRegulatedTime();
}  // namespace host

namespace Util::Contact {
// The signed-in account; 0 when nobody is signed in.
uint64_t GetSelfUin();
}  // namespace Util::Contact

namespace Util::Time {
// The server-adjusted current time in seconds; 0 when the host has none.
int64_t GetRegulatedTime();
// Milliseconds of the monotonic clock, without wrapping.
uint64_t GetTickCount64();
}  // namespace Util::Time
