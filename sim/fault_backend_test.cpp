// The fault back end's way down for a test's end: it waits for the request inside the inner back
// end, whose services may go once it returns, and loses what comes after.
#include "sim/fault_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sim {
namespace {

TEST(FaultBackendTest, TakeDownWaitsForTheRequestInsideAndLosesTheNext) {
    Backend inner;
    std::atomic<bool> entered{false}, release{false}, finished{false};
    inner.SetHandler("slow", [&](const SimRequest&) {
        entered = true;
        while (!release) std::this_thread::yield();
        finished = true;
        return std::optional<CBIBuffer>(CBIBuffer(std::string_view("done")));
    });
    FaultBackend faults(inner);
    std::thread host([&] { EXPECT_TRUE(faults.Handle({"slow", 1, {}})); });
    while (!entered) std::this_thread::yield();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // while TakeDown waits
        release = true;
    });
    faults.TakeDown();
    EXPECT_TRUE(finished);
    host.join();
    releaser.join();
    EXPECT_FALSE(faults.Handle({"slow", 2, {}}));
    EXPECT_EQ(faults.GetCounters(), (FaultBackend::Counters{1, 0, 0, 1}));
}

}  // namespace
}  // namespace sim
