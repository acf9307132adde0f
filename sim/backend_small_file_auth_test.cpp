/*
 * Pins the authorisation reply byte for byte and walks through each configured answer. One service
 * handles all requests in turn, so the recorded requests and the malformed count build up over the
 * test and the order of the steps matters.
 */
#include "sim/backend_small_file_auth.h"

#include <gtest/gtest.h>

#include "sim/small_file_server.h"

namespace {

TEST(SmallFileAuthServiceTest, AnswersTheRequestWithTheLoopbackServerAndAFreshKey) {
    sim::Backend backend;
    sim::SmallFileServer server("seg");
    sim::SmallFileAuthService auth(backend, server);
    auth.SetLifeTime(600);
    // {1: 1, 2: "42", 3: 10005}
    const CBIBuffer request{0x08, 0x01, 0x12, 0x02, '4', '2', 0x18, 0x95, 0x4E};
    // 10005 is 0x2715, which as a varint is 95 4E, the last two bytes of the request.
    const auto reply = backend.Handle({sim::kSmallFileAuthCommand, 6, request});
    ASSERT_TRUE(reply);
    // The end of the reply follows from the setup: 6A 0A opens field 13 with a key of 10 bytes,
    // and 70 D8 04 is field 14 with 600 seconds (0x58 with the continuation bit, then 4).
    const CBIBuffer expected{0x08, 0x00, 0x10, 0x01, 0x1A, 0x03, 's',  'i',  'm',  0x20, 0x00, 0x28,
                             0x00, 0x30, 0x00, 0x38, 0xFF, 0x80, 0x80, 0x08, 0x40, 0x00, 0x48, 0x00,
                             0x50, 0x00, 0x58, 0x00, 0x60, 0x00, 0x6A, 0x0A, 's',  'i',  'm',  '-',
                             'a',  'u',  't',  'h',  '-',  '1',  0x70, 0xD8, 0x04};
    EXPECT_EQ(*reply, expected);
    EXPECT_EQ(auth.Requests(), std::vector<std::string>{"42"});

    // An error in field 1 (500), a field cut short, or nothing.
    auth.SetAnswer(sim::SmallFileAuthService::Answer::kError);
    EXPECT_EQ(backend.Handle({sim::kSmallFileAuthCommand, 6, request}), (CBIBuffer{0x08, 0xF4, 0x03}));
    auth.SetAnswer(sim::SmallFileAuthService::Answer::kUnreadable);
    EXPECT_EQ(backend.Handle({sim::kSmallFileAuthCommand, 6, request}), (CBIBuffer{0x0A, 0x05, 'a', 'b'}));
    auth.SetAnswer(sim::SmallFileAuthService::Answer::kSilent);
    EXPECT_FALSE(backend.Handle({sim::kSmallFileAuthCommand, 6, request}));
    // The good, error, unreadable and silent rounds each recorded the request.
    EXPECT_EQ(auth.Requests().size(), 4u);

    // A request without the business id is not answered.
    EXPECT_FALSE(backend.Handle({sim::kSmallFileAuthCommand, 6, CBIBuffer{0x08, 0x01, 0x12, 0x01, '4'}}));
    EXPECT_EQ(auth.GetMalformedCount(), 1u);
}

}  // namespace
