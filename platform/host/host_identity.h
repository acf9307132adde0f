// The signed-in account, the server's clock and its control bits as the host knows them: the host sets them when it
// signs in (and when the server tells it its time); the plug-in reads them. Thread-safe.
#pragma once

#include <cstdint>

namespace host {
void SetSelfUin(uint64_t uin);
// The signed-in account's status word: 10 online (from sign-in), 20 offline.
void SetSelfStatus(uint16_t status);
uint16_t GetSelfStatus();
// The server's time minus the local clock's wall time, in seconds; unset until the host learns it.
void SetRegulatedTimeOffset(int64_t seconds);
void ClearRegulatedTime();
// The server's control bits (features the back end turns on per account); all off until set.
void SetServerControlBit(uint32_t bit, bool on);
}  // namespace host

namespace Util::Misc {
// `unused` is 0 in every call, as in the host.
bool IsRichServerControlBitOn(uint32_t bit, uint32_t unused);
}  // namespace Util::Misc

namespace Util::Contact {
// The signed-in account; 0 when nobody is signed in.
uint64_t GetSelfUin();
// Whether the contact is online; the host knows this of the signed-in account only.
bool IsOnline(uint64_t uin);
}  // namespace Util::Contact

namespace Version {
// The host's version, major.minor, from the setting "host.version" (default "20.28").
uint32_t GetMajorVer();
uint32_t GetMinorVer();
}  // namespace Version

namespace Util::Time {
// The server-adjusted current time in seconds; 0 when the host has none.
int64_t GetRegulatedTime();
// Milliseconds of the monotonic clock, without wrapping.
uint64_t GetTickCount64();
}  // namespace Util::Time
