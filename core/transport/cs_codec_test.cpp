/*
 * Drives the CS codec through its public calls and compares the bytes, verdicts and log lines with
 * written-out expectations. On the request side, a test command's fields pass the body, packet and
 * SSO stages in that order and leave by `GetPacketBuffer`. On the reply side, a packet is taken
 * apart first, then the body kept in the codec is opened and turned into a record. Fixture tests
 * start from a new codec with a session key set, while the test of missing keys makes a bare one.
 * The last two tests cover the ring of received words and the commands that skip it.
 */
#include "core/transport/cs_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session/app_info.h"
#include "core/testing/hex.h"
#include "core/transport/cs_seq_mgr_ex.h"
#include "platform/base/cipher.h"
#include "platform/base/log.h"
#include "platform/base/testing/alloc_counter.h"

namespace {

using core::testing::Hex;

// No two bytes are alike, so a swapped or cut id shows in the expected packets. In decimal it is
// 1234605616436508552, the number the id mismatch log line below must print whole.
constexpr uint64_t kDin = 0x1122334455667788ULL;
// The three keys are 16 bytes long, the length the cipher takes, so a failed trial with one of
// them comes from the key's value and not from its size.
const CBIBuffer kSessionKey = Hex("000102030405060708090a0b0c0d0e0f");
const CBIBuffer kOtherKey = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const CBIBuffer kWrongKey = Hex("5555555555555555555555555555aaaa");

// A command whose request carries raw field bytes and whose reply is one u16.
struct TestRq : tag_pt_cs_rq {
    CBIBuffer bufFields;
};
struct TestRs : tag_pt_cs_rs {
    uint16_t wValue = 0;
};
class TestCodec : public CBICmdCodecBase<TestRq, TestRs> {
protected:
    // `Request()` is set only while `EncodeRequest` runs; the base clears it before returning.
    void EncodeBody(CBIPack& pack) override { pack.PutBuf(Request()->bufFields); }
    // Fewer than two bytes left makes `GetU16` fail, and `Fail()` turns that into the false
    // verdict `DecodeReply` returns.
    void DecodeBody(CBIPack& reader, tag_pt_obj*) override {
        if (!reader.GetU16(Reply()->wValue)) Fail();
    }
};

class CSCodecTest : public ::testing::Test {
protected:
    // The app type and product id go into each CS head, so they must be set before a packet is
    // built; the expected packets carry them as 00000001 and 0a0b0c0d.
    void SetUp() override {
        tag_st_app_info info;
        info.dwAppType = 1;
        info.dwProductId = 0x0A0B0C0D;
        GetIndepAppInfo()->SetAppInfo(info);
        m_codec.SetSessionInfo(kDin, 1411, 7, kSessionKey);
        // `false` takes over the reference the new record was made with instead of adding a second
        // one.
        m_rq = CRefPtr<TestRq>(new TestRq, false);
    }

    // Runs a request through the codec as the processor does for a CS packet.
    bool Pack(bool bEncrypt, uint16_t wCmd, uint16_t wSeq, CBIBuffer& out) {
        // The order matters: each call moves the codec's stage on, and `GetPacketBuffer` gives a
        // packet only after the SSO stage. The chain stops at the first failure and then leaves
        // `out` as it was.
        return m_codec.EncodeBody(bEncrypt, m_rq.get(), &m_cmdCodec) && m_codec.EncodePacket(wCmd, wSeq) &&
               m_codec.EncodeSSOPacket("svc.cmd", wCmd, wSeq) && m_codec.GetPacketBuffer(out);
    }

    CBICSCodec m_codec{1};
    TestCodec m_cmdCodec;
    CRefPtr<TestRq> m_rq;
};

// The length field counts the 32-byte head, the plain head, the body and the end byte: 32 + 2 + 3
// + 1 = 38, or 0x0026, in the last case. An empty body is valid for a CS packet and gives 33, or
// 0x0021.
TEST_F(CSCodecTest, RequestPacketsAreByteExact) {
    const struct {
        const char* name;
        const char* fields;
        const char* head;
        const char* packet;
    } cases[] = {
        {"empty body", "", "",
         "02 0021 1f42 0102 0304 1122334455667788 03 06 00 00000001 0a0b0c0d 00000000 03"},
        {"three body bytes", "aabbcc", "",
         "02 0024 1f42 0102 0304 1122334455667788 03 06 00 00000001 0a0b0c0d 00000000 aabbcc 03"},
        {"plain head in front", "aabbcc", "9988",
         "02 0026 1f42 0102 0304 1122334455667788 03 06 00 00000001 0a0b0c0d 00000000 9988 aabbcc 03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_rq->bufFields = Hex(c.fields);
        m_rq->bufHead = Hex(c.head);
        CBIBuffer packet;
        ASSERT_TRUE(Pack(false, 0x0102, 0x0304, packet));
        EXPECT_EQ(vx::ToHex(packet.Span()), vx::ToHex(Hex(c.packet).Span()));
    }
}

// The codec's one buffer goes out with each packet and the caller's comes back in its place:
// nothing either held before may reach the next packet, whatever kind and length came before.
TEST_F(CSCodecTest, PacketsStayByteExactWhenTheOutputBufferIsReused) {
    const struct {
        const char* name;
        bool protobuf;
        size_t len;
    } cases[] = {
        {"long CS", false, 1024},        {"short CS after long", false, 3}, {"protobuf after CS", true, 2},
        {"CS after protobuf", false, 0}, {"long protobuf", true, 700},      {"short CS", false, 1},
    };
    CBIBuffer reused(std::string_view("left over by the caller"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fill byte is the low byte of the length, 3 for the short packet and 0xbc for 700, so
        // that bytes left from the packet before stand out.
        const CBIBuffer body(c.len, static_cast<uint8_t>(c.len));
        CBIBuffer expected = body;
        if (c.protobuf) {
            m_rq->bufPBBody = body;
            // A protobuf packet is the body alone, with neither head nor end byte, so `expected`
            // stays equal to `body`. The lengths here are above zero because `EncodePBPacket`
            // refuses an empty body.
            ASSERT_TRUE(m_codec.EncodePBBody(false, m_rq.get()) && m_codec.EncodePBPacket(6, 1) &&
                        m_codec.EncodeSSOPacket("svc.cmd", 6, 1) && m_codec.GetPacketBuffer(reused));
        } else {
            m_rq->bufFields = body;
            ASSERT_TRUE(Pack(false, 0x0102, 0x0304, reused));
            expected = Hex("02 0000 1f42 0102 0304 1122334455667788 03 06 00 00000001 0a0b0c0d 00000000");
            // The length goes in high byte first: 1024 body bytes make 1057, or 0x0421, written as
            // 04 then 21.
            expected[1] = static_cast<uint8_t>((c.len + 33) >> 8);
            expected[2] = static_cast<uint8_t>(c.len + 33);
            expected.Append(body);
            expected.Append(0x03);
        }
        EXPECT_EQ(vx::ToHex(reused.Span()), vx::ToHex(expected.Span()));
    }
}

// A steady stream of packets allocates nothing when the caller hands its buffer back each time, and
// once a packet when it brings a fresh one.
TEST_F(CSCodecTest, PacketsAllocateOnlyForAFreshOutputBuffer) {
    m_rq->bufFields = CBIBuffer(1024, 0x5a);
    CBIBuffer reused;
    // Warms up both buffers outside the count. The first packet leaves in the storage the codec
    // grew for it, and the empty storage that comes back is reserved to 1057 bytes; from then on
    // the two only change places.
    ASSERT_TRUE(Pack(false, 1, 1, reused) && Pack(false, 1, 2, reused));
    {
        vx::testing::AllocCounter counter;
        for (uint16_t seq = 3; seq < 6; ++seq) ASSERT_TRUE(Pack(false, 1, seq, reused));
        EXPECT_EQ(counter.Stats().count, 0u);
    }
    // Each fresh buffer gives the codec empty storage in the swap, and reserving it for the next
    // body is the one allocation: three packets, three allocations.
    vx::testing::AllocCounter counter;
    for (uint16_t seq = 6; seq < 9; ++seq) {
        CBIBuffer fresh;
        ASSERT_TRUE(Pack(false, 1, seq, fresh));
        EXPECT_EQ(fresh.GetSize(), 1024u + 33);
    }
    EXPECT_EQ(counter.Stats().count, 3u);
}

// Each stage works on what the one before it made: run out of order it finds nothing, and the body
// waits for its packet stage.
TEST_F(CSCodecTest, StagesOutOfOrderGiveNoPacket) {
    m_rq->bufFields = Hex("aabbcc");
    vx::LogCapture log;
    CBIBuffer out;
    ASSERT_TRUE(m_codec.EncodeBody(false, m_rq.get(), &m_cmdCodec));
    EXPECT_FALSE(m_codec.GetPacketBuffer(out));  // no packet stage ran
    // The SSO stage returns true even with no packet to pass on, so its verdict alone does not
    // show that one is ready; the stage stays at the body, which `EncodePacket` can still use.
    ASSERT_TRUE(m_codec.EncodeSSOPacket("svc.cmd", 1, 1));
    EXPECT_FALSE(m_codec.GetPacketBuffer(out));  // the SSO stage had no packet
    ASSERT_TRUE(m_codec.EncodePacket(1, 1) && m_codec.EncodeSSOPacket("svc.cmd", 1, 1));
    ASSERT_TRUE(m_codec.GetPacketBuffer(out));
    EXPECT_EQ(out.GetSize(), 3u + 33);
    EXPECT_FALSE(m_codec.GetPacketBuffer(out));  // the packet went out once
    // A refused call leaves `out` untouched, so the first packet's 36 bytes are still there.
    EXPECT_EQ(out.GetSize(), 3u + 33);
    EXPECT_TRUE(log.Contains("CBICSCodec::GetPacketBuffer m_bufSSOPack is empty", "smartdevice.CSCodec"));
}

TEST_F(CSCodecTest, BodyCipherUsesTheRequestKeyElseTheSessionKey) {
    m_rq->bufFields = Hex("0102030405");
    m_rq->bufHead = Hex("77");
    // The first round leaves `bufKey` empty, which selects the session key. The cast gives both
    // list elements one type, without which the loop's list could not be deduced.
    for (const CBIBuffer* requestKey : {static_cast<const CBIBuffer*>(nullptr), &kOtherKey}) {
        m_rq->bufKey = requestKey ? *requestKey : CBIBuffer();
        CBIBuffer packet;
        ASSERT_TRUE(Pack(true, 0x10, 1, packet));
        // head 32 bytes, the plain 0x77, then the sealed body up to the end byte
        const CBIBuffer sealed(packet.GetBuffer() + 33, packet.GetSize() - 34);
        EXPECT_EQ(packet[32], 0x77);
        CBIBuffer opened;
        ASSERT_TRUE(ek_symmetry_decrypt2(sealed, requestKey ? requestKey : &kSessionKey, opened));
        EXPECT_EQ(opened, m_rq->bufFields);
    }
}

// No `SetSessionInfo` call here, so the session key is empty as well and `SealBody` has nothing to
// encipher with. The same request then passes unenciphered, which pins the failure on the key.
TEST(CSCodecCipherTest, EncipheringWithoutAnyKeyFails) {
    CBICSCodec codec(1);
    TestCodec cmdCodec;
    CRefPtr<TestRq> rq(new TestRq, false);
    rq->bufFields = Hex("01");
    vx::LogCapture log;
    EXPECT_FALSE(codec.EncodeBody(true, rq.get(), &cmdCodec));
    EXPECT_TRUE(codec.EncodeBody(false, rq.get(), &cmdCodec));

    rq->bufKey = Hex("0102");  // the cipher refuses keys that are not 16 bytes
    // The key is chosen by being non-empty, not by its length, so the two bytes reach the cipher
    // and its refusal fails the whole body.
    EXPECT_FALSE(codec.EncodeBody(true, rq.get(), &cmdCodec));
    EXPECT_TRUE(log.Contains("key of 2 bytes refused", "base.cipher"));
}

TEST_F(CSCodecTest, ProtobufBodyIsFirstEncipheredWithItsOwnKey) {
    m_rq->bufPBBody = Hex("0a03616263");
    m_rq->dwPBEncrypt = 1;
    m_rq->bufPBKey = kOtherKey;
    // `false` leaves out the outer cipher, so the packet is just the inner ciphertext and one
    // decryption with `bufPBKey` gives the body back.
    ASSERT_TRUE(m_codec.EncodePBBody(false, m_rq.get()));
    ASSERT_TRUE(m_codec.EncodePBPacket(6, 1));
    ASSERT_TRUE(m_codec.EncodeSSOPacket("svc.cmd", 6, 1));
    CBIBuffer packet;
    ASSERT_TRUE(m_codec.GetPacketBuffer(packet));
    CBIBuffer opened;
    ASSERT_TRUE(ek_symmetry_decrypt2(packet, &kOtherKey, opened));
    EXPECT_EQ(opened, m_rq->bufPBBody);
}

TEST_F(CSCodecTest, EmptyStagesFailWithTheirLogLines) {
    vx::LogCapture log;
    CBIBuffer out;
    EXPECT_FALSE(m_codec.GetPacketBuffer(out));
    EXPECT_TRUE(log.Contains("CBICSCodec::GetPacketBuffer m_bufSSOPack is empty", "smartdevice.CSCodec"));
    EXPECT_FALSE(m_codec.EncodePBPacket(6, 1));
    EXPECT_TRUE(log.Contains("body is NULL!", "smartdevice.CSCodec"));
    EXPECT_FALSE(m_codec.DecodePBPacket(nullptr, 0));
    // With a valid pointer, only the length of zero can cause the refusal.
    const uint8_t one = 1;
    EXPECT_FALSE(m_codec.DecodePBPacket(&one, 0));
}

// A reply takes at least 21 bytes, a 20-byte head and the end byte, and its body is the length
// field less 21: 0x0019 is 25 and leaves 4 bytes. The end byte is looked for where the length
// field puts it, not at the end of the buffer, so trailing bytes do no harm. Another id is no
// failure: the call returns true and sets `errorUin`.
TEST_F(CSCodecTest, ReplyPacketsAreReadWithinTheirBounds) {
    const struct {
        const char* name;
        const char* packet;
        bool ok;
        const char* body;
        bool errorUin;
        const char* logLine;
    } cases[] = {
        {"exactly 21 bytes", "02 0015 1f42 0102 0304 1122334455667788 000000 03", true, "", false, nullptr},
        {"with a body", "02 0019 1f42 0102 0304 1122334455667788 000000 deadbeef 03", true, "deadbeef", false,
         nullptr},
        {"bytes after the packet are not read", "02 0015 1f42 0102 0304 1122334455667788 000000 03 ffff",
         true, "", false, nullptr},
        {"another device", "02 0016 1f42 0102 0304 0000000000000001 000000 42 03", true, "42", true,
         "ddwDin[1] != GetDin()[1234605616436508552]"},
        {"shorter than a head", "02 0014 1f42 0102 0304 1122334455667788 0000 03", false, "", false,
         "dwMinBufLen[21] > dwBufLen[20]"},
        {"length field past the buffer", "02 0030 1f42 0102 0304 1122334455667788 000000 deadbeef 03", false,
         "", false, "dwPackLen[48] > dwBufLen[25]"},
        {"length field below a head", "02 0014 1f42 0102 0304 1122334455667788 000000 03", false, "", false,
         "dwPackLen[20] < dwMinBufLen[21]"},
        {"wrong start byte", "05 0015 1f42 0102 0304 1122334455667788 000000 03", false, "", false,
         "STX != cSTX[5] || ETX != cETX[3]"},
        {"wrong end byte", "02 0015 1f42 0102 0304 1122334455667788 000000 04", false, "", false,
         "STX != cSTX[2] || ETX != cETX[4]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per case keeps a line logged by an earlier case from matching.
        vx::LogCapture log;
        const CBIBuffer packet = Hex(c.packet);
        uint16_t wCmd = 0, wSeq = 0;
        bool errorUin = false;
        ASSERT_EQ(m_codec.DecodePacket(packet.GetBuffer(), static_cast<uint32_t>(packet.GetSize()), &wCmd,
                                       &wSeq, &errorUin),
                  c.ok);
        if (c.logLine) {
            EXPECT_TRUE(log.Contains(c.logLine, "smartdevice.CSCodec"));
        }
        if (!c.ok) continue;
        EXPECT_EQ(wCmd, 0x0102);
        EXPECT_EQ(wSeq, 0x0304);
        EXPECT_EQ(errorUin, c.errorUin);
        tag_pt_obj* out = nullptr;
        // Without a command codec the body comes back unread in a push record, which lets the test
        // compare its raw bytes.
        ASSERT_TRUE(m_codec.DecodeBody(false, nullptr, nullptr, &out));
        // Takes over the record's one reference before the checks, so that an assertion that
        // returns early still releases it.
        CRefPtr<tag_pt_obj> held(out, false);
        auto* push = dynamic_cast<tag_pt_cs_svrpush*>(out);
        ASSERT_NE(push, nullptr);
        EXPECT_EQ(push->bufPushBody, Hex(c.body));
    }
}

// The keys are tried as `bufKey`, `bufKey2`, then the session key, with empty ones skipped. In the
// first case `kWrongKey` fails, the empty second key is passed over and the session key opens the
// body.
TEST_F(CSCodecTest, DecipheringTriesRequestKeysThenTheSessionKey) {
    const struct {
        const char* name;
        const CBIBuffer* sealedWith;
        CBIBuffer bufKey;
        CBIBuffer bufKey2;
        bool ok;
    } cases[] = {
        {"session key despite a wrong request key", &kSessionKey, kWrongKey, {}, true},
        {"request key", &kOtherKey, kOtherKey, {}, true},
        {"second request key", &kOtherKey, kWrongKey, kOtherKey, true},
        {"no key fits", &kWrongKey, kOtherKey, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CBIBuffer sealed;
        ASSERT_TRUE(ek_symmetry_encrypt2(Hex("beef"), c.sealedWith, sealed));
        CBIBuffer packet = Hex("02 0000 1f42 0010 0001 1122334455667788 000000");
        packet.Append(sealed);
        packet.Append(0x03);
        // Only the low length byte is filled in, which is enough while the packet stays below 256
        // bytes.
        packet[2] = static_cast<uint8_t>(packet.GetSize());
        m_rq->bufKey = c.bufKey;
        m_rq->bufKey2 = c.bufKey2;
        uint16_t wCmd = 0, wSeq = 0;
        bool errorUin = true;
        ASSERT_TRUE(m_codec.DecodePacket(packet.GetBuffer(), static_cast<uint32_t>(packet.GetSize()), &wCmd,
                                         &wSeq, &errorUin));
        vx::LogCapture log;
        tag_pt_obj* out = nullptr;
        ASSERT_EQ(m_codec.DecodeBody(true, &m_cmdCodec, m_rq.get(), &out), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(log.Contains("DecryptBody Fail", "smartdevice.CSCodec"));
            continue;
        }
        CRefPtr<tag_pt_obj> held(out, false);
        EXPECT_EQ(static_cast<TestRs*>(out)->wValue, 0xbeef);
    }
}

// The command codec makes a record even when its verdict is false; `DecodeBody` releases that
// record itself and does not write `out`, so the caller has nothing to release.
TEST_F(CSCodecTest, AReplyTheCommandCodecRejectsFails) {
    const CBIBuffer body = Hex("01");  // one byte where the reply needs two
    ASSERT_TRUE(m_codec.DecodePBPacket(body.GetBuffer(), 1));
    vx::LogCapture log;
    tag_pt_obj* out = nullptr;
    m_rq->wCmd = 0x61e;
    EXPECT_FALSE(m_codec.DecodeBody(false, &m_cmdCodec, m_rq.get(), &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(log.Contains("wCmd[0x61e]", "smartdevice.CSCodec"));
}

// `IsRecved` also records a word it has not seen, so the order of the queries matters: word 1 is
// asked for before the last query of word 0, which takes a slot again. A hit must take no slot, or
// the repeated 0 would push word 1 out too early.
TEST(CSSeqMgrExTest, RingRemembersTheLast100Words) {
    CBICSSeqMgrEx seq;
    for (uint32_t word = 0; word < 100; ++word) EXPECT_FALSE(seq.IsRecved(word));
    EXPECT_TRUE(seq.IsRecved(0));
    EXPECT_FALSE(seq.IsRecved(100));  // the 101st evicts the oldest, word 0
    EXPECT_TRUE(seq.IsRecved(1));
    EXPECT_TRUE(seq.IsRecved(99));
    EXPECT_TRUE(seq.IsRecved(100));
    EXPECT_FALSE(seq.IsRecved(0));
}

TEST(CSSeqMgrExTest, OnlyCommands23And206SkipTheCheck) {
    // The neighbours of 23 and 206 are included to show that the exemption is for two single
    // values, not a range.
    for (uint16_t cmd : {0, 6, 22, 24, 205, 207, 0x61e}) {
        EXPECT_TRUE(IsNeedCheckSeq(cmd)) << cmd;
    }
    EXPECT_FALSE(IsNeedCheckSeq(23));
    EXPECT_FALSE(IsNeedCheckSeq(206));
}

}  // namespace
