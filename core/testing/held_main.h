// For tests of setters that must wait for a call "Main" is inside: the test holds that call at a
// gate, runs the setter on a thread of its own, and opens the gate once the setter has returned or
// 200 ms have passed (a wait for a setter that does not wait, not a protocol time).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/base/sync.h"

namespace core::testing {

// True when `setter` came back while "Main" was still held (it did not wait).
inline bool ReturnsWhileMainIsHeld(CVXEvent& gate, const std::function<void()>& setter) {
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        setter();
        returned = true;
    });
    for (int i = 0; i < 20 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool early = returned;
    gate.Signal();
    caller.join();
    return early;
}

}  // namespace core::testing
