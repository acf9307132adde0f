/*
 * Takes a token from the camera by an OPEN handed straight to the backend, then presents it to the
 * media endpoint over a real loopback socket. Open returns the answer's record, Field picks the
 * token out of it and Connect reports whether it was admitted. The token's age runs on the manual
 * clock, while the socket exchange takes real time.
 */
#include "sim/sim_camera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/testing/loopback.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr uint64_t kDin = 9100000005ULL;
constexpr uint64_t kTinyId = 10001;

std::string Hex(const char* hex) {
    std::string out;
    for (const char* p = hex; p[0] && p[1]; p += 2) {
        // Stepping back one before the loop adds two skips just the space: in "01 02" the index
        // goes 0, 2, then 3. Spaces may therefore stand only between whole pairs.
        if (*p == ' ') {
            --p;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    return out;
}

class SimCameraTest : public ::testing::Test {
protected:
    // The OPEN of sim/README.md (tiny id 10001, peer 101) from `tinyId`; the record of the answer.
    std::string Open(uint64_t tinyId) {
        CBIBuffer addresses, routing, head, body, message, root;
        PutVarintField(addresses, 1, tinyId);
        PutVarintField(addresses, 2, kDin);
        PutBytesField(routing, 2, addresses);
        PutBytesField(head, 2, routing);
        // Seven bytes of head, then field 1 with 8 bytes (0x2711 = 10001) and field 2 with 4 (0x65
        // = 101). The id here stays 10001 whatever `tinyId` is.
        PutBytesField(body, 2, CBIBuffer(std::string_view(Hex("01 01 01020304 02 01 0008 0000000000002711 "
                                                                  "02 0004 00000065"))));
        PutBytesField(message, 1, head);
        PutBytesField(message, 2, body);
        PutBytesField(root, 1, message);
        const auto reply = backend.Handle({"im_msg.device_sharp", 0, root});
        const auto fields = reply ? ParseMessage(*reply) : std::nullopt;
        return fields ? TextOf(*fields, 2) : std::string();
    }
    // The bytes of field `tag` in a record.
    static std::string Field(const std::string& record, uint8_t tag) {
        // Each field is a tag byte, a two-byte big-endian length and the value. In the record Open
        // sends, the fields start at 7 and 7 + 3 + 8 = 18, and the end is 25. An empty record
        // yields an empty field.
        for (size_t pos = 7; pos + 3 <= record.size();) {
            const size_t len = static_cast<uint8_t>(record[pos + 1]) << 8 | static_cast<uint8_t>(record[pos + 2]);
            if (static_cast<uint8_t>(record[pos]) == tag) return record.substr(pos + 3, len);
            pos += 3 + len;
        }
        return {};
    }
    // Connects to the media endpoint with `token` and `peer`; true when the camera admitted it (a
    // talk frame then reaches it), false when it closed the connection.
    bool Connect(const std::string& token, uint32_t peer) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_TRUE(vx::testing::ConnectLoopback(fd, camera.Media().Port()));
        const uint32_t bePeer = htonl(peer);
        // A talk frame (kind 4) with the one-byte payload 3c. The camera sends nothing on
        // admission, so this frame turning up in TalkFrames() is the sign of it.
        const std::string talk = Hex("04 00 0000 00000000 00000000 00000001 3c");
        std::string hello = token + std::string(reinterpret_cast<const char*>(&bePeer), 4) + talk;
        // Counted before the hello goes: the camera may take it at once.
        const size_t before = camera.Media().TalkFrames().size();
        const uint32_t refused = camera.Media().Refused();
        EXPECT_EQ(::send(fd, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
        bool admitted = false;
        // Waits at most 500 times 10 ms, about 5 s; if neither count moves by then, the result is
        // false as for a refusal.
        for (int i = 0; i < 500; ++i) {
            if (camera.Media().TalkFrames().size() > before) {
                admitted = true;
                break;
            }
            if (camera.Media().Refused() > refused) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(fd);
        return admitted;
    }

    vx::ScopedManualClock clock;
    Backend backend;
    SimCamera camera{backend, kDin};
};

TEST_F(SimCameraTest, ATokenAdmitsItsPeerOnceWithinTenSeconds) {
    camera.Bind(kTinyId);
    struct Case {
        const char* what;
        uint32_t peer;
        uint64_t afterMs;
        bool admitted;
    };
    // The limit itself still counts as in time: a token aged exactly kTokenLifeMs is admitted, one
    // a millisecond older is not.
    const Case cases[] = {
        {"its peer in time", 101, SimCamera::kTokenLifeMs, true},
        {"another peer", 102, 0, false},
        {"too late", 101, SimCamera::kTokenLifeMs + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh token for each case, since an admitted one is used up.
        const std::string token = Field(Open(kTinyId), 6);
        ASSERT_EQ(token.size(), 16u);
        clock->Advance(c.afterMs);
        EXPECT_EQ(Connect(token, c.peer), c.admitted);
        if (c.admitted) EXPECT_FALSE(Connect(token, c.peer));  // once
    }
    EXPECT_FALSE(Connect(std::string(16, 'x'), 101));  // never issued
}

TEST_F(SimCameraTest, AnAccountNotBoundGetsNoToken) {
    const std::string reply = Open(kTinyId);
    EXPECT_EQ(Field(reply, 3), Hex("00000193"));  // 403
    // Should the answer carry no field 6, the token is empty, yet the 4 peer bytes and 17 talk
    // bytes still fill the 20-byte hello, so the endpoint decides instead of waiting for more.
    EXPECT_FALSE(Connect(Field(reply, 6), 101));
}

}  // namespace
}  // namespace sim
