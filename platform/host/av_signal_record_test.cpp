/*
 * Checks the signalling record against byte vectors written by hand, so encoder and decoder are
 * not merely tested against each other. The first test encodes two records and decodes the reply;
 * the second damages input in one way per case and expects a refusal.
 */
#include "platform/host/av_signal_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The vectors of sim/README.md, written out by hand from the layout.
const std::vector<uint8_t> kOpen = {0x01, 0x01, 0x01, 0x02, 0x03, 0x04, 0x02,                    // head
                                    0x01, 0x00, 0x08, 0,    0,    0,    0,    0, 0, 0x27, 0x11,  // tiny id
                                    0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x65};                   // peer id
const std::vector<uint8_t> kOpenReply = {
    0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0x04,                           // head
    0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,                           // result 0
    0x04, 0x00, 0x09, '1',  '2',  '7',  '.',  '0', '.', '0', '.', '1',  // media host
    0x05, 0x00, 0x02, 0x1F, 0x90,                                       // port 8080
    0x06, 0x00, 0x10, 0,    1,    2,    3,    4,   5,   6,   7,   8,   9, 10, 11, 12, 13, 14, 15};  // token

TEST(AVSignalRecordTest, GoldenVectorsEncodeAndDecode) {
    AVSignalRecord open(AVSignalType::kOpen, 0x01020304);
    // 10001 is 0x2711, the last two bytes of the eight-byte field; 101 below is 0x65.
    open.SetU64(AVSignalTag::kTinyId, 10001);
    open.SetU32(AVSignalTag::kPeerId, 101);
    EXPECT_EQ(Bytes(open.Encode()), kOpen);

    AVSignalRecord reply(AVSignalType::kOpenReply, 0x01020304);
    reply.SetU32(AVSignalTag::kResult, 0);
    reply.SetBytes(AVSignalTag::kMediaHost, "127.0.0.1");
    reply.SetU16(AVSignalTag::kMediaPort, 8080);
    std::string token;
    // The token begins with a zero byte, so it is built byte by byte; a plain C string would end
    // there.
    for (char i = 0; i < 16; ++i) token.push_back(i);
    reply.SetBytes(AVSignalTag::kToken, token);
    EXPECT_EQ(Bytes(reply.Encode()), kOpenReply);

    const auto decoded = AVSignalRecord::Decode(kOpenReply.data(), kOpenReply.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Type(), AVSignalType::kOpenReply);
    EXPECT_EQ(decoded->RequestId(), 0x01020304u);
    EXPECT_EQ(decoded->U32(AVSignalTag::kResult), 0u);
    EXPECT_EQ(decoded->Bytes(AVSignalTag::kMediaHost), "127.0.0.1");
    EXPECT_EQ(decoded->U16(AVSignalTag::kMediaPort), 8080);
    EXPECT_EQ(decoded->Bytes(AVSignalTag::kToken), token);
    EXPECT_FALSE(decoded->U32(AVSignalTag::kMediaPort));  // a field of another width
    EXPECT_FALSE(decoded->U8(AVSignalTag::kTalk));        // absent
}

TEST(AVSignalRecordTest, DamagedRecordsAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> trailing = kOpen;
    trailing.push_back(0);
    std::vector<uint8_t> repeated = kOpen;
    // Index 18 is the 7-byte head plus the first field's 3-byte head and 8 bytes of value.
    repeated[18] = 0x01;  // the second field's tag as the first's
    std::vector<uint8_t> tooMany = {0x01, 0x01, 0, 0, 0, 1, 17};
    // Seventeen empty fields with different tags, complete and in bounds, so the field limit alone
    // can refuse them.
    for (int i = 0; i < 17; ++i) tooMany.insert(tooMany.end(), {static_cast<uint8_t>(i + 1), 0, 0});
    // In the cut field head, two bytes follow the record's head where a field needs three; in the
    // case before it, the peer id claims four bytes and has three.
    const Case cases[] = {
        {"empty", {}},
        {"short head", {0x01, 0x01, 0, 0, 0, 1}},
        {"version 2", {0x02, 0x01, 0, 0, 0, 1, 0}},
        {"field past the end", std::vector<uint8_t>(kOpen.begin(), kOpen.end() - 1)},
        {"field head cut", {0x01, 0x01, 0, 0, 0, 1, 1, 0x01, 0x00}},
        {"bytes after the last field", trailing},
        {"repeated tag", repeated},
        {"more fields than allowed", tooMany},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(AVSignalRecord::Decode(c.bytes.data(), c.bytes.size())) << c.what;
    }
    // Seven bytes would be long enough for a head, so this reaches the null check alone.
    EXPECT_FALSE(AVSignalRecord::Decode(nullptr, 7));
}

}  // namespace
}  // namespace host
