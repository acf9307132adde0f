/*
 * Holds the signed-in account, its status, the server's time offset and the control bits in
 * globals that the host setters write and the Util functions read. Single values are atomics; the
 * set of bits has a mutex. The version functions read their setting anew on each call.
 */
#include "platform/host/host_identity.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <mutex>
#include <set>

#include "platform/base/clock.h"
#include "platform/base/settings.h"

namespace {
std::atomic<uint64_t> g_u64SelfUin{0};
std::atomic<uint16_t> g_wSelfStatus{10};
std::atomic<bool> g_bHasServerTime{false};
std::atomic<int64_t> g_nServerOffset{0};
std::mutex g_bitsMutex;
std::set<uint32_t> g_controlBits;
}  // namespace

namespace host {
void SetSelfUin(uint64_t uin) { g_u64SelfUin = uin; }
void SetSelfStatus(uint16_t status) { g_wSelfStatus = status; }
uint16_t GetSelfStatus() { return g_wSelfStatus; }
void SetRegulatedTimeOffset(int64_t seconds) {
    // The offset is stored before the flag, so a reader that sees the flag set finds an offset
    // behind it.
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
// Without the test for 0, uin 0 would match while nobody is signed in.
bool IsOnline(uint64_t uin) { return uin != 0 && uin == g_u64SelfUin && g_wSelfStatus != 20; }
}  // namespace Util::Contact

namespace Version {
namespace {
// The setting's "major.minor"; a part that is not a number counts as 0.
uint32_t VersionPart(bool minor) {
    const std::string text = vx::Settings::Instance().GetString("host.version", "20.28");
    const size_t dot = text.find('.');
    // For 20.28 the dot is at 2, so the major part is 20 and the minor 28. Without a dot the whole
    // text is the major part and the minor is 0.
    const std::string part = minor ? (dot == std::string::npos ? "" : text.substr(dot + 1)) : text.substr(0, dot);
    return static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10));
}
}  // namespace
uint32_t GetMajorVer() { return VersionPart(false); }
uint32_t GetMinorVer() { return VersionPart(true); }
}  // namespace Version

namespace Util::Time {
int64_t GetRegulatedTime() {
    if (!g_bHasServerTime) return 0;
    // Whole seconds: 5999 ms with an offset of -2 gives 5 - 2 = 3.
    return static_cast<int64_t>(vx::GetClock().WallMs() / 1000) + g_nServerOffset;
}
uint64_t GetTickCount64() { return vx::GetClock().MonotonicMs(); }
}  // namespace Util::Time
