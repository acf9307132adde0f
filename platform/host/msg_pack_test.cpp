/*
 * Tests the message pack through its byte form. The first test fills a pack, serializes it, loads
 * the bytes into a second pack and compares what comes back. The second feeds unusable bytes to a
 * pack with a known time and checks that the time survives each refusal.
 */
#include "platform/host/msg_pack.h"

#include <gtest/gtest.h>

#include "platform/com/com_ptr.h"

namespace {

CComPtr<IMVData> Fields(const char* key, const wchar_t* text) {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    bag->SetStr(key, text);
    return bag;
}

TEST(MsgPackTest, IdentityElementsAndFormatReadBackFromTheByteForm) {
    CComPtr<IMsgPack> pack;
    ASSERT_EQ(Util::Msg::CreateMsgPack(&pack), S_OK);
    // This time needs more than 32 bits; cut to 32 it would read back as 5.
    EXPECT_EQ(Util::Msg::SetMsgTime(pack, 0x1'0000'0005ULL), S_OK);
    EXPECT_EQ(Util::Msg::SetMsgRand32(pack, 0xFEDCBA98), S_OK);
    // The picture (kind 3) goes in before the text (kind 1), so the later comparison would notice
    // elements sorted by kind instead of kept in insertion order.
    pack->AddElement(Util::Msg::kElementPicture, Fields("strFilePath", L"C:\\tip.png"));
    pack->AddElement(Util::Msg::kElementText, Fields("strText", L"accepted \u4e2d"));
    pack->SetCharFormat(Fields("strFontName", L"Sans"));
    // The refused element must not be stored either, which the count of 2 in the copy confirms.
    EXPECT_EQ(pack->AddElement(Util::Msg::kElementText, nullptr), E_POINTER);

    const std::vector<uint8_t> bytes = pack->Serialize();
    CComPtr<IMsgPack> copy;
    Util::Msg::CreateMsgPack(&copy);
    ASSERT_EQ(copy->Deserialize(bytes.data(), bytes.size()), S_OK);
    EXPECT_EQ(Util::Msg::GetMsgTime(copy), 0x1'0000'0005ULL);
    EXPECT_EQ(Util::Msg::GetMsgRand32(copy), 0xFEDCBA98u);
    ASSERT_EQ(copy->GetElementCount(), 2u);
    struct Expected {
        uint32_t kind;
        const char* key;
        const wchar_t* text;
    };
    const Expected expected[] = {{Util::Msg::kElementPicture, "strFilePath", L"C:\\tip.png"},
                                 {Util::Msg::kElementText, "strText", L"accepted \u4e2d"}};
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t kind = 0;
        CComPtr<IMVData> fields;
        ASSERT_EQ(copy->GetElement(i, &kind, &fields), S_OK);
        EXPECT_EQ(kind, expected[i].kind);
        EXPECT_EQ(Util::Data::GetMVDataStr(fields, expected[i].key).str(), expected[i].text);
    }
    uint32_t kind = 0;
    CComPtr<IMVData> fields, format;
    // Index 2 is the first one past the end of two elements.
    EXPECT_EQ(copy->GetElement(2, &kind, &fields), E_INVALIDARG);
    ASSERT_EQ(copy->GetCharFormat(&format), S_OK);
    EXPECT_EQ(Util::Data::GetMVDataStr(format, "strFontName").str(), L"Sans");
}

TEST(MsgPackTest, DamagedBytesLeaveThePackAsItWas) {
    CComPtr<IMsgPack> pack, empty;
    Util::Msg::CreateMsgPack(&pack);
    Util::Msg::CreateMsgPack(&empty);
    Util::Msg::SetMsgTime(pack, 9);
    std::vector<uint8_t> bytes = pack->Serialize();
    CComPtr<IMVData> format;
    EXPECT_EQ(pack->GetCharFormat(&format), E_FAIL);

    CComPtr<IMVData> notAPack;  // a bag, but without a pack's keys
    Util::Data::CreateMVData(&notAPack);
    notAPack->SetDWord("dwRand32", 1);
    // Three kinds of damage: no bytes at all, a valid form one byte short, and a well-formed bag
    // that has "dwRand32" but no "u64Time", so it is refused for its missing keys.
    const std::vector<std::vector<uint8_t>> damaged = {
        {}, {bytes.begin(), bytes.end() - 1}, notAPack->Serialize()};
    for (const auto& d : damaged) {
        EXPECT_EQ(pack->Deserialize(d.data(), d.size()), E_INVALIDARG);
        // A pack that was reset or partly loaded would no longer give 9.
        EXPECT_EQ(Util::Msg::GetMsgTime(pack), 9u);
    }
    EXPECT_EQ(Util::Msg::GetMsgTime(nullptr), 0u);
    EXPECT_EQ(Util::Msg::SetMsgRand32(nullptr, 1), E_POINTER);
}

}  // namespace
