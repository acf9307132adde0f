/*
 * Runs the converter over small message tables: kOuter, which has a field of each kind, and kNode,
 * which contains itself. One test fixes the exact bytes and reads them back; the others cover
 * malformed input, full 64-bit values, the nesting bound and values of the wrong type.
 */
#include "platform/host/proto_bag_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/mv_string.h"

namespace host {
namespace {

// Declared ahead because the two definitions need each other: kNodeFields points at kNode, and
// kNode is built from kNodeFields.
extern const ProtoMessage kNode;
constexpr ProtoField kInnerFields[] = {{"uint32_a", 1, nullptr}, {"str_b", 2, nullptr}};
constexpr ProtoMessage kInner{"Inner", kInnerFields};
constexpr ProtoField kOuterFields[] = {{"uint32_x", 1, nullptr}, {"enum_e", 2, nullptr}, {"str_s", 3, nullptr},
                                       {"bytes_b", 4, nullptr},  {"msg_m", 5, &kInner},  {"rpt_msg_r", 6, &kInner},
                                       {"uint64_u", 7, nullptr}};
constexpr ProtoMessage kOuter{"Outer", kOuterFields};
constexpr ProtoField kNodeFields[] = {{"msg_child", 1, &kNode}};
constexpr ProtoMessage kNode{"Node", kNodeFields};

CComPtr<IMVData> Bag() {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    return bag;
}

CComPtr<IMVData> Inner(uint32_t a, const wchar_t* b) {
    CComPtr<IMVData> inner = Bag();
    inner->SetStr("str_b", b);  // set before "uint32_a": the bytes follow the field numbers
    inner->SetDWord("uint32_a", a);
    return inner;
}

TEST(ProtoBagCodecTest, EncodesInFieldOrderAndDecodesBack) {
    // The keys of kOuter are set from the highest field number down to the lowest, so the
    // ascending order of the expected bytes can only come from the table.
    CComPtr<IMVData> bag = Bag();
    CComPtr<IMVArray> items;
    Util::Data::CreateMVArray(&items);
    // The empty text is present in the bag, so it is written as 0x12 0x00 and not left out.
    items->Append(Inner(1, L""));
    items->Append(Inner(300, L"\u00e9"));
    bag->SetArray("rpt_msg_r", items);
    bag->SetData("msg_m", Inner(2, L"x"));
    const uint8_t raw[] = {0, 0xFF};
    bag->SetBuf("bytes_b", raw, 2);
    bag->SetStr("str_s", L"ab");
    bag->SetInt("enum_e", -1);
    bag->SetDWord("uint32_x", 150);
    bag->SetWord("wCsCmdNo:", 0x418);  // not the message's

    // Each row starts with its tag, the field number times 8 plus the wire type: 0x08 is field 1
    // as a varint, 0x32 is field 6 with a length. 150 is 22 + 128, hence 0x96 0x01.
    const std::vector<uint8_t> expected = {
        0x08, 0x96, 0x01,                                                        // x = 150
        0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,        // e = -1 as int32
        0x1A, 0x02, 'a',  'b',                                                   // s
        0x22, 0x02, 0x00, 0xFF,                                                  // b
        0x2A, 0x05, 0x08, 0x02, 0x12, 0x01, 'x',                                 // m
        0x32, 0x04, 0x08, 0x01, 0x12, 0x00,                                      // r[0]
        0x32, 0x07, 0x08, 0xAC, 0x02, 0x12, 0x02, 0xC3, 0xA9,                    // r[1]
    };
    const std::optional<std::vector<uint8_t>> bytes = EncodeProtoBag(bag, kOuter);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, expected);

    CComPtr<IMVData> decoded = DecodeProtoBag(expected.data(), expected.size(), kOuter);
    ASSERT_TRUE(decoded);
    int32_t e = 0;
    EXPECT_EQ(decoded->GetInt("enum_e", &e), S_OK);
    EXPECT_EQ(e, -1);
    CComPtr<IMVArray> r;
    ASSERT_EQ(decoded->GetArray("rpt_msg_r", &r), S_OK);
    ASSERT_EQ(r->GetCount(), 2u);
    CComPtr<IMVData> second;
    r->GetItem(1, &second);
    EXPECT_EQ(Util::Data::GetMVDataStr(second, "str_b").str(), L"\u00e9");
    // Encoding the decoded tree again covers the fields that are not read one by one above.
    EXPECT_EQ(EncodeProtoBag(decoded, kOuter), expected);
}

TEST(ProtoBagCodecTest, RefusesWhatIsNotSuchAMessage) {
    // Empty input is a valid message without fields. In the second row 0x45, 0x49 and 0x52 are
    // fields 8, 9 and 10, which kOuter lacks, with wire types 5, 1 and 2. The huge length is
    // 0xFFFFFFFF with no byte after it.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"empty", {}, true},
        {"unknown fields of every wire type are skipped",
         {0x38, 0x05, 0x45, 1, 2, 3, 4, 0x49, 1, 2, 3, 4, 5, 6, 7, 8, 0x52, 0x01, 0x00, 0x08, 0x07}, true},
        {"truncated varint", {0x08, 0x80}, false},
        {"varint of eleven bytes", {0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false},
        {"length beyond the input", {0x1A, 0x05, 'a'}, false},
        {"huge length", {0x1A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, false},
        {"number as bytes", {0x0A, 0x01, 0x00}, false},
        {"text as a number", {0x18, 0x01}, false},
        {"group", {0x0B, 0x0C}, false},
        {"field 0", {0x00, 0x01}, false},
        {"damaged nested message", {0x2A, 0x02, 0x08, 0x80}, false},
        {"truncated fixed32 of an unknown field", {0x45, 1, 2}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<bool>(DecodeProtoBag(c.bytes.data(), c.bytes.size(), kOuter)), c.ok) << c.name;
    }
}

// A device id needs all 64 bits: none may be cut to 32 on the way in or out.
TEST(ProtoBagCodecTest, A64BitValueKeepsItsHighBits) {
    CComPtr<IMVData> bag = Bag();
    bag->SetUInt64("uint64_u", 0x8000000000000001ULL);
    // 0x38 is field 7 as a varint. 0x81 carries bit 0, the eight 0x80 bytes carry empty groups,
    // and the tenth byte, 0x01, is bit 63.
    const std::vector<uint8_t> expected = {0x38, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    EXPECT_EQ(EncodeProtoBag(bag, kOuter), expected);
    CComPtr<IMVData> decoded = DecodeProtoBag(expected.data(), expected.size(), kOuter);
    ASSERT_TRUE(decoded);
    uint64_t v = 0;
    EXPECT_EQ(decoded->GetUInt64("uint64_u", &v), S_OK);
    EXPECT_EQ(v, 0x8000000000000001ULL);
}

TEST(ProtoBagCodecTest, NestingIsBounded) {
    for (const int depth : {16, 17}) {
        std::vector<uint8_t> bytes;
        // Each pass wraps the bytes so far as field 1 of another node, so n passes give n levels
        // below the outermost. A pass adds two bytes; the longest inner message is 32 bytes, so
        // one length byte is enough.
        for (int i = 0; i < depth; ++i) {
            std::vector<uint8_t> outer = {0x0A, static_cast<uint8_t>(bytes.size())};
            outer.insert(outer.end(), bytes.begin(), bytes.end());
            bytes.swap(outer);
        }
        EXPECT_EQ(static_cast<bool>(DecodeProtoBag(bytes.data(), bytes.size(), kNode)), depth == 16) << depth;
    }
}

TEST(ProtoBagCodecTest, AValueOfAnotherTypeThanItsKeyIsNotEncoded) {
    // These are the keys of kOuter except str_s, for which a text is the right type.
    for (const char* key : {"uint32_x", "uint64_u", "enum_e", "bytes_b", "msg_m", "rpt_msg_r"}) {
        CComPtr<IMVData> bag = Bag();
        bag->SetStr(key, L"text");
        EXPECT_FALSE(EncodeProtoBag(bag, kOuter)) << key;
    }
}

}  // namespace
}  // namespace host
