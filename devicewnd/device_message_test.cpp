/*
 * Drives body parsers, record makers and the bag form of device messages against a fixed clock, a
 * fixed random word and a fake engine, so that times, rands and self ids can be compared as exact
 * values. Parsed records are flattened to one line of text and matched against a table of bodies.
 * The bag tests build filled records, write them to a bag, and either read them back into an empty
 * record of the same kind or damage the bag first and expect a refusal. Tables in those tests are
 * indexed by the order in which the filled records are pushed, so the two must change together.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "devicewnd/device_message_content.h"
#include "devicewnd/device_message_parser.h"
#include "devicewnd/testing/fake_engine.h"
#include "platform/base/buffer.h"
#include "platform/base/clock.h"
#include "platform/base/random.h"
#include "platform/host/host_context.h"
#include "platform/host/host_identity.h"
#include "platform/host/string_table.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

constexpr uint64_t kDin = 4242;
constexpr uint32_t kNow = 1767225600;  // the manual clock's wall time

std::string Hex(const ByteString& bytes) { return vx::ToHex({bytes.data(), bytes.size()}); }
std::string U8(const std::wstring& text) { return Util::Convert::Utf8FromWS(text); }

// What a parsed record says, kind fields first, then the head fields a parser sets.
std::string Describe(const DeviceMessageContent* msg) {
    // A refused body becomes the word "null", so accepted and refused bodies can share one table
    // of expected texts.
    if (!msg) return "null";
    std::string out;
    // The concrete kind is found by cast and not from dwType, so a parser that returned the wrong
    // class shows up in the text. A file record has no branch here and would give only its title
    // and time, since no parser makes one.
    if (auto* a = dynamic_cast<const AudioMessageContent*>(msg)) {
        // Key bytes are printed as hex because they can hold zeros: the Base64 text "QUJD" gives
        // 41424300, while a URL or mini key is the plain text's bytes, as in 6d31 for "m1".
        out = "voice ch=" + std::to_string(a->nChannelType) + " key=" + Hex(a->bufFileKey) +
              " key2=" + Hex(a->bufFileKey2) + " dur=" + std::to_string(a->dwDuration);
    } else if (auto* s = dynamic_cast<const StructMessageContent*>(msg)) {
        out = "struct dt=" + std::to_string(s->dwDataType) +
              " cover=" + std::to_string(s->nCoverChannelType) + ":" + Hex(s->bufCoverFileKey) + ":" +
              Hex(s->bufCoverFileKey2) + " media=" + std::to_string(s->nMediaChannelType) + ":" +
              Hex(s->bufMediaFileKey) + ":" + Hex(s->bufMediaFileKey2) +
              " appear=" + std::to_string(s->dwAppearTime) + " digest=" + U8(s->strDigest) +
              " guide=" + U8(s->strGuideWords);
    } else if (auto* t = dynamic_cast<const TextMessageContent*>(msg)) {
        out = "text " + U8(t->strRawMsg);
    }
    return out + " title=" + U8(msg->strTitle) + " time=" + std::to_string(msg->dwTime);
}

// Installs process-wide state (host context, random source, time offset) before a test and takes
// it out again after it. The members must outlive that installation, because the random source is
// handed over as a plain pointer.
class DeviceMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host::LoadStringTable(L"NEX", NEX_STRING_TABLE));
        // The self id that new records are expected to carry. It is set before any record is
        // built, as a record takes it when it is constructed.
        engine->u64TinyId = 777;
        context->RegisterService(plugin::service::kNEXEngine, static_cast<INEXEngine*>(engine.get()));
        plugin::SetHostContext(context);
        // With no offset the server time is the manual clock's, so a body without "msg_time" gets
        // exactly kNow.
        host::SetRegulatedTimeOffset(0);
        vx::SetRandomSource(&random);
    }
    void TearDown() override {
        // Taken out before the fixture's members are destroyed, or the global source would point
        // at a dead object in the next test.
        vx::SetRandomSource(nullptr);
        host::ClearRegulatedTime();
        plugin::SetHostContext(nullptr);
    }

    vx::ScopedManualClock clock;
    // Drawn as 0x80000005, a negative word whose absolute value is the message's rand.
    vx::FixedRandom random{std::vector<uint8_t>{0x80, 0x00, 0x00, 0x05}};
    // Kept as the concrete fake so that a test can change the id after the engine has been
    // registered.
    CComPtr<testing::FakeEngine> engine{new testing::FakeEngine};
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
};

TEST_F(DeviceMessageTest, DeviceBodiesBecomeRecords) {
    enum Kind { kVoice, kStruct, kText };
    struct Case {
        Kind kind;
        const char* body;
        const char* expected;
    } cases[] = {
        // Voice: a later non-empty media group overrides an earlier one.
        {kVoice, R"({"msg_time":7,"duration":3,"file_key":"QUJD","file_url":"http://u"})",
         "voice ch=2 key=687474703a2f2f75 key2= dur=3 title=[Voice message] time=7"},
        {kVoice, R"({"file_key":"QUJD","file_url":"u","file_mini":"m1","fkey2":"k2"})",
         "voice ch=3 key=6d31 key2=6b32 dur=0 title=[Voice message] time=1767225600"},
        {kVoice, R"({"duration":9})", "voice ch=0 key= key2= dur=9 title=[Voice message] time=1767225600"},
        {kVoice, R"({"file_key":"","media_key":"QUJD"})",
         "voice ch=1 key=41424300 key2= dur=0 title=[Voice message] time=1767225600"},
        {kVoice, R"({"media_mini":"m"})",
         "voice ch=3 key=6d key2= dur=0 title=[Voice message] time=1767225600"},
        {kVoice, "null", "voice ch=0 key= key2= dur=0 title=[Voice message] time=1767225600"},
        // Structured: data type by upper-cased name, default title, each medium on its own.
        {kStruct, R"({"msg_time":5,"title":"Door","data_type":"picture","cover_key":"QQ==","media_url":"v"})",
         "struct dt=1 cover=1:41000000: media=2:76: appear=0 digest= guide= title=Door time=5"},
        {kStruct, R"({"title":"","data_type":"Video","appear_time":4,"digest":"d","guidewords":"g"})",
         "struct dt=2 cover=0:: media=0:: appear=4 digest=d guide=g title=[Picture message] time=1767225600"},
        {kStruct,
         R"({"data_type":"gif","cover_key":"QQ==","cover_url":"c","cover_mini":"cm","ckey2":"ck",)"
         R"("media_key":"QQ==","media_mini":"mm","fkey2":"fk"})",
         "struct dt=0 cover=3:636d:636b media=3:6d6d:666b appear=0 digest= guide= title=[Picture message] "
         "time=1767225600"},
        // Text: the device-authorisation commands give nothing, any other command a message.
        {kText, R"({"msg_time":9,"text":"hi"})", "text hi title= time=9"},
        {kText, R"({"ext_cmd":"OTHER","text":"h\u00e9"})", "text h\xc3\xa9 title= time=1767225600"},
        {kText, R"({"ext_cmd":"OPT_DEV_AUTH_REQ","text":"x"})", "null"},
        {kText, R"({"ext_cmd":"OPT_DEV_AUTH_CONFIRM","text":"x"})", "null"},
        {kText, R"({"ext_cmd":"TEXT_OF_11012","text":"x"})", "null"},
        // Bodies that are no JSON object, or have a field of the wrong type, give nothing.
        {kText, "", "null"},
        {kVoice, "{\"file_key\":", "null"},
        {kStruct, "[1,2]", "null"},
        {kText, "\"text\"", "null"},
        {kVoice, R"({"msg_time":"7"})", "null"},
        {kVoice, R"({"msg_time":-1})", "null"},
        {kStruct, R"({"title":5})", "null"},
        {kText, R"({"text":{"a":1}})", "null"},
        {kVoice, R"({"file_url":"u"} trailing)", "null"},
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.body);
        // The length leaves out the terminating zero, so the parser is given the body alone; the
        // empty body has length 0.
        const size_t length = std::char_traits<char>::length(c.body);
        std::unique_ptr<DeviceMessageContent> msg;
        if (c.kind == kVoice) msg = ParseAudioMsg(data, length, kDin);
        if (c.kind == kStruct) msg = ParseStructMsg(data, length, kDin);
        if (c.kind == kText) msg = ParseTextMsg(data, length, kDin);
        // The body is printed on failure because the rows have no names of their own.
        EXPECT_EQ(Describe(msg.get()), c.expected) << c.body;
        // A refused body has no head to look at. For the others the sender is the din passed in,
        // never something read from the body.
        if (msg) {
            EXPECT_EQ(msg->u64SendUin, kDin);
            EXPECT_EQ(msg->u64SelfUin, 777u);
        }
    }
}

// Covers both limits with one body past each, and one body exactly at the depth limit that must
// still be read.
TEST_F(DeviceMessageTest, BodiesPastTheLimitsGiveNothing) {
    // 17 arrays, which with the object put around them below make 18 levels where 16 are allowed.
    // The brackets are balanced, so the depth is the sole reason to refuse the body.
    const std::string deep = std::string(kMaxMsgBodyDepth + 1, '[') + std::string(kMaxMsgBodyDepth + 1, ']');
    // The outer object counts as a level too: 1 object and 15 arrays make exactly 16. The "text"
    // field comes after the nested value, which shows that reading goes on past it.
    const std::string shallow = R"({"a":)" + std::string(kMaxMsgBodyDepth - 1, '[') +
                                std::string(kMaxMsgBodyDepth - 1, ']') + R"(,"text":"ok"})";
    // The text alone fills the 65536 bytes allowed, and the 11 characters around it bring the body
    // to 65547.
    std::string big = R"({"text":")" + std::string(kMaxMsgBodySize, 'x') + "\"}";
    const auto parse = [](const std::string& body) {
        return ParseTextMsg(reinterpret_cast<const uint8_t*>(body.data()), body.size(), kDin);
    };
    EXPECT_EQ(parse(R"({"a":)" + deep + "}"), nullptr);
    EXPECT_EQ(parse(big), nullptr);
    // Stops the test here if the body is refused, because the next line uses the result without a
    // check.
    ASSERT_NE(parse(shallow), nullptr);
    EXPECT_EQ(parse(shallow)->strRawMsg, L"ok");
}

// The decoded length depends on the number of characters and not on how many carry data. "QUJDRA"
// has 6, so 6 - 1 + 1 = 6 bytes: four decoded and two zeros. "QQ==QUJD" has 8, so 8 - 2 + 1 = 7
// bytes, although decoding ends after the first one. In "Q!JD" the digits are 16, 0, 9 and 3,
// which pack into 40 02 43.
TEST_F(DeviceMessageTest, KeyTextsDecodeToTheirBytesAndTrailingZeros) {
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {
        {"QUJD", "41424300"},            // four characters: three bytes and one zero
        {"QQ==", "41000000"},            // two "=": one byte and three zeros
        {"QUI=", "41420000"},            // one "=": two bytes
        {"", "00"},                      //
        {"QUJDRA", "414243440000"},      // a group cut short by the end gives what it completes
        {"Q!JD", "40024300"},            // a character outside the alphabet is the digit 0
        {"QQ==QUJD", "41000000000000"},  // "=" ends the input
    };
    // The stored length matters as much as the bytes, so the hex includes the trailing zeros.
    for (const Case& c : cases) EXPECT_EQ(Hex(DecodeKeyBase64(c.text)), c.hex) << c.text;
}

TEST_F(DeviceMessageTest, NewRecordsHaveTheirHeadAndChannelStarts) {
    // The two constructors differ in more than the ids: a voice record made for a device starts on
    // the file key channel, a bare one on no channel. A bare structured record starts both of its
    // media on the file key channel.
    const AudioMessageContent forDevice(kDin), alone;
    EXPECT_EQ(forDevice.nChannelType, kChannelFileKey);
    EXPECT_EQ(alone.nChannelType, kChannelNone);
    EXPECT_EQ(forDevice.u64SendUin, kDin);
    // In a one-to-one device conversation the device is both the sender and the friend.
    EXPECT_EQ(forDevice.u64FriendUin, kDin);
    EXPECT_EQ(alone.u64SendUin, 0u);
    EXPECT_EQ(forDevice.u64SelfUin, 777u);
    // The drawn word 0x80000005 is -2147483643 when read as signed, and its absolute value
    // 2147483643 is 0x7FFFFFFB.
    EXPECT_EQ(forDevice.dwRand, 0x7FFFFFFBu);
    EXPECT_EQ(forDevice.dwType, kMsgTypeAudio);
    const StructMessageContent structured;
    EXPECT_EQ(structured.nCoverChannelType, kChannelFileKey);
    EXPECT_EQ(structured.nMediaChannelType, kChannelFileKey);

    engine->u64TinyId = 0;
    // Registering null takes the engine away for the rest of this test, so the print and text
    // records below are also made without one.
    context->RegisterService(plugin::service::kNEXEngine, nullptr);
    EXPECT_EQ(TextMessageContent(kDin).u64SelfUin, 0u);  // no engine: no self id

    PrintTask task;
    task.u64SessionID = 31;
    task.strFilePath = L"/p/doc.pdf";
    task.strFileName = L"doc.pdf";
    task.u64FileSize = 1000;
    task.nProgress = 40;
    task.nTaskStatus = 2;
    // The job's fields are copied into the record, with nTaskStatus landing in nStatus. The time
    // is that of the call and not of the job.
    const auto print = MakePrintMsg(kDin, task, 1);
    EXPECT_EQ(print->dwSendFlag, 1u);
    EXPECT_EQ(print->dwTime, kNow);
    EXPECT_EQ(print->strFilePath, L"/p/doc.pdf");
    EXPECT_EQ(print->strFileName, L"doc.pdf");
    EXPECT_EQ(print->u64FileSize, 1000u);
    EXPECT_EQ(print->nProgress, 40);
    EXPECT_EQ(print->nStatus, 2);
    EXPECT_EQ(print->u64SessionID, 31u);
    // Data type 2 leaves the send flag at 0, so the flag follows the data type and is not simply
    // set for print jobs.
    EXPECT_EQ(MakePrintMsg(kDin, task, 2)->dwSendFlag, 0u);
    EXPECT_EQ(MakeTextMsg(kDin, L"t")->strRawMsg, L"t");
    EXPECT_EQ(MakeTextMsg(kDin, L"t")->dwTime, kNow);
}

// One filled record of each kind, every field away from its start value.
std::vector<std::unique_ptr<DeviceMessageContent>> FilledRecords() {
    std::vector<std::unique_ptr<DeviceMessageContent>> out;
    // Values are picked to expose narrowing: the self id needs all 64 bits, the time lies above
    // the signed 32-bit range, and the title has a character outside ASCII.
    const auto head = [](DeviceMessageContent& m) {
        m.dwReadFlag = 1;
        m.dwSendFlag = 2;
        m.dwTroopFlag = 3;
        m.u64SelfUin = 0x1122334455667788ULL;
        m.strTitle = L"t\u00e9";
        m.u64SendUin = 5;
        m.u64FriendUin = 6;
        m.dwTime = 0xFFFFFFFE;
        m.dwRand = 9;
    };
    auto a = std::make_unique<AudioMessageContent>();
    a->dwDuration = 11;
    a->bufFileKey = {0, 1, 2};
    a->bufFileKey2 = {3};
    a->strFilePath = L"/a";
    // Negative, as is the file record's status below, so the signed fields are tested with a sign
    // to lose.
    a->nChannelType = -3;
    auto s = std::make_unique<StructMessageContent>();
    s->strCoverFilePath = L"/c";
    s->strDigest = L"d";
    s->dwAppearTime = 12;
    s->strGuideWords = L"g";
    s->dwDataType = 2;
    s->strMediaFilePath = L"/m";
    s->bufCoverFileKey = {1};
    s->bufMediaFileKey = {2};
    s->bufCoverFileKey2 = {3};
    s->bufMediaFileKey2 = {4};
    s->nCoverChannelType = 3;
    s->nMediaChannelType = 2;
    auto t = std::make_unique<TextMessageContent>();
    t->strRawMsg = L"raw";
    auto f = std::make_unique<FileMessageContent>();
    f->strFileName = L"n";
    f->strFilePath = L"/f";
    // 2 to the power of 40 does not fit in 32 bits, so a size stored as a double word would come
    // back as 0.
    f->u64FileSize = 1ULL << 40;
    f->u64SessionID = 13;
    f->nStatus = -1;
    f->nProgress = 50;
    f->dwDataType = 2;
    // This order (voice, structured, text, file) is the index into kindKeys, kindKey and bufferKey
    // in the tests below. A new kind needs an entry at the same place in each of them.
    out.push_back(std::move(a));
    out.push_back(std::move(s));
    out.push_back(std::move(t));
    out.push_back(std::move(f));
    for (auto& m : out) head(*m);
    return out;
}

// Gives the blank record that a bag is read into. Any type not listed becomes a file record, so
// callers pass the dwType of a real record.
std::unique_ptr<DeviceMessageContent> EmptyOfType(uint32_t type) {
    switch (type) {
        case kMsgTypeAudio:
            return std::make_unique<AudioMessageContent>();
        case kMsgTypeStruct:
            return std::make_unique<StructMessageContent>();
        case kMsgTypeText:
            return std::make_unique<TextMessageContent>();
        default:
            return std::make_unique<FileMessageContent>();
    }
}

std::string Keys(IMVData* bag) {
    std::string out;
    // Joins the keys in the order the bag reports them, without sorting, because the order is part
    // of what is tested.
    for (const std::string& key : bag->Keys()) out += (out.empty() ? "" : " ") + key;
    return out;
}

// A change to key names, spelling or order fails here, and that includes the stored spelling
// "Chanel" in two of the structured keys. Bags already in a history carry these names.
TEST_F(DeviceMessageTest, RecordsSurviveTheirBagFormInTheStoredKeyOrder) {
    const std::string headKeys =
        "NEX_Type NEX_ReadFlag NEX_sendFlag NEX_TroopFlag NEX_SelfUin NEX_Title NEX_SendUin NEX_FriendUin "
        "NEX_Time NEX_Rand ";
    const std::string kindKeys[] = {
        "NEX_Duration NEX_AudioFilePath NEX_ChannelType NEX_AudioFileKey NEX_AudioFileKey2",
        "NEX_CoverFilePath NEX_Digest NEX_AppearTime NEX_GuideWords NEX_Datatype NEX_MediaFilePath "
        "NEX_CoverChanelType NEX_MediaChanelType NEX_CoverFileKey NEX_MediaFileKey NEX_CoverFileKey2 "
        "NEX_MediaFileKey2",
        "NEX_RawMsg",
        "NEX_FilePath NEX_FileName NEX_FileSize NEX_Status NEX_Datatype NEX_Progress NEX_SessionID",
    };
    const auto records = FilledRecords();
    for (size_t i = 0; i < records.size(); ++i) {
        CComPtr<IMVData> bag;
        ASSERT_TRUE(records[i]->ToMsgData(bag));
        // Head keys come first and the kind's own keys follow, compared as one string so that an
        // extra key fails as well as a missing one.
        EXPECT_EQ(Keys(bag.get()), headKeys + kindKeys[i]);
        EXPECT_EQ(GetMsgType(bag.get()), records[i]->dwType);
        uint64_t id = 0;
        ASSERT_TRUE(GetMsgId(bag.get(), id));
        EXPECT_EQ(id, records[i]->GetMsgId());
        // The time 0xFFFFFFFE is the high half and the rand 9 the low half. Such a time would
        // spill into other bits if it were widened as a signed number.
        EXPECT_EQ(id, 0xFFFFFFFE00000009ULL);

        // Through the byte form the history stores, back into a fresh record of the kind.
        const std::vector<uint8_t> bytes = bag->Serialize();
        CComPtr<IMVData> stored;
        ASSERT_EQ(Util::Data::CreateMVData(&stored), S_OK);
        ASSERT_EQ(stored->Deserialize(bytes.data(), bytes.size()), S_OK);
        // The blank record is chosen by type, as a reader of the history has to do before it can
        // call FromMsgData.
        auto back = EmptyOfType(records[i]->dwType);
        ASSERT_TRUE(back->FromMsgData(stored.get())) << i;
        CComPtr<IMVData> again;
        ASSERT_TRUE(back->ToMsgData(again));
        // The record is written out again and the dumps compared, which covers every stored key
        // without naming the fields one by one.
        EXPECT_EQ(again->Dump(), bag->Dump()) << i;
    }
}

// Reading a bag is all or nothing. Each case spoils one thing in a good bag, then checks both the
// refusal and that the target still writes the same bag as before.
TEST_F(DeviceMessageTest, ABagMissingAKeyOrWithAnOversizedKeyLeavesTheRecordAsItWas) {
    const auto records = FilledRecords();
    // These keys are the last of their kind in the stored order. A reader that filled the record
    // as it went along would have changed the earlier fields before it noticed the gap.
    const char* kindKey[] = {kKeyAudioFileKey2, kKeyMediaFileKey2, kKeyRawMsg, kKeySessionID};
    // Text and file records have no key buffer, so null skips the size case for them.
    const char* bufferKey[] = {kKeyAudioFileKey, kKeyCoverFileKey, nullptr, nullptr};
    for (size_t i = 0; i < records.size(); ++i) {
        // Builds a fresh bag for each change, so that the damage does not add up from one case to
        // the next.
        const auto spoil = [&](const std::function<void(IMVData*)>& change) {
            CComPtr<IMVData> bag;
            EXPECT_TRUE(records[i]->ToMsgData(bag));
            change(bag.get());
            auto target = EmptyOfType(records[i]->dwType);
            CComPtr<IMVData> before, after;
            // Taken before the failed read, as the blank record's state is the reference for the
            // comparison after it.
            target->ToMsgData(before);
            EXPECT_FALSE(target->FromMsgData(bag.get())) << i;
            target->ToMsgData(after);
            EXPECT_EQ(after->Dump(), before->Dump()) << i;
        };
        spoil([](IMVData* bag) { bag->Remove(kKeyRand); });
        spoil([&](IMVData* bag) { bag->Remove(kindKey[i]); });
        spoil([](IMVData* bag) { bag->SetStr(kKeyTime, L"7"); });  // a key of the wrong type
        if (bufferKey[i]) {
            // One byte above the limit; the case after the loop reads a key of exactly the limit.
            const ByteString huge(kMaxKeyBufferSize + 1, 7);
            spoil([&](IMVData* bag) {
                bag->SetBuf(bufferKey[i], huge.data(), static_cast<uint32_t>(huge.size()));
            });
        }
        uint32_t value = 0;
        CComPtr<IMVData> bag;
        records[i]->ToMsgData(bag);
        bag->Remove(kKeyRand);
        uint64_t id = 0;
        // The id needs both halves, so without the rand it fails too, while the time can still be
        // read by itself.
        EXPECT_FALSE(GetMsgRand(bag.get(), value));
        EXPECT_FALSE(GetMsgId(bag.get(), id));
        EXPECT_TRUE(GetMsgTime(bag.get(), value));
    }
    // A key of exactly 1 MiB is still read.
    AudioMessageContent voice;
    voice.bufFileKey.assign(kMaxKeyBufferSize, 1);
    CComPtr<IMVData> bag;
    ASSERT_TRUE(voice.ToMsgData(bag));
    AudioMessageContent read;
    EXPECT_TRUE(read.FromMsgData(bag.get()));
    EXPECT_EQ(read.bufFileKey.size(), kMaxKeyBufferSize);
    CComPtr<IMVData> none;
    ASSERT_EQ(Util::Data::CreateMVData(&none), S_OK);
    // An empty bag reports type 0 instead of an error, so callers must treat 0 as no message type.
    EXPECT_EQ(GetMsgType(none.get()), 0u);
    EXPECT_FALSE(read.FromMsgData(nullptr));
}

// For time 1 and rand 2 the message id is 0x0000000100000002 and the history position
// 0x0000000200000001. Exchanging the 32-bit halves leads from one to the other, so a single
// function serves both directions. The pairs with all bits set in one half show that nothing leaks
// into the other.
TEST(MessageIdFormTest, OneSwapTurnsEitherFormIntoTheOther) {
    const std::pair<uint32_t, uint32_t> ids[] = {{1, 2}, {0xFFFFFFFF, 0}, {0, 0xFFFFFFFF}, {1767225600, 0x9E3779B9}};
    for (const auto& [time, rand] : ids) {
        EXPECT_EQ(SwapIdForm(MakeMsgId(time, rand)), MakeHistoryPos(time, rand)) << time << "/" << rand;
        EXPECT_EQ(SwapIdForm(MakeHistoryPos(time, rand)), MakeMsgId(time, rand)) << time << "/" << rand;
    }
    // Without this check, two equal forms and a swap that did nothing would pass the loop above.
    EXPECT_NE(MakeMsgId(1, 2), MakeHistoryPos(1, 2));
}

}  // namespace
}  // namespace devicewnd
