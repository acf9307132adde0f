/*
 * Checks the login's wire formats in both directions. The request test drives the public API
 * through initialise, channel and login, then compares the one packet that reaches a recording
 * sender byte for byte with a hex string. The other two tests call the decoders directly: one
 * feeds `DecodeLoginTickets` whole and cut-off bodies, the other feeds `CLoginCodec` replies that
 * are or are not protobuf. Hex strings hold both input and expected bytes, so a changed field
 * width or order shows up as a mismatch.
 */
#include "core/session/login.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "core/session/app_info.h"
#include "core/device_sdk_api.h"
#include "core/im_engine.h"
#include "core/testing/hex.h"
#include "core/testing/recording_sender.h"
#include "platform/base/clock.h"
#include "platform/base/settings.h"
#include "platform/base/testing/temp_dir.h"

namespace {

using core::testing::Hex;

// One client identifier and its two expected forms: `guidHex` is the text decoded as hex, empty
// when it does not decode, and `blockGuidHex` is that result cut or zero-padded to exactly 16
// bytes.
struct ClientIdCase {
    const char* name;
    std::optional<std::string> setting;  // none: the built-in identifier
    const char* guidHex;                 // the app-info record's guid
    const char* blockGuidHex;            // the 16 guid bytes of the login block
};

// Found by GoogleTest through argument-dependent lookup, so a failing case prints its name instead
// of the raw bytes of the struct.
void PrintTo(const ClientIdCase& c, std::ostream* os) { *os << c.name; }

class LoginRequestTest : public ::testing::TestWithParam<ClientIdCase> {};

// The whole request as the host's sender receives it, spelled out field by field.
TEST_P(LoginRequestTest, IsOneCsPacketCarryingTheLoginBlock) {
    vx::ScopedManualClock clock;
    const ClientIdCase& c = GetParam();
    // Stored before Initialize and Login, so that whichever of them reads the setting finds the
    // override.
    if (c.setting) vx::Settings::Instance().Set("core.client_id", *c.setting);
    static auto* sender = new core::testing::RecordingSender;  // outlives "Main"
    const vx::testing::ScopedTempDir dir("nex_login");
    ASSERT_TRUE(DeviceSdkApi::Initialize(dir.Path(), nullptr));
    DeviceSdkApi::SetDeviceNetChannel(sender, 0);

    ASSERT_TRUE(DeviceSdkApi::Login(123456789));
    GetIMEngine()->QueryLoginInfo(0, 0);  // every posted call has run

    const tag_st_app_info info = GetIndepAppInfo()->GetAppInfo();
    EXPECT_EQ(info.bufGuid, Hex(c.guidHex));
    // The identifier text is kept as it was set, even where decoding it gives an empty guid.
    EXPECT_EQ(info.bufClientId.View(), c.setting.value_or("5f3b7d19c4e2a86b0d7f13c95e2b4a71"));
    EXPECT_EQ(info.dwProductId, 0xFF1F13C3u);
    EXPECT_EQ(info.dwOpenAppId, 0xFF1F13C3u);
    EXPECT_EQ(info.dwAppType, 2u);
    EXPECT_EQ(info.dwPidFlag, 101u);
    EXPECT_EQ(info.strOsName, "android");
    EXPECT_EQ(info.strOsVersion, "4.4.2");
    EXPECT_EQ(info.u64Uin, 123456789u);

    const auto requests = sender->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].serviceCmd, "KelpSvc_device.0x61e");
    // The low 16 bits carry the command and the high 16 bits the sequence number, here 1, which
    // also appears as 0001 after the command in the head.
    EXPECT_EQ(requests[0].seqWord, 0x61eu + (1u << 16));
    // The second field, 006e, counts the whole packet: 20 head bytes, 12 for the three words, 9 of
    // protobuf tags and values, the 68-byte block and the final 03 make 110. The block's 68 (0x44)
    // are 4 + 4 + 16 + 4 + 8 and 32 zeros. In field 1, the varint 9e 0c is 0x1e + (0x0c << 7) =
    // 0x61e. A field added to the block has to change both lengths.
    const CBIBuffer expected = Hex(
        std::string("02 006e 1f42 061e 0001 0000000000000000 0306 00") +  // head
        " 00000002 ff1f13c3 00000000" +                                   // app type, product id, 0
        " 089e0c 1000 1800 2244" +                                        // fields 1, 2, 3 and 4 (68 bytes)
        " 00000010 00000001 " + c.blockGuidHex + " ff1f13c3 00000000075bcd15" +  // product id, account number
        " 0000000000000000000000000000000000000000000000000000000000000000" + " 03");
    EXPECT_EQ(vx::ToHex(requests[0].data.Span()), vx::ToHex(expected.Span()));
}

// Text of odd length (9 digits) or with a non-hex character gives an empty guid and so 16 zero
// bytes in the block; 20 bytes are cut to the first 16, and 4 bytes are followed by 12 zeros. The
// lambda supplies the test name suffixes, which must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    ClientIds, LoginRequestTest,
    ::testing::Values(
        ClientIdCase{"BuiltIn", std::nullopt, "5f3b7d19c4e2a86b0d7f13c95e2b4a71",
                     "5f3b7d19c4e2a86b0d7f13c95e2b4a71"},
        ClientIdCase{"OddLength", "5f3b7d19c", "", "00000000000000000000000000000000"},
        ClientIdCase{"NotHex", "zz3b7d19c4e2a86b0d7f13c95e2b4a71", "", "00000000000000000000000000000000"},
        ClientIdCase{"LongerThan16Bytes", "00112233445566778899aabbccddeeff01020304",
                     "00112233445566778899aabbccddeeff01020304", "00112233445566778899aabbccddeeff"},
        ClientIdCase{"ShorterThan16Bytes", "deadbeef", "deadbeef", "deadbeef000000000000000000000000"}),
    [](const auto& info) { return info.param.name; });

TEST(LoginTicketsTest, ReadsTinyIdAndThreeLengthPrefixedBlocks) {
    struct Case {
        const char* body;
        bool ok;
        uint64_t tinyId = 0;
        const char* a2 = "";
        const char* d2 = "";
        const char* d2Key = "";
    };
    // The shortest valid body is 14 bytes, the 8-byte id and three zero lengths, as in the second
    // case. The failing bodies each stop at a different point: within the id, within a2, before
    // the last length, and within d2Key, where the length says 2 but one byte is left.
    const Case cases[] = {
        {"0000000012345678 0002a1a2 0003d1d2d3 0001ee", true, 0x12345678, "a1a2", "d1d2d3", "ee"},
        {"ffffffffffffffff 0000 0000 0000", true, ~0ULL, "", "", ""},
        {"00000000123456", false},                     // tiny id short of 8 bytes
        {"0000000012345678 0005a1a2", false},          // a2 runs past the body
        {"0000000012345678 0000 0000", false},         // d2Key's length missing
        {"0000000012345678 0000 0000 0002ee", false},  // d2Key one byte short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        tag_st_login_tickets tickets;
        // The output is compared only after a success; what a failed decode leaves in `tickets` is
        // not pinned down here.
        ASSERT_EQ(DecodeLoginTickets(Hex(c.body), tickets), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(tickets.u64TinyId, c.tinyId);
        EXPECT_EQ(tickets.bufA2, Hex(c.a2));
        EXPECT_EQ(tickets.bufD2, Hex(c.d2));
        EXPECT_EQ(tickets.bufD2Key, Hex(c.d2Key));
    }
}

TEST(LoginCodecTest, ReplyDecodesEvenWhenItIsNoProtobufMessage) {
    struct Case {
        const char* bytes;
        bool parsed;
        uint32_t cmd = 0;
        uint32_t result = 0;
        const char* body = "";
    };
    // Tags 08, 18 and 22 are fields 1, 3 and 4, the last one length-delimited: 22 03 announces
    // three bytes. In the truncated case 22 05 announces five but two follow. An empty reply
    // counts as not parsed, so it cannot pass for a result of 0.
    const Case cases[] = {
        {"089e0c 1805", true, 0x61e, 5, ""},
        {"089e0c 1800 2203 010203", true, 0x61e, 0, "010203"},
        {"2203 010203 089e0c", true, 0x61e, 0, "010203"},  // any field order
        {"0f", false},                                     // wire type 7
        {"2205 0102", false},                              // field 4 truncated
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const CBIBuffer bytes = Hex(c.bytes);
        CLoginCodec codec;
        tag_pt_obj* out = nullptr;
        // Expected true for the malformed replies too: the failure is reported through `bParsed`,
        // not through the return value.
        EXPECT_TRUE(
            codec.DecodeReply(bytes.GetBuffer(), static_cast<uint32_t>(bytes.GetSize()), &out, nullptr));
        // Takes over the reference that DecodeReply handed out; `false` means no extra AddRef, so
        // the reply is released once at the end of each round.
        CRefPtr<tag_pt_obj> held(out, false);
        auto* reply = dynamic_cast<tag_pt_login_rs*>(out);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->bParsed, c.parsed);
        if (!c.parsed) continue;
        EXPECT_EQ(reply->dwCmd, c.cmd);
        EXPECT_EQ(reply->dwResult, c.result);
        EXPECT_EQ(reply->bufLoginBody, Hex(c.body));
    }
}

}  // namespace
