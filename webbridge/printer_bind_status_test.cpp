/*
 * Pins the byte layout of the query, the reading of replies from hand-built bytes, and the limits
 * of the decimal device id. The query also makes the round trip through its decoder, while replies
 * start from raw bytes because they are only ever decoded here.
 */
#include "webbridge/printer_bind_status.h"

#include <gtest/gtest.h>

namespace webbridge {
namespace {

std::optional<BindStatusReply> Reply(const std::string& bytes) {
    return DecodeBindStatusReply(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

TEST(PrinterBindStatusTest, TheQueryIsFourTextFieldsInOrder) {
    // Built by hand from the message's fields: tag (field << 3 | 2), length, bytes.
    const std::string expected = std::string("\x0a\x02SN\x12\x05Jet 1\x1a\x02P1\x22\x03" "ID7", 20);
    // The expected bytes add up to 20: 4 for the serial number, 7 for the model, 4 for the product
    // number and 5 for the id, each with its tag and length.
    const std::string body = EncodeBindStatusQuery({"SN", "Jet 1", "P1", "ID7"});
    EXPECT_EQ(body, expected);
    const auto back = DecodeBindStatusQuery(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->SerialNumber, "SN");
    EXPECT_EQ(back->MakeAndModel, "Jet 1");
    EXPECT_EQ(back->PrinterID, "ID7");
}

TEST(PrinterBindStatusTest, TheReplyGivesStatusDeviceAndBothQrUrls) {
    struct Case {
        std::string bytes;
        std::optional<uint32_t> status;
        std::string din, qrPic, qrOpen;
    };
    // \x08 is field 1 as a varint. The first literal is split after \x03 because the digits that
    // follow would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {std::string("\x08\x02\x12\x03" "123\x1a\x01p\x22\x01o", 14), 2, "123", "p", "o"},
        {std::string("\x08\x01", 2), 1, "", "", ""},
        {std::string("\x12\x01x", 3), 0, "x", "", ""},  // no status reads as 0
        {std::string("\x08", 1), std::nullopt, "", "", ""},
        {std::string("\x12\x05x", 3), std::nullopt, "", "", ""},  // a field longer than the body
        {"", std::nullopt, "", "", ""},
    };
    for (const Case& c : cases) {
        const std::optional<BindStatusReply> got = Reply(c.bytes);
        // An empty expected status means the bytes must be refused. The assertion stops the test
        // on a mismatch, so the status is dereferenced below only when it has a value.
        ASSERT_EQ(got.has_value(), c.status.has_value()) << testing::PrintToString(c.bytes);
        if (!got) continue;
        EXPECT_EQ(got->dwStatus, *c.status);
        EXPECT_EQ(got->strDin, c.din);
        EXPECT_EQ(got->strQrcodeUrl, c.qrPic);
        EXPECT_EQ(got->strQrOpenUrl, c.qrOpen);
    }
}

TEST(PrinterBindStatusTest, ADeviceIdIsDecimalDigitsOnly) {
    // The second and third rows are the largest 64-bit value and one more. The last row has the
    // value 1 but is refused for its length.
    const struct {
        const char* text;
        uint64_t din;
    } cases[] = {{"9100000001", 9100000001ULL}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", 0},
                 {"-1", 0}, {"12a", 0}, {"", 0}, {" 1", 0}, {"000000000000000000001", 0}};
    for (const auto& c : cases) EXPECT_EQ(ParseDecimalDin(c.text), c.din) << c.text;
}

}  // namespace
}  // namespace webbridge
