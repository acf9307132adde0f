#include "platform/host/host_identity.h"

#include <atomic>

#include "platform/base/clock.h"

namespace {
std::atomic<uint64_t> g_u64SelfUin{0};
std::atomic<bool> g_bHasServerTime{false};
std::atomic<int64_t> g_nServerOffset{0};
}  // namespace

namespace host {
void SetSelfUin(uint64_t uin) { g_u64SelfUin = uin; }
void SetRegulatedTimeOffset(int64_t seconds) {
    g_nServerOffset = seconds;
    g_bHasServerTime = true;
}
void ClearRegulatedTime() { g_bHasServerTime = false; }
}  // namespace host

namespace Util::Contact {
uint64_t GetSelfUin() { return g_u64SelfUin; }
}  // namespace Util::Contact

namespace Util::Time {
int64_t GetRegulatedTime() {
    if (!g_bHasServerTime) return 0;
    return static_cast<int64_t>(vx::GetClock().WallMs() / 1000) + g_nServerOffset;
}
uint64_t GetTickCount64() { return vx::GetClock().MonotonicMs(); }
}  // namespace Util::Time
