#include "platform/host/mv_data.h"

#include <gtest/gtest.h>

#include "platform/com/com_ptr.h"

namespace {

CComPtr<IMVData> NewBag() {
    CComPtr<IMVData> bag;
    EXPECT_EQ(Util::Data::CreateMVData(&bag), S_OK);
    return bag;
}

// A bag with a value of every type, a nested bag and an array of bags.
CComPtr<IMVData> FullBag() {
    CComPtr<IMVData> bag = NewBag();
    bag->SetDWord("dwUin", 10001);
    bag->SetInt("nCode", -5);
    bag->SetUInt64("u64Din", 0x1122334455667788ULL);
    bag->SetWord("wStatus", 20);
    bag->SetBool("bOnline", true);
    bag->SetDouble("dbRatio", 0.5);
    bag->SetStr("strDeviceName", L"Cam \u4e2d");
    const uint8_t bytes[] = {0, 1, 0xff};
    bag->SetBuf("bufValue", bytes, sizeof bytes);
    CComPtr<IMVData> inner = NewBag();
    inner->SetStr("din", L"7");
    bag->SetData("pInner", inner);
    CComPtr<IMVArray> array;
    Util::Data::CreateMVArray(&array);
    array->Append(inner);
    bag->SetArray("info", array);
    return bag;
}

TEST(MVDataTest, ReadsAreTypedAndMissingKeysSaySo) {
    CComPtr<IMVData> bag = FullBag();
    uint32_t dw = 0;
    EXPECT_EQ(bag->GetDWord("dwUin", &dw), S_OK);
    EXPECT_EQ(dw, 10001u);
    EXPECT_EQ(bag->GetDWord("missing", &dw), E_FAIL);
    EXPECT_EQ(bag->GetDWord("u64Din", &dw), E_INVALIDARG);
    // Integers read as text give their decimal text; other values are not text.
    struct Case {
        const char* key;
        const wchar_t* text;
    };
    for (const Case& c :
         {Case{"dwUin", L"10001"}, Case{"nCode", L"-5"}, Case{"u64Din", L"1234605616436508552"},
          Case{"wStatus", L"20"}, Case{"bOnline", L"1"}, Case{"strDeviceName", L"Cam \u4e2d"}}) {
        EXPECT_EQ(Util::Data::GetMVDataStr(bag, c.key).str(), c.text) << c.key;
    }
    EXPECT_EQ(Util::Data::GetMVDataStr(bag, "bufValue", L"none").str(), L"none");
    EXPECT_EQ(Util::Data::GetMVDataStr(bag, "missing", L"none").str(), L"none");
}

TEST(MVDataTest, SerialisedFormReadsBackWhole) {
    CComPtr<IMVData> bag = FullBag();
    const std::vector<uint8_t> bytes = bag->Serialize();
    CComPtr<IMVData> copy = NewBag();
    ASSERT_EQ(copy->Deserialize(bytes.data(), bytes.size()), S_OK);
    EXPECT_EQ(copy->Dump(), bag->Dump());
    EXPECT_EQ(copy->Serialize(), bytes);
}

TEST(MVDataTest, DamagedBytesAreRefusedAndLeaveTheBagAlone) {
    const std::vector<uint8_t> bytes = FullBag()->Serialize();
    CComPtr<IMVData> target = NewBag();
    target->SetStr("strKept", L"kept");
    const std::string before = target->Dump();
    // Every truncation, and a few overwritten bytes.
    for (size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_EQ(target->Deserialize(bytes.data(), n), E_INVALIDARG) << n;
    }
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(target->Deserialize(longer.data(), longer.size()), E_INVALIDARG);
    const uint8_t hugeCount[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(target->Deserialize(hugeCount, sizeof hugeCount), E_INVALIDARG);
    const uint8_t badType[] = {1, 0, 0, 0, 1, 0, 'k', 99};
    EXPECT_EQ(target->Deserialize(badType, sizeof badType), E_INVALIDARG);
    EXPECT_EQ(target->Dump(), before);
}

TEST(MVDataTest, DumpShowsTheLengthOfSecretsOnly) {
    CComPtr<IMVData> bag = NewBag();
    bag->SetStr("strWebPass", L"hunter2");
    bag->SetStr("strSoftapPass", L"pw");
    bag->SetStr("string_skey", L"skey-value");
    const uint8_t key[] = {0xde, 0xad, 0xbe, 0xef};
    bag->SetBuf("bufBroadcastKey", key, sizeof key);
    bag->SetBuf("bytes_tinyid_a2", key, 2);
    bag->SetStr("strName", L"visible");
    const std::string dump = bag->Dump();
    for (const char* secret : {"hunter2", "skey-value", "deadbeef", "dead"}) {
        EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(dump.find("strWebPass: str (secret, 7 chars)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("bufBroadcastKey: buf (secret, 4 bytes)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("strName: str \"visible\""), std::string::npos) << dump;
}

TEST(MVDataTest, StringBundleBecomesText) {
    CComPtr<IMVData> bag = NewBag();
    const char name[] = "NEX \xe4\xb8\xad";
    bag->SetBuf("name", reinterpret_cast<const uint8_t*>(name), sizeof name - 1);
    bag->SetBuf("bufRaw", reinterpret_cast<const uint8_t*>("ab"), 2);
    ASSERT_EQ(Util::Convert::ConvertMVDataStringBundle(bag), S_OK);
    EXPECT_EQ(Util::Data::GetMVDataStr(bag, "name").str(), L"NEX \u4e2d");
    CComPtr<IMVBuffer> raw;
    EXPECT_EQ(bag->GetBuf("bufRaw", &raw), S_OK);
}

}  // namespace
