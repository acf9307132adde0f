/*
 * Exercises a bag of typed values under string keys, and the array that goes with it, through
 * their interfaces and a few helper functions. FullBag supplies the sample content, and two bags
 * are mostly compared through Dump or Serialize rather than field by field. Hand-written byte
 * arrays pin the byte form itself, for input that must be refused as well as input that must still
 * read. Object values use Element, whose counter shows when the last reference has gone, and
 * ThroughBytes, which writes a bag, checks the log line about what was left out and reads the
 * bytes into a new bag.
 */
#include "platform/host/mv_data.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/base/log.h"
#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"

namespace {

// EXPECT and not ASSERT, because a fatal googletest assertion can only stand in a function that
// returns void. A failed creation is therefore recorded, and the caller goes on.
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
    // Eight different bytes, so a half that is lost or swapped in storage changes the number. As
    // decimal text it is the 1234605616436508552 expected further down.
    bag->SetUInt64("u64Din", 0x1122334455667788ULL);
    bag->SetWord("wStatus", 20);
    bag->SetByte("cRetryLimit", 9);
    bag->SetBool("bOnline", true);
    bag->SetDouble("dbRatio", 0.5);
    bag->SetStr("strDeviceName", L"Cam \u4e2d");
    // A zero byte comes first, so code that took the value for a terminated string would lose the
    // whole of it.
    const uint8_t bytes[] = {0, 1, 0xff};
    bag->SetBuf("bufValue", bytes, sizeof bytes);
    CComPtr<IMVData> inner = NewBag();
    inner->SetStr("din", L"7");
    bag->SetData("pInner", inner);
    CComPtr<IMVArray> array;
    Util::Data::CreateMVArray(&array);
    // The same inner bag goes in twice, under "pInner" and as the only item of "info", so nesting
    // through a bag and through an array are both covered.
    array->Append(inner);
    bag->SetArray("info", array);
    return bag;
}

TEST(MVDataTest, ReadsAreTypedAndMissingKeysSaySo) {
    CComPtr<IMVData> bag = FullBag();
    uint32_t dw = 0;
    EXPECT_EQ(bag->GetDWord("dwUin", &dw), S_OK);
    EXPECT_EQ(dw, 10001u);
    // The two failures differ on purpose: E_FAIL means there is no such key, E_INVALIDARG means
    // the key holds another type. A 64-bit value is not narrowed to fit a 32-bit read.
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
    // This key exists, but a buffer has no text form, so the fallback comes back just as it does
    // for a missing key.
    EXPECT_EQ(Util::Data::GetMVDataStr(bag, "bufValue", L"none").str(), L"none");
    EXPECT_EQ(Util::Data::GetMVDataStr(bag, "missing", L"none").str(), L"none");
}

TEST(MVDataTest, SerialisedFormReadsBackWhole) {
    CComPtr<IMVData> bag = FullBag();
    const std::vector<uint8_t> bytes = bag->Serialize();
    CComPtr<IMVData> copy = NewBag();
    ASSERT_EQ(copy->Deserialize(bytes.data(), bytes.size()), S_OK);
    EXPECT_EQ(copy->Dump(), bag->Dump());
    // Writing the copy again must give the same bytes, which pins the order of the keys and the
    // type tags as well as the values.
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
    // One byte left over behind a complete bag is an error as well: the input has to be used up
    // exactly.
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(target->Deserialize(longer.data(), longer.size()), E_INVALIDARG);
    // The first four bytes are the number of entries, here 4294967295 with nothing behind it. The
    // reader has to refuse it on the missing data instead of relying on the count.
    const uint8_t hugeCount[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(target->Deserialize(hugeCount, sizeof hugeCount), E_INVALIDARG);
    // One entry: the count 1 in four bytes, the key length 1 in two, the key "k", then a type tag
    // that stands for no type.
    const uint8_t badType[] = {1, 0, 0, 0, 1, 0, 'k', 99};
    EXPECT_EQ(target->Deserialize(badType, sizeof badType), E_INVALIDARG);
    // The tag of an interface value never appears in the byte form, nor a key twice.
    const uint8_t interfaceTag[] = {1, 0, 0, 0, 1, 0, 'k', 12};
    EXPECT_EQ(target->Deserialize(interfaceTag, sizeof interfaceTag), E_INVALIDARG);
    // Two entries, both named "k" with tag 11 and a one-byte value, 1 and then 2. Each is well
    // formed alone; only the repeated key makes the input bad.
    const uint8_t twice[] = {2, 0, 0, 0, 1, 0, 'k', 11, 1, 1, 0, 'k', 11, 2};
    EXPECT_EQ(target->Deserialize(twice, sizeof twice), E_INVALIDARG);
    // One comparison covers the refusals above: had one of them stored even a single entry before
    // failing, "strKept" would no longer stand alone.
    EXPECT_EQ(target->Dump(), before);
}

TEST(MVDataTest, DumpShowsTheLengthOfSecretsOnly) {
    CComPtr<IMVData> bag = NewBag();
    bag->SetStr("strWebPass", L"hunter2");
    bag->SetStr("strSoftapPass", L"pw");
    bag->SetStr("string_skey", L"skey-value");
    const uint8_t key[] = {0xde, 0xad, 0xbe, 0xef};
    bag->SetBuf("bufBroadcastKey", key, sizeof key);
    // Only the first two bytes of the same array, so this value would show as "dead" where the
    // longer key shows as "deadbeef".
    bag->SetBuf("bytes_tinyid_a2", key, 2);
    bag->SetStr("strName", L"visible");
    const std::string dump = bag->Dump();
    for (const char* secret : {"hunter2", "skey-value", "deadbeef", "dead"}) {
        EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
    }
    // The length stays visible for a secret, counted in characters for text (7 for "hunter2") and
    // in bytes for a buffer (4). An ordinary key such as "strName" still shows its value.
    EXPECT_NE(dump.find("strWebPass: str (secret, 7 chars)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("bufBroadcastKey: buf (secret, 4 bytes)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("strName: str \"visible\""), std::string::npos) << dump;
}

// An object that counts its references, as a framework element would.
// The bag read back from its byte form, whose writing logged `logged`; null when it does not read.
CComPtr<IMVData> ThroughBytes(IMVData* bag, const std::string& logged) {
    std::vector<uint8_t> bytes;
    {
        // The capture lives only as long as this block, so a line logged while reading back cannot
        // satisfy the check on the writing.
        vx::LogCapture log;
        bytes = bag->Serialize();
        EXPECT_TRUE(log.Contains(logged, "MVData"));
    }
    CComPtr<IMVData> copy = NewBag();
    if (FAILED(copy->Deserialize(bytes.data(), bytes.size()))) return {};
    return copy;
}

// Counts living instances in the caller's integer, up on construction and down on destruction, so
// a count of 0 proves that the last reference was released. The buffer methods are bare stubs,
// since the tests need only an object with an identity and an interface to ask for.
class Element final : public com::HostObject<IMVBuffer> {
public:
    explicit Element(int& alive) : m_alive(alive) { ++m_alive; }
    ~Element() override { --m_alive; }
    HRESULT SetContent(const uint8_t*, uint32_t) override { return S_OK; }
    const uint8_t* GetData() override { return nullptr; }
    uint32_t GetSize() override { return 0; }

private:
    int& m_alive;
};

TEST(MVDataTest, KeysKeepTheOrderInWhichTheyWereFirstSet) {
    CComPtr<IMVData> bag = NewBag();
    // The colon belongs to the key, which is why the dump below shows two in a row.
    bag->SetDWord("wCsCmdNo:", 985);
    bag->SetByte("cRetryLimit", 3);
    bag->SetStr("string_service_cmd", L"im_msg.msg_send");
    bag->SetDWord("dwRetryInterval", 5000);
    bag->SetByte("cRetryLimit", 10);  // keeps its place
    bag->Remove("string_service_cmd");
    bag->SetStr("bytes_body", L"x");
    // Five keys were set. Setting "cRetryLimit" again left it second, removing
    // "string_service_cmd" closed the gap, and "bytes_body", set last, went to the end.
    const std::vector<std::string> order{"wCsCmdNo:", "cRetryLimit", "dwRetryInterval", "bytes_body"};
    EXPECT_EQ(bag->Keys(), order);
    EXPECT_EQ(bag->Dump(),
              "wCsCmdNo:: dword 985\ncRetryLimit: byte 10\ndwRetryInterval: dword 5000\n"
              "bytes_body: str \"x\"\n");
    const std::vector<uint8_t> bytes = bag->Serialize();
    CComPtr<IMVData> copy = NewBag();
    ASSERT_EQ(copy->Deserialize(bytes.data(), bytes.size()), S_OK);
    EXPECT_EQ(copy->Keys(), order);
}

TEST(MVDataTest, ByteValuesAreTheirOwnType) {
    CComPtr<IMVData> bag = NewBag();
    ASSERT_EQ(bag->SetByte("MVCSProcessor_cTimeoutSeason", 255), S_OK);
    uint8_t c = 0;
    // The 7 is a marker: a read refused for its type must leave the output as it was, even though
    // 255 would fit into 16 bits.
    uint16_t w = 7;
    EXPECT_EQ(bag->GetByte("MVCSProcessor_cTimeoutSeason", &c), S_OK);
    EXPECT_EQ(c, 255);
    EXPECT_EQ(bag->GetWord("MVCSProcessor_cTimeoutSeason", &w), E_INVALIDARG);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(bag->GetByte("missing", &c), E_FAIL);
    // Still the value of the earlier successful read, so a missing key does not reset the output
    // to zero either.
    EXPECT_EQ(c, 255);
    EXPECT_EQ(Util::Data::GetMVDataStr(bag, "MVCSProcessor_cTimeoutSeason").str(), L"255");
}

TEST(MVDataTest, InterfaceValuesHoldAReferenceAndStayOutOfTheByteForm) {
    int alive = 0;
    CComPtr<IMVData> bag = NewBag();
    {
        // The block ends the test's own reference, so the count of 1 after it can only come from
        // the one the bag holds.
        CComPtr<IMVBuffer> element(new Element(alive));
        ASSERT_EQ(bag->SetInterface("pTabButton", IID_OF(IMVBuffer), element), S_OK);
    }
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(bag->SetInterface("infMenu", IID_OF(IMVBuffer), nullptr), E_POINTER);
    bag->SetBool("bPushed", true);
    bag->SetData("iMsgData", FullBag());

    CComPtr<IMVBuffer> got;
    EXPECT_EQ(bag->GetInterface("pTabButton", IID_OF(IMVBuffer), got.ppv()), S_OK);
    EXPECT_TRUE(got);
    CComPtr<IMVArray> wrong;
    // The key does hold an object, but one without this interface, hence E_NOINTERFACE. A plain
    // value such as "bPushed" is the wrong type altogether and gives E_INVALIDARG.
    EXPECT_EQ(bag->GetInterface("pTabButton", IID_OF(IMVArray), wrong.ppv()), E_NOINTERFACE);
    CComPtr<IMVData> record;
    // A bag stored with SetData can also be fetched as an interface. The reverse does not hold:
    // GetData refuses "pTabButton", which was stored as an interface.
    EXPECT_EQ(bag->GetInterface("iMsgData", IID_OF(IMVData), record.ppv()), S_OK);
    EXPECT_TRUE(record);
    EXPECT_EQ(bag->GetInterface("bPushed", IID_OF(IMVBuffer), got.ppv()), E_INVALIDARG);
    EXPECT_EQ(bag->GetData("pTabButton", &record), E_INVALIDARG);
    EXPECT_NE(bag->Dump().find("pTabButton: object {04AD9AE4-F179-4A7B-A640-0CB8EA74A071}"),
              std::string::npos);

    // The byte form leaves the object out, says so, and keeps everything else.
    CComPtr<IMVData> copy = ThroughBytes(bag, "interface value \"pTabButton\" left out of the byte form");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Keys(), (std::vector<std::string>{"bPushed", "iMsgData"}));

    // Two references are left, this one and the bag's. Overwriting the key with a bool drops the
    // second, so the object must go at that moment and not when the bag does.
    got.Release();
    bag->SetBool("pTabButton", false);
    EXPECT_EQ(alive, 0);
}

TEST(MVDataTest, ArraysHoldObjectsBesideBagsAndTheByteFormKeepsOnlyTheBags) {
    int alive = 0;
    CComPtr<IMVArray> array;
    ASSERT_EQ(Util::Data::CreateMVArray(&array), S_OK);
    array->Append(FullBag());
    {
        CComPtr<IMVBuffer> element(new Element(alive));
        ASSERT_EQ(array->AppendObject(element), S_OK);
    }
    EXPECT_EQ(array->AppendObject(nullptr), E_POINTER);
    ASSERT_EQ(array->GetCount(), 2u);
    CComPtr<IMVData> item;
    // Item 1 exists but is no bag, so GetItem reports the missing interface and leaves the pointer
    // empty. An index past the end, such as 2 here, gives E_INVALIDARG instead.
    EXPECT_EQ(array->GetItem(1, &item), E_NOINTERFACE);
    EXPECT_FALSE(item);
    CComPtr<IMVBuffer> object;
    EXPECT_EQ(array->QueryItem(1, IID_OF(IMVBuffer), object.ppv()), S_OK);
    EXPECT_TRUE(object);
    EXPECT_EQ(array->QueryItem(0, IID_OF(IMVData), item.ppv()), S_OK);
    EXPECT_EQ(array->QueryItem(2, IID_OF(IMVData), item.ppv()), E_INVALIDARG);

    CComPtr<IMVData> bag = NewBag();
    bag->SetArray("pMsgPackList", array);
    EXPECT_NE(bag->Dump().find("(object)"), std::string::npos);
    CComPtr<IMVData> copy = ThroughBytes(bag, "1 object items of \"pMsgPackList\" left out of the byte form");
    ASSERT_TRUE(copy);
    CComPtr<IMVArray> read;
    ASSERT_EQ(copy->GetArray("pMsgPackList", &read), S_OK);
    // Two items went in and one comes back: the object is dropped from the array and leaves no
    // empty place behind.
    EXPECT_EQ(read->GetCount(), 1u);

    // The object is held directly here and by the array, and the array by its own pointer and the
    // bag. The copy read from bytes never had the object, so it need not be released.
    object.Release();
    bag.Release();
    array.Release();
    EXPECT_EQ(alive, 0);
}

// Bytes written before the bag kept its order and had 8-bit values: keys sorted, tags 1-10.
TEST(MVDataTest, BytesInTheEarlierFormStillRead) {
    // clang-format off
    const uint8_t inner[] = {1, 0, 0, 0, 3, 0, 'd', 'i', 'n', 7, 1, 0, 0, 0, '7'};
    std::vector<uint8_t> old = {5, 0, 0, 0,                                          // five entries
                                7, 0, 'b', 'O', 'n', 'l', 'i', 'n', 'e', 5, 1,      // bool
                                5, 0, 'd', 'w', 'U', 'i', 'n', 1, 0x11, 0x27, 0, 0,  // dword 10001
                                4, 0, 'i', 'n', 'f', 'o', 10, 1, 0, 0, 0,            // array of one bag
                                sizeof inner, 0, 0, 0};
    old.insert(old.end(), inner, inner + sizeof inner);
    const uint8_t rest[] = {6, 0, 'p', 'I', 'n', 'n', 'e', 'r', 9, sizeof inner, 0, 0, 0};  // nested bag
    old.insert(old.end(), rest, rest + sizeof rest);
    old.insert(old.end(), inner, inner + sizeof inner);
    const uint8_t word[] = {7, 0, 'w', 'S', 't', 'a', 't', 'u', 's', 4, 20, 0};  // word 20
    old.insert(old.end(), word, word + sizeof word);
    // clang-format on

    CComPtr<IMVData> bag = NewBag();
    ASSERT_EQ(bag->Deserialize(old.data(), old.size()), S_OK);
    EXPECT_EQ(bag->Dump(),
              "bOnline: bool 1\ndwUin: dword 10001\ninfo: array [1]\n  {\n    din: str \"7\"\n  }\n"
              "pInner: data {\n  din: str \"7\"\n}\nwStatus: word 20\n");
    // The keys were sorted in these bytes, and a bag keeps the order in which it reads them, so
    // writing gives the same bytes without any sorting.
    EXPECT_EQ(bag->Serialize(), old);
}

TEST(MVDataTest, TheChangeQuerySeesChangesWithinNestedValues) {
    CComPtr<IMVData> bag = NewBag();
    auto modified = [&bag](uint32_t scope) {
        CComPtr<IMVDataModification> query;
        EXPECT_EQ(bag->QueryInterface(IID_OF(IMVDataModification), query.ppv()), S_OK);
        // The start value -1 counts as true, so a query that returned S_OK without writing its
        // answer would fail the checks that expect no change.
        BOOL changed = -1;
        EXPECT_EQ(query->IsModified(scope, &changed), S_OK);
        return changed;
    };
    const uint32_t deep = IMVDataModification::kDeep;
    EXPECT_FALSE(modified(deep));
    const std::vector<uint8_t> bytes = FullBag()->Serialize();
    ASSERT_EQ(bag->Deserialize(bytes.data(), bytes.size()), S_OK);
    // Loading content does not count as a change; it sets the state that later changes are
    // measured against.
    EXPECT_FALSE(modified(deep));

    CComPtr<IMVData> inner;
    CComPtr<IMVArray> array;
    bag->GetData("pInner", &inner);
    bag->GetArray("info", &array);
    struct Case {
        const char* name;
        std::function<void()> change;
        // True when the bag's own keys changed, which scope 0 must report too. A change inside a
        // nested bag or array shows only with kDeep.
        BOOL own;
    };
    const Case cases[] = {
        {"a nested bag's value", [&] { inner->SetStr("din", L"8"); }, false},
        {"an array's length", [&] { array->Append(inner); }, false},
        {"a bag within an array",
         [&] {
             CComPtr<IMVData> item;
             array->GetItem(0, &item);
             item->Remove("din");
         },
         false},
        {"an own value", [&] { bag->SetDWord("dwUin", 1); }, true},
        {"an own key removed", [&] { bag->Remove("dwUin"); }, true},
    };
    for (const Case& c : cases) {
        // Loading again clears the marks of the previous case. It also replaces the nested values,
        // so both pointers are fetched anew; a change made through the old ones would not reach
        // this bag.
        ASSERT_EQ(bag->Deserialize(bytes.data(), bytes.size()), S_OK);
        inner.Release();
        array.Release();
        bag->GetData("pInner", &inner);
        bag->GetArray("info", &array);
        c.change();
        EXPECT_TRUE(modified(deep)) << c.name;
        EXPECT_EQ(modified(0), c.own) << c.name;
    }

    // A bag within itself cannot be written and ends the walk.
    bag->SetData("pSelf", bag);
    vx::LogCapture log;
    // Failure shows as an empty vector and a log line. The deep query and the dump must still come
    // to an end on the same loop.
    EXPECT_TRUE(bag->Serialize().empty());
    EXPECT_TRUE(log.Contains("bag not serialised", "MVData"));
    EXPECT_TRUE(modified(deep));
    EXPECT_FALSE(bag->Dump().empty());
    // Breaks the cycle: a bag that holds a reference to itself would never be destroyed.
    bag->Remove("pSelf");
}

TEST(MVDataTest, CopyFieldCopiesEveryTypeAndSharesObjects) {
    CComPtr<IMVData> from = FullBag();
    int alive = 0;
    CComPtr<IMVBuffer> element(new Element(alive));
    from->SetInterface("iFrameContainer", IID_OF(IMVBuffer), element);
    CComPtr<IMVData> to = NewBag();
    for (const std::string& key : from->Keys()) {
        EXPECT_EQ(Util::Data::CopyMVDataField(from, to, key.c_str()), S_OK) << key;
    }
    EXPECT_EQ(to->Dump(), from->Dump());
    CComPtr<IMVData> a, b;
    from->GetData("pInner", &a);
    to->GetData("pInner", &b);
    // The copy is shallow: both bags now point to one nested bag, so a change made through either
    // is seen in both.
    EXPECT_EQ(a.get(), b.get());
    CComPtr<IMVBuffer> shared;
    to->GetInterface("iFrameContainer", IID_OF(IMVBuffer), shared.ppv());
    EXPECT_EQ(shared.get(), element.get());

    const std::string before = to->Dump();
    // A key the source lacks is not an error, but S_FALSE passes a SUCCEEDED test, so a caller
    // that needs the field must compare with S_OK.
    EXPECT_EQ(Util::Data::CopyMVDataField(from, to, "RichOleObjSrnTop"), S_FALSE);
    EXPECT_EQ(Util::Data::CopyMVDataField(nullptr, to, "dwUin"), E_POINTER);
    EXPECT_EQ(Util::Data::CopyMVDataField(from, nullptr, "dwUin"), E_POINTER);
    EXPECT_EQ(to->Dump(), before);
}

TEST(MVDataTest, StringBundleBecomesText) {
    CComPtr<IMVData> bag = NewBag();
    const char name[] = "NEX \xe4\xb8\xad";
    // The minus one leaves out the terminating zero, so 7 bytes go in: "NEX " and the three UTF-8
    // bytes of U+4E2D. They come back as 5 characters.
    bag->SetBuf("name", reinterpret_cast<const uint8_t*>(name), sizeof name - 1);
    bag->SetBuf("bufRaw", reinterpret_cast<const uint8_t*>("ab"), 2);
    ASSERT_EQ(Util::Convert::ConvertMVDataStringBundle(bag), S_OK);
    EXPECT_EQ(Util::Data::GetMVDataStr(bag, "name").str(), L"NEX \u4e2d");
    CComPtr<IMVBuffer> raw;
    // Not every buffer turns into text: this one must still read as a buffer after the conversion.
    EXPECT_EQ(bag->GetBuf("bufRaw", &raw), S_OK);
}

}  // namespace
