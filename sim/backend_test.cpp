/*
 * Checks that the back end picks a handler by the exact command and counts the commands that have
 * none.
 */
#include "sim/backend.h"

#include <gtest/gtest.h>

namespace {

TEST(SimBackendTest, RoutesByServiceCommandAndCountsUnknownOnes) {
    sim::Backend backend;
    backend.SetHandler("a.b", [](const sim::SimRequest& r) { return std::optional(r.bufBody); });
    backend.SetHandler("a.silent", [](const sim::SimRequest&) { return std::optional<CBIBuffer>(); });

    const CBIBuffer body{1, 2, 3};
    EXPECT_EQ(backend.Handle({"a.b", 6, body}), body);
    EXPECT_FALSE(backend.Handle({"a.silent", 6, body}));
    EXPECT_FALSE(backend.Handle({"a.c", 6, body}));
    EXPECT_FALSE(backend.Handle({"", 6, body}));
    // Only "a.c" and the empty command count; a handler that chooses to stay silent is still a
    // known one.
    EXPECT_EQ(backend.GetUnknownCount(), 2u);

    // Setting a handler for a command again replaces the earlier one.
    backend.SetHandler("a.b", [](const sim::SimRequest&) { return std::optional(CBIBuffer{9}); });
    EXPECT_EQ(backend.Handle({"a.b", 6, body}), CBIBuffer{9});
}

}  // namespace
