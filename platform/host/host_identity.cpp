#include "platform/host/host_identity.h"

#include <atomic>
#include <mutex>
#include <set>

#include "platform/base/clock.h"

namespace {
std::atomic<uint64_t> g_u64SelfUin{0};
std::atomic<bool> g_bHasServerTime{false};
std::atomic<int64_t> g_nServerOffset{0};
std::mutex g_bitsMutex;
std::set<uint32_t> g_controlBits;
}  // namespace

namespace host {
void SetSelfUin(uint64_t uin) { g_u64SelfUin = uin; }
void SetRegulatedTimeOffset(int64_t seconds) {
    g_nServerOffset = seconds;
    g_bHasServerTime = true;
}
void ClearRegulatedTime() { g_bHasServerTime = false; }
void SetServerControlBit(uint32_t bit, bool on) {
    std::lock_guard lock(g_bitsMutex);
    if (on) {
        g_controlBits.insert(bit);
    } else {
        g_controlBits.erase(bit);
    }
}
}  // namespace host

namespace Util::Misc {
bool IsRichServerControlBitOn(uint32_t bit, uint32_t) {
    std::lock_guard lock(g_bitsMutex);
    return g_controlBits.count(bit) != 0;
}
}  // namespace Util::Misc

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
