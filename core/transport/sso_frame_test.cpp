/*
 * Compares request frames byte for byte with expected hex and feeds the reply reader whole,
 * sealed, compressed and damaged frames. On the reply side Seal enciphers the inner part, Reply
 * puts the outer head before it and corrects the total length, and Unpack runs the reader with the
 * fixed key. As the reader answers each failure with the same empty body, the tests look at the
 * captured log line to tell which check refused the frame. The one test that changes a setting
 * clears the settings again at its end.
 */
#include "core/transport/sso_frame.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "core/testing/hex.h"
#include "platform/base/cipher.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace {

using core::testing::Hex;

// The two keys differ, so a reply opened with the wrong one of them shows up as a decipher
// failure.
const CBIBuffer kSSOKey = Hex("00112233445566778899aabbccddeeff");
const CBIBuffer kFixedKey = Hex("0f0e0d0c0b0a09080706050403020100");
// On the wire this is 03 04 01 02; the log lines print it as decimal 50594050.
constexpr uint32_t kSeqWord = 0x03040102;  // wCmd 0x0102, wSeq 0x0304

// Before the login: no ticket, no product, no client identifier, no service command.
constexpr const char* kFrameBeforeLogin =
    "00000073 000007d0 02 00000004 15 00000005 30"
    "0000005a 03040102 20029464 00000000000000000000000000000000"
    "00000004"
    "0000001c 6b756c6f67696e5f6465766963652e7472616e735f656d70"
    "0000000a 436f6f6b6965"
    "00000004"
    "00000008 4b534944"
    "0008 3a3a44312e30"
    "00000006 abcd";

// After the login: ticket 010203, head field aabb, "im_msg.msg_send", tiny id 12345, product
// 0x00010203 with flag 100, client identifier "CID-7".
constexpr const char* kOuterAfterLogin = "000007d0 01 00000007 010203 15 00000009 3132333435";
// The head length 0x58 is 88: 50 fixed bytes plus fields of 2, 15, 6, 5, 4 and 6. With the 6 bytes
// of the body record the plain part is 94 bytes, and with the 26-byte outer head the clear frame
// is 120, or 0x78.
constexpr const char* kPlainAfterLogin =
    "00000058 03040102 20029464 00010203 64 0000000000000000000000"
    "00000006 aabb"
    "00000013 696d5f6d73672e6d73675f73656e64"
    "0000000a 436f6f6b6965"
    "00000009 4349442d37"
    "00000008 4b534944"
    "0008 3a3a44312e30"
    "00000006 abcd";

// clientId must not be null; an empty string stands for an identifier that is not known yet.
tag_st_app_info AppInfo(uint64_t tinyId, uint32_t productId, uint32_t pidFlag, const char* clientId) {
    tag_st_app_info info;
    info.u64TinyId = tinyId;
    info.dwProductId = productId;
    info.dwPidFlag = pidFlag;
    info.bufClientId = CBIBuffer(std::string_view(clientId));
    return info;
}

// Comparing text makes a failed expectation print both frames as readable hex.
std::string HexOf(const CBIBuffer& b) { return vx::ToHex(b.Span()); }

// Fixes all arguments but the key and the identity, so two frames that differ do so because of
// those or of what the framer remembers. The body is a named local because the framer takes a raw
// pointer to it.
bool PackAfterLogin(CSSOFramer& framer, const CBIBuffer& key, const tag_st_app_info& info, CBIBuffer& out) {
    const CBIBuffer body = Hex("abcd");
    return framer.PackSSORequest(Hex("010203"), key, Hex("aabb"), "im_msg.msg_send", kSeqWord,
                                 body.GetBuffer(), 2, info, out);
}

// The same framer packs the first three frames, because what it remembers between them is under
// test.
TEST(SSOFrameTest, RequestFramesAreByteExactAndKeepTheFirstKnownIdentity) {
    CSSOFramer framer;
    const CBIBuffer body = Hex("abcd");
    CBIBuffer frame;
    // Product 0 and an empty client identifier leave the identity open. Flag 100 does not reach
    // the frame either: the product block is all zeros, and the next frame can still set it.
    ASSERT_TRUE(
        framer.PackSSORequest({}, {}, {}, "", kSeqWord, body.GetBuffer(), 2, AppInfo(0, 0, 100, ""), frame));
    EXPECT_EQ(HexOf(frame), HexOf(Hex(kFrameBeforeLogin)));

    const CBIBuffer afterLogin = Hex(std::string("00000078") + kOuterAfterLogin + kPlainAfterLogin);
    vx::LogCapture log;
    ASSERT_TRUE(PackAfterLogin(framer, {}, AppInfo(12345, 0x00010203, 100, "CID-7"), frame));
    EXPECT_EQ(HexOf(frame), HexOf(afterLogin));
    // The block's first word as it lies in memory (little-endian here) and as read.
    EXPECT_TRUE(log.Contains("checkpid send LC PID=50462976, 66051", "unnamed"));

    // Product and client identifier stay as first known for the rest of the process.
    ASSERT_TRUE(PackAfterLogin(framer, {}, AppInfo(12345, 0x0A0B0C0D, 1, "OTHER"), frame));
    // Neither the new product, nor its flag, nor the new identifier shows in the frame.
    EXPECT_EQ(HexOf(frame), HexOf(afterLogin));

    // A shorter frame packed into the buffer of a longer one keeps none of its bytes.
    CSSOFramer fresh;
    // A new framer is needed because the first one would write the identity it has latched. The
    // buffer shrinks from 120 bytes to 115 here.
    ASSERT_TRUE(
        fresh.PackSSORequest({}, {}, {}, "", kSeqWord, body.GetBuffer(), 2, AppInfo(0, 0, 100, ""), frame));
    EXPECT_EQ(HexOf(frame), HexOf(Hex(kFrameBeforeLogin)));
}

TEST(SSOFrameTest, TheHeadAndBodyAreEncipheredWithTheSSOKey) {
    CSSOFramer framer;
    CBIBuffer frame;
    ASSERT_TRUE(PackAfterLogin(framer, kSSOKey, AppInfo(12345, 0x00010203, 100, "CID-7"), frame));
    // The total 0x8a is 138: 26 bytes of outer head, 94 of plain part and 18 of growth.
    const CBIBuffer outer = Hex(std::string("0000008a") + kOuterAfterLogin);  // 18 bytes of cipher growth
    // Must hold before the subtraction below, which would wrap for a shorter frame.
    ASSERT_GT(frame.GetSize(), outer.GetSize());
    EXPECT_EQ(HexOf(CBIBuffer(frame.GetBuffer(), outer.GetSize())), HexOf(outer));
    CBIBuffer opened;
    // The sealed bytes are opened and compared as plain text; only the outer head is compared as
    // it lies in the frame.
    ASSERT_TRUE(ek_symmetry_decrypt2(
        CBIBuffer(frame.GetBuffer() + outer.GetSize(), frame.GetSize() - outer.GetSize()), &kSSOKey, opened));
    EXPECT_EQ(HexOf(opened), HexOf(Hex(kPlainAfterLogin)));

    vx::LogCapture log;
    // A key of two bytes is refused by the cipher, so the failure comes after all sizes have been
    // accepted.
    EXPECT_FALSE(PackAfterLogin(framer, Hex("0102"), AppInfo(12345, 0x00010203, 100, "CID-7"), frame));
    EXPECT_TRUE(log.Contains("PackSSORequest encrypt fail keylen[2]", "unnamed"));
}

// A reply: an outer head with a skipped field (eeff), then the reply head of "svc.cmd" and the
// business body 112233.
constexpr const char* kReplyOuter = "0000003a 00000000 01 00 00000006 eeff";
// The head is 0x23, or 35 bytes, and the body record 7, so the part has 42; behind the 16 bytes of
// the outer head that makes the 58, or 0x3a, of the whole reply.
constexpr const char* kReplyPart =
    "00000023 03040102 00000000 00000004 0000000b 7376632e636d64 00000004 00000000"
    "00000007 112233";

// Byte 8 holds the key type, behind dwLen and one skipped word. The total is written last, since
// sealing changes the size of the part: a clear part of 42 bytes gives 58, a longer sealed one
// more.
CBIBuffer Reply(uint8_t keyType, const CBIBuffer& part) {
    CBIBuffer frame = Hex(kReplyOuter);
    frame[8] = keyType;
    frame.Append(part);
    const auto len = static_cast<uint32_t>(frame.GetSize());
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(len >> (24 - 8 * i));
    return frame;
}

// If the reader stops before the end of the reply head, cmd comes back empty and seq as 0, the
// values set here.
CBIBuffer Unpack(const CBIBuffer& frame, const CBIBuffer& ssoKey, std::string* cmd = nullptr,
                 uint32_t* seq = nullptr) {
    bi_str_utf8 serviceCmd;
    uint32_t seqWord = 0;
    CBIBuffer body = UnpackSSOResponse(frame.GetBuffer(), static_cast<uint32_t>(frame.GetSize()), ssoKey,
                                       kFixedKey, &serviceCmd, &seqWord);
    if (cmd) *cmd = serviceCmd;
    if (seq) *seq = seqWord;
    return body;
}

// Uses EXPECT because the ASSERT macros of GoogleTest cannot be used in a function that returns a
// value; after a failure the caller still gets the buffer.
CBIBuffer Seal(const CBIBuffer& part, const CBIBuffer* key) {
    CBIBuffer sealed;
    EXPECT_TRUE(ek_symmetry_encrypt2(part, key, sealed));
    return sealed;
}

TEST(SSOFrameTest, ReplyFramesAreReadUnderTheirKeyType) {
    const CBIBuffer part = Hex(kReplyPart);
    std::string cmd;
    uint32_t seq = 0;
    // The frame is used as written, without Reply, so its own length 0x3a is checked as well.
    EXPECT_EQ(HexOf(Unpack(Hex(std::string(kReplyOuter) + kReplyPart), {}, &cmd, &seq)), "112233");
    EXPECT_EQ(cmd, "svc.cmd");
    EXPECT_EQ(seq, kSeqWord);

    const struct {
        const char* name;
        uint8_t keyType;
        // The key the part is really sealed with, null for a clear part; ssoKey is what the reader
        // is given. Keeping them apart allows the fourth row, where a part sealed with the SSO key
        // is marked type 2, so the reader tries the fixed key and fails.
        const CBIBuffer* sealedWith;
        CBIBuffer ssoKey;
        const char* body;
        const char* logLine;
    } cases[] = {
        {"key type 1 with an empty key is clear", 1, nullptr, {}, "112233", nullptr},
        {"key type 1 under the SSO key", 1, &kSSOKey, kSSOKey, "112233", nullptr},
        {"key type 2 under the fixed key", 2, &kFixedKey, kSSOKey, "112233", nullptr},
        {"key type 2 under another key", 2, &kSSOKey, kSSOKey, "", "decrypt SSO body fail keytype[2]"},
        {"other key types are clear", 9, nullptr, kSSOKey, "112233", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vx::LogCapture log;
        EXPECT_EQ(HexOf(Unpack(Reply(c.keyType, c.sealedWith ? Seal(part, c.sealedWith) : part), c.ssoKey)),
                  c.body);
        if (c.logLine) {
            EXPECT_TRUE(log.Contains(c.logLine, "unnamed"));
        }
    }
}

TEST(SSOFrameTest, EmptyAndCompressedBusinessBodies) {
    vx::LogCapture log;
    // A body length of 4 covers only the length field itself, so this is a well-formed reply that
    // gives a warning and an empty body.
    const CBIBuffer emptyBody = Reply(
        1, Hex("00000023 03040102 00000000 00000004 0000000b 7376632e636d64 00000004 00000000 00000004"));
    EXPECT_TRUE(Unpack(emptyBody, {}).IsEmpty());
    EXPECT_TRUE(log.Contains("ssocmd[svc.cmd] seq[50594050] businesslen[4]", "unnamed"));

    const std::string text(3000, 'x');
    // compressBound gives an upper limit for the buffer; compress then stores the real length in
    // packedLen.
    uLongf packedLen = compressBound(text.size());
    CBIBuffer packed(packedLen);
    ASSERT_EQ(
        compress(packed.GetBuffer(), &packedLen, reinterpret_cast<const Bytef*>(text.data()), text.size()),
        Z_OK);
    // Cuts off the unused tail, which would otherwise be counted as part of the body.
    packed.Resize(packedLen);
    const struct {
        const char* name;
        CBIBuffer body;
        std::string read;
    } cases[] = {
        {"inflated", packed, text},
        {"not a zlib stream: dropped", Hex("0102030405"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same 35-byte head as in the plain reply, but with the compress flag, its last word,
        // set to 1.
        CBIBuffer part = Hex("00000023 03040102 00000000 00000004 0000000b 7376632e636d64 00000004 00000001");
        // The length counts its own field: the 5 bytes that are no zlib stream are announced as 9.
        const auto busiLen = static_cast<uint32_t>(c.body.GetSize() + 4);
        for (int i = 0; i < 4; ++i) part.Append(static_cast<uint8_t>(busiLen >> (24 - 8 * i)));
        part.Append(c.body);
        EXPECT_EQ(Unpack(Reply(1, part), {}).View(), c.read);
    }
    EXPECT_TRUE(log.Contains("ssocmd[svc.cmd] seq[50594050] compressed body of 5 bytes dropped", "unnamed"));
}

TEST(SSOFrameTest, MalformedReplyFramesGiveAnEmptyBody) {
    // Offsets in the reply: 0 dwLen, 10 skipped field, 16 dwRspHeadLen, 28 first field, 32 command,
    // 43 third field, 51 dwBusiBufLen; 58 bytes in all.
    const struct {
        const char* name;
        // Each row overwrites one big-endian word of a good reply. A row with a cut must have
        // offset 0, because the value written there is then the shortened length.
        size_t offset;
        uint32_t value;
        size_t cut;  // keep this many bytes (with dwLen saying so); 0 keeps all
        const char* logLine;
    } cases[] = {
        {"dwLen past the buffer", 0, 59, 0, "basicHead.dwLen[59] > nBufLen[58]"},
        {"dwLen below its own field", 0, 3, 0, "basicHead.dwLen[3] too short"},
        {"dwLen inside the outer head", 0, 12, 0, "basicHead malformed within dwLen[12]"},
        {"outer field below its own length", 10, 3, 0, "basicHead malformed"},
        {"outer field past the frame", 10, 0xffffffff, 0, "basicHead malformed"},
        {"no reply head", 0, 0, 18, "Fetch SSOServerRspHead: nBufLenSSOBody[2]"},
        {"dwRspHeadLen past the part", 16, 43, 0, "serverRspHead.dwRspHeadLen[43] > nBufLenSSOBody[42]"},
        {"dwRspHeadLen below its own field", 16, 3, 0, "serverRspHead.dwRspHeadLen[3] too short"},
        {"first field below its own length", 28, 3, 0, "serverRspHead malformed within nBufLenSSOBody[42]"},
        {"command past the part", 32, 0x1000, 0, "serverRspHead malformed"},
        {"third field past the part", 43, 0xffffffff, 0, "serverRspHead malformed"},
        {"no business body", 0, 0, 51, "Fetch SSOBusinessBody: nBufLenSSOBody[0]"},
        {"dwBusiBufLen past the part", 51, 8, 0, "businessBody.dwBusiBufLen[8] > nBufLenSSOBody[7]"},
        {"dwBusiBufLen below its own field", 51, 3, 0, "businessBody.dwBusiBufLen[3] too short"},
    };
    // With 12 as dwLen, ten bytes of the outer head are read and two remain, too few for the field
    // length. A cut at 18 leaves 2 bytes behind the outer head, and one at 51 ends exactly after
    // the reply head, so the body record finds 0 bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CBIBuffer frame = Hex(std::string(kReplyOuter) + kReplyPart);
        // The offsets in the table hold only for this layout, so a change of the sample reply
        // stops the test here.
        ASSERT_EQ(frame.GetSize(), 58u);
        uint32_t value = c.value;
        if (c.cut) {
            frame.Resize(c.cut);
            value = static_cast<uint32_t>(c.cut);
        }
        for (int i = 0; i < 4; ++i) frame[c.offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
        vx::LogCapture log;
        // The reply has key type 1 and the key is empty, so the damaged bytes reach the head
        // readers without a decipher step.
        EXPECT_TRUE(Unpack(frame, {}).IsEmpty());
        EXPECT_TRUE(log.Contains(c.logLine, "unnamed"));
    }

    vx::LogCapture log;
    // The length is not 0, so it is the null pointer that is refused; the null outputs are not
    // touched.
    EXPECT_TRUE(UnpackSSOResponse(nullptr, 10, {}, kFixedKey, nullptr, nullptr).IsEmpty());
    EXPECT_TRUE(log.Contains("The input SSOBuffer is NULL or its length is 0", "unnamed"));

    // Every truncation, with dwLen telling the truth about it, is refused without reading past it.
    const CBIBuffer whole = Hex(std::string(kReplyOuter) + kReplyPart);
    // Stops one short of the full 58 bytes, which would be a valid reply.
    for (size_t cut = 0; cut < whole.GetSize(); ++cut) {
        CBIBuffer frame(whole.GetBuffer(), cut);
        // The bound on cut keeps the writes inside frames shorter than the length field; those are
        // refused for their size alone.
        for (size_t i = 0; i < 4 && i < cut; ++i) frame[i] = static_cast<uint8_t>(cut >> (24 - 8 * i));
        EXPECT_TRUE(Unpack(frame, {}).IsEmpty()) << cut;
    }
}

// The first check needs the setting to be absent, so that the built-in default is used.
TEST(SSOFrameTest, InitialKeyIsSixteenBytesAndASetting) {
    EXPECT_EQ(GetSSOInitialKey().GetSize(), 16u);
    vx::Settings::Instance().Set("sso.initial_key", "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(GetSSOInitialKey(), Hex("000102030405060708090a0b0c0d0e0f"));
    // Settings are shared by the process; without this a later test would still see the key set
    // here.
    vx::Settings::Instance().Clear();
}

}  // namespace
