/*
 * Takes ids from the clock under one mutex; the last second handed out is kept, so a burst of
 * requests borrows later seconds instead of repeating one.
 */
#include "litetransfer/session_ids.h"

#include <mutex>

#include "litetransfer/tasks/task_status.h"

namespace LiteTransfer {
namespace {

std::mutex g_idMutex;  // two threads make ids; each value must be handed out once
uint32_t g_lastSeconds = 0;
uint16_t g_counter = 0;

// The caller must hold g_idMutex. A std::mutex cannot be locked twice by one thread, so
// GenerateSessionId calls this and not GenerateSessionSeconds.
uint32_t NextSecondsLocked() {
    const uint32_t now = ClockSeconds();
    g_lastSeconds = now > g_lastSeconds ? now : g_lastSeconds + 1;
    return g_lastSeconds & 0x7FFFFFFFu;
}

}  // namespace

uint32_t ClockSeconds() { return static_cast<uint32_t>(NowMs() / 1000); }

uint32_t GenerateSessionSeconds() {
    std::lock_guard lock(g_idMutex);
    return NextSecondsLocked();
}

uint64_t GenerateSessionId(uint32_t seed) {
    std::lock_guard lock(g_idMutex);
    const uint32_t seconds = seed != 0 ? seed : NextSecondsLocked();
    const uint64_t id = (static_cast<uint64_t>(seconds) << 16) | g_counter;
    g_counter = g_counter >= 65534 ? 0 : g_counter + 1;
    return id;
}

}  // namespace LiteTransfer
