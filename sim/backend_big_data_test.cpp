/*
 * Checks the big-data service through the back end's own entry point, with requests and answers
 * assembled byte by byte instead of by the production packer. A fixture holds one product and one
 * device; the tests compare whole reply buffers and then count the texts the service recorded.
 */
#include "sim/backend_big_data.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A link request built by hand: service type 3, command 0x51C, a two-byte key, the names "Q" and "R".
CBIBuffer Request(const std::string& text) {
    // Integers are big-endian: 0, 0, 0, 2 is the key length covering the two 'k' bytes, and 0, 1
    // is the length of "Q".
    CBIBuffer out{0, 3, 0, 0, 0x05, 0x1C, 0, 0, 0, 2, 'k', 'k', 0, 1, 'Q'};
    const auto len = static_cast<uint32_t>(text.size());
    // The highest byte goes first: a length of 300 (0x12C) is written as 0, 0, 1, 0x2C.
    for (int shift = 24; shift >= 0; shift -= 8) out.Append(static_cast<uint8_t>(len >> shift));
    for (char c : text) out.Append(static_cast<uint8_t>(c));
    out.Append(CBIBuffer{0, 1, 'R'});
    return out;
}

// An answer built by hand: i64 result, u32 length and text, u16 length and error text.
CBIBuffer Answer(int64_t ret, const std::string& text, const std::string& error) {
    CBIBuffer out;
    for (int shift = 56; shift >= 0; shift -= 8)
        out.Append(static_cast<uint8_t>(static_cast<uint64_t>(ret) >> shift));
    const auto len = static_cast<uint32_t>(text.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.Append(static_cast<uint8_t>(len >> shift));
    for (char c : text) out.Append(static_cast<uint8_t>(c));
    out.Append(static_cast<uint8_t>(error.size() >> 8));
    out.Append(static_cast<uint8_t>(error.size()));
    for (char c : error) out.Append(static_cast<uint8_t>(c));
    return out;
}

class BigDataServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        devices.AddProduct({1000000202, "Camera", 2, 9, {}, {}, "", {}});
        devices.AddDevice({9100000009ULL, 1000000202, "PUB-1", "Harbour camera", "", 10});
    }
    std::optional<CBIBuffer> Ask(const CBIBuffer& body) { return backend.Handle({"host.bigdata", 0, body}); }

    // Declared first because the database and the service are constructed with it.
    sim::Backend backend;
    sim::DeviceDatabase devices{backend};
    sim::BigDataService service{backend, devices};
};

TEST_F(BigDataServiceTest, AnswersTheDeviceInformationOfItsDevices) {
    struct Case {
        const char* text;
        CBIBuffer answer;
    };
    // The first expected text has its keys in sorted order and no spaces, as the JSON writer emits
    // them; the comparison is byte for byte.
    const Case cases[] = {
        {R"({"cmd":"CommDevSvr.deviceInfo","din":"9100000009","needCookie":0})",
         Answer(
             0,
             R"({"dev_sn":"PUB-1","device_name":"Harbour camera","device_type":2,"din":"9100000009","product_id":1000000202})",
             "")},
        {R"({"cmd":"CommDevSvr.deviceInfo","din":"9100000001"})", Answer(0x10, "", "no such device")},
        {R"({"cmd":"Other.call"})", Answer(-1, "", "unknown command")},
        {R"({"cmd":{"deep":1}})", Answer(-1, "", "unknown command")},
        {"not json", Answer(-1, "", "unknown command")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Ask(Request(c.text)), c.answer);
    }
    // Every case has a readable envelope, so even "not json" is recorded.
    EXPECT_EQ(service.Requests().size(), std::size(cases));
}

TEST_F(BigDataServiceTest, ASetAnswerReplacesTheDevicesAndUnreadableRequestsGetNone) {
    service.SetAnswer(9100000009ULL, {7, "x", "e"});
    EXPECT_EQ(Ask(Request(R"({"cmd":"CommDevSvr.deviceInfo","din":"9100000009"})")), Answer(7, "x", "e"));
    // Drops the final 'R' while its length still says 1. An intact "{}" would get the "unknown
    // command" answer, so no answer here points to the envelope.
    CBIBuffer cut = Request("{}");
    cut.Bytes().pop_back();
    EXPECT_FALSE(Ask(cut));
    // One byte beyond the last name is refused as well.
    CBIBuffer longer = Request("{}");
    longer.Append(0);
    EXPECT_FALSE(Ask(longer));
    // Only the first request was readable; the cut and the lengthened ones leave no record.
    EXPECT_EQ(service.Requests().size(), 1u);
}

}  // namespace
