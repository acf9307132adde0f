/*
 * Pins the device-message records and codecs to exact bytes and values. Sends are built from one
 * sample packet and compared with hex vectors; replies and pushes go the other way, from hex
 * through DecodeReply to the members of the record. The hex is spaced for reading, and Canon
 * removes the spacing before a comparison. The SSO flag, the app info and the time and random
 * hooks are process-wide, so the push tests set the flag before they decode, and the packet test
 * clears its hooks when done.
 */
#include "core/messaging/dev_msg_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/app_info.h"
#include "core/testing/hex.h"
#include "core/testing/null_channel.h"
#include "core/transport/channel_mgr.h"
#include "platform/base/clock.h"
#include "platform/base/random.h"

namespace DEVMSG {
namespace {

using core::testing::Hex;

std::string ToHex(const CBIBuffer& buf) { return vx::ToHex(buf.Span()); }
// The spaced hex of a vector as ToHex writes it.
std::string Canon(std::string_view spaced) { return ToHex(Hex(spaced)); }

// The flag comes with the channel, so a new channel is installed to change it. The setting
// outlasts the test that makes it, which is why push tests cannot count on a default.
void SetSSO(bool sso) { GetChannelMgr()->SetChannel(new core::testing::NullChannel, sso ? 1 : 0); }

// ---- Records ----

TEST(DevMsgPacket, ConstructionDrawsTheMessageIdAndSetsDefaults) {
    vx::ScopedManualClock clock;
    // Read big-endian, these bytes are 0x12345678. Both packets below expect that value, so the
    // source has to repeat its four bytes.
    vx::FixedRandom random(std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78});
    vx::SetRandomSource(&random);
    // The clock must stand still between this reading and the packet's own, or the seconds could
    // differ by one.
    const uint32_t wallSeconds = static_cast<uint32_t>(clock->WallMs() / 1000);

    // A zero from the hook makes CorrectedNow fall back to the wall clock; the 12345 of the second
    // hook is taken as it is.
    sysregulartime_hook([]() -> uint32_t { return 0; });  // no server time learned
    CRefPtr<tagMsgPacket> local(new tagMsgPacket, false);
    sysregulartime_hook([]() -> uint32_t { return 12345; });
    CRefPtr<tagMsgPacket> corrected(new tagMsgPacket, false);
    sysregulartime_hook(nullptr);
    // The source is a local object, so it must be unhooked before it goes out of scope.
    vx::SetRandomSource(nullptr);

    EXPECT_EQ(local->dwRandom, 0x12345678u);
    EXPECT_EQ(local->dwSendTime, wallSeconds);
    EXPECT_EQ(local->stHead.dwTime, wallSeconds);
    EXPECT_EQ(corrected->dwSendTime, 12345u);
    EXPECT_EQ(corrected->stHead.dwTime, 12345u);
    EXPECT_EQ(corrected->MsgId(), (uint64_t{12345} << 32) | 0x12345678u);

    const tagMsgHead& head = local->stHead;
    EXPECT_EQ(head.dwRouteFlags, 1u);
    EXPECT_EQ(head.dwExtFlag, 0xFFFFFFFFu);
    EXPECT_EQ(head.pBody, nullptr);
    EXPECT_EQ((std::array<uint8_t, 4>{10, 0, 134, 2}), local->abAttr);
    EXPECT_EQ(local->strFontName, u"宋体");
    EXPECT_EQ(local->ResultKind(), 0u);
    EXPECT_FALSE(local->pGroupInfo);
    EXPECT_FALSE(local->pPTT);

    local->SetBody("ab", 2);
    // Pointers are compared, not contents: the head must point at the packet's copy, not at the
    // literal.
    EXPECT_EQ(local->stHead.pBody, local->bufBody.GetBuffer());
    EXPECT_EQ(local->stHead.dwBodyLen, 2u);
}

// ---- Send encodings ----

// The packet behind the golden vectors; every vector below is written out from the field tables.
CRefPtr<tagMsgPacket> MakePacket() {
    // As varints 144 is 90 01, 1000 is e8 07, 300 is ac 02 and 0x231 is b1 04, the bytes to look
    // for in the vectors. The app pid is left alone on both sides and keeps its default 1022, fe
    // 07. Changing a value here means recomputing the vectors and the lengths around them.
    CRefPtr<tagMsgPacket> packet(new tagMsgPacket, false);
    tagMsgHead& head = packet->stHead;
    head.dwFromUin = 144;
    head.dwToUin = 1000;
    head.dwMsgType = 0x231;
    head.dwSubType = 9;
    head.wCSSeq = 7;
    head.dwClientType = 5;
    head.dwAltClientType = 4;
    // The set top bit makes the int32 encoding of the server route visible: ten bytes instead of
    // five.
    head.dwCSWord = 0xFFFFFFFF;
    head.dwTime = 99;  // not written
    packet->dwRandom = 300;
    packet->dwSendTime = 1;
    tag_st_inst_info& sender = packet->stSenderInst;
    sender.dwInstId = 2;
    sender.dwPlatform = 3;
    sender.dwOpenAppId = 4;
    sender.dwProductId = 5;
    sender.dwSSOBid = 6;
    sender.bufGuid = CBIBuffer{0xAA, 0xBB};
    return packet;
}

template <class Codec>
CBIBuffer Encode(tagMsgPacket* packet, bool* verdict) {
    CRefPtr<tag_pt_cs_rq> request(new tag_pt_cs_rq, false);
    CRefPtr<tagCSReqMsgPack> context(new tagCSReqMsgPack, false);
    // This pointer adds a reference, because the caller keeps its own to the packet. The new
    // request and context above hand over theirs instead.
    context->pPacket = CRefPtr<tagMsgPacket>(packet);
    request->SetContext(context.get());
    Codec codec;
    CBIBuffer out;
    *verdict = codec.EncodeRequest(request.get(), out);
    return out;
}

// Type block 1.1.1: 561, 9, seq 7, random 300, send time 1, command word 0.
const std::string kTypeBlock = "08b104 1009 1807 20ac02 3001 3800";
// Instance-info pair 1.1.2.1: receiver with defaults (app pid 1022), sender 1022, 2..6 and guid aabb.
const std::string kInstPair =
    "0a0f 08fe07 1000 1800 2000 2800 3000 3a00 "
    "1a11 08fe07 1002 1803 2004 2805 3006 3a02aabb ";
// CC head block 1.1: type, address (pair and peer route 144 -> 1000, client types 5 and 4), flags.
const std::string kCCHead = "0a0e " + kTypeBlock + " 1232 0a24 " + kInstPair +
                            "120a 089001 10e807 2805 3004 "
                            "2206 10ffffffff0f ";

struct EncodeCase {
    const char* name;
    bool bRawCS;
    void (*pfnEdit)(tagMsgPacket& packet);
    std::string strHex;
};

TEST(DevMsgCodec, SendEncodingsMatchGoldenVectors) {
    // Lengths add up from the inside. In the first vector the head is 16 bytes of type block, 52
    // of address and 8 of flags, which is 76 or 4c; with its two-byte prefix and the empty body's
    // 12 00 the message is 80 bytes, or 50.
    const EncodeCase cases[] = {
        {"cc message with an empty body", false, [](tagMsgPacket&) {}, "0a50 0a4c " + kCCHead + "1200"},
        {"raw cs message: server route with int32 cs word, no flag block", true,
         [](tagMsgPacket& p) { p.SetBody("\xde\xad", 2); },
         "0a52 0a4a 0a0e " + kTypeBlock + " 1238 0a24 " + kInstPair +
             "3210 089001 10ffffffffffffffffff01 1805 "
             "1204 1202dead"},
        {"text elements give a rich body", false,
         [](tagMsgPacket& p) {
             // Both texts go into one block of 12 bytes, after 26 bytes of attributes; with the
             // two prefixes that is 42, or 2a. The last eight attribute bytes are the font name,
             // six bytes of UTF-8 behind 4a 06.
             for (const char* text : {"hi", "yo"}) {
                 auto element = std::make_unique<tagMsgText>();
                 element->strText = text;
                 p.lstElements.push_back(std::move(element));
             }
         },
         "0a7c 0a4c " + kCCHead +
             "122c 0a2a "
             "0a1a 0800 1001 18ac02 2000 280a 3000 388601 4002 4a06e5ae8be4bd93 "
             "120c 0a040a026869 0a040a02796f"},
        {"a picture element abandons the message", false,
         [](tagMsgPacket& p) {
             auto text = std::make_unique<tagMsgText>();
             text->strText = "hi";
             p.lstElements.push_back(std::move(text));
             // The picture comes after a valid text and beside a raw body, so the empty result
             // shows that neither of those is sent on its own.
             p.lstElements.push_back(std::make_unique<tagMsgOnlineImg>());
             p.SetBody("x", 1);
         },
         ""},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRefPtr<tagMsgPacket> packet = MakePacket();
        c.pfnEdit(*packet.get());
        bool verdict = false;
        const CBIBuffer out = c.bRawCS ? Encode<CRawCSMsgCodec>(packet.get(), &verdict)
                                       : Encode<CCCMsgCodec>(packet.get(), &verdict);
        // True for the abandoned message as well; there the empty output is what shows it.
        EXPECT_TRUE(verdict);
        EXPECT_EQ(ToHex(out), Canon(c.strHex));
    }
}

TEST(DevMsgCodec, SendWithoutPacketWritesNothing) {
    CRefPtr<tag_pt_cs_rq> request(new tag_pt_cs_rq, false);
    CRefPtr<tagCSReqMsgPack> context(new tagCSReqMsgPack, false);
    // The context is present but its packet is null: EncodeSend writes nothing and the request
    // still succeeds.
    request->SetContext(context.get());
    CCCMsgCodec codec;
    CBIBuffer out;
    EXPECT_TRUE(codec.EncodeRequest(request.get(), out));
    EXPECT_TRUE(out.IsEmpty());
}

// ---- Send replies ----

struct ReplyCase {
    const char* name;
    bool bRawCS;
    const char* pszHex;
    uint32_t dwResult;
    const char* pszReplyHex;
};

TEST(DevMsgCodec, SendRepliesGiveResultAndRawCSReplyBytes) {
    // In 0a 02 08 07 field 1 holds a message whose own field 1 is 7. In 08 03 field 1 is a varint,
    // so there is no result block to read. The byte 0b opens a group, which the parser refuses.
    const ReplyCase cases[] = {
        {"cc ignores the reply bytes", false, "0a020807 1202abcd", 7, ""},
        {"raw cs keeps them", true, "0a020807 1202abcd", 7, "abcd"},
        {"result block without a result", true, "0a00 1201ee", 0, "ee"},
        {"field 1 not a message", false, "0803", 0, ""},
        {"no bytes", true, "", 0, ""},
        {"bytes that do not parse", true, "0b", 0, ""},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CBIBuffer bytes = Hex(c.pszHex);
        CCCMsgCodec cc;
        CRawCSMsgCodec raw;
        CBICmdCodec& codec = c.bRawCS ? static_cast<CBICmdCodec&>(raw) : cc;
        tag_pt_obj* out = nullptr;
        // An unreadable reply still reaches the sender's sink, so decoding never fails.
        EXPECT_TRUE(
            codec.DecodeReply(bytes.GetBuffer(), static_cast<uint32_t>(bytes.GetSize()), &out, nullptr));
        // DecodeReply hands over one reference to the reply, which the pointer takes without
        // adding another.
        CRefPtr<tag_pt_cssend_rs> reply(static_cast<tag_pt_cssend_rs*>(out), false);
        EXPECT_EQ(reply->dwResult, c.dwResult);
        EXPECT_EQ(ToHex(reply->bufReply), c.pszReplyHex);
        EXPECT_TRUE(reply->strErrMsg.empty());
    }
}

// ---- Push acknowledgement ----

TEST(DevMsgCodec, PushAckWritesCookieAndNonZeroResult) {
    const struct {
        uint32_t dwResult;
        const char* pszCookieHex;
        const char* pszHex;
    } cases[] = {
        {0, "434b", "1202434b"},
        {3, "434b", "0a020803 1202434b"},
        {300, "", "0a0308ac02"},
        {0, "", ""},
    };
    // The result 300 takes two varint bytes, ac 02, so its block is three long: 0a 03 08 ac 02. In
    // the second case the result precedes the cookie although the encoder sets the cookie first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszHex);
        CRefPtr<tag_pt_push_rq> ack(new tag_pt_push_rq, false);
        ack->dwResult = c.dwResult;
        ack->bufCookie = Hex(c.pszCookieHex);
        CPushMsgCodec codec;
        CBIBuffer out;
        EXPECT_TRUE(codec.EncodeRequest(ack.get(), out));
        EXPECT_EQ(ToHex(out), Canon(c.pszHex));
    }
}

// ---- Push decoding ----

struct Decoded {
    bool bVerdict;
    CRefPtr<tag_pt_push_rs> pPush;
    // Borrowed from pPush: null when the push has no packet, and valid while that reference is
    // held.
    tagMsgPacket* Packet() const { return pPush->pPacket.get(); }
};

Decoded DecodePush(std::string_view hex) {
    const CBIBuffer bytes = Hex(hex);
    CPushMsgCodec codec;
    tag_pt_obj* out = nullptr;
    const bool verdict =
        codec.DecodeReply(bytes.GetBuffer(), static_cast<uint32_t>(bytes.GetSize()), &out, nullptr);
    // The record is wrapped whatever the verdict, so a test can look at it after a failed decode
    // too.
    return {verdict, CRefPtr<tag_pt_push_rs>(static_cast<tag_pt_push_rs*>(out), false)};
}

struct LayoutCase {
    const char* name;
    bool bSSO;
    const char* pszHex;
    // Verdict and packet are separate: a cookie alone decodes with success but gives no packet.
    bool bVerdict;
    bool bPacket;
    uint32_t dwMsgType;
    const char* pszBodyHex;
    const char* pszCookieHex;
};

// Under SSO framing the message is root field 1 (head 1, body 2) and root field 2 the cookie;
// otherwise root fields 1 and 2 are the head and body blocks. A head {type {1: 1}} is 0a020801,
// a body {2: "AB"} 12024142, a cookie "CK" 1202434b.
TEST(DevMsgCodec, PushLayoutFollowsTheSSOFlag) {
    // In 0a 06 0a 04 0a 02 08 01 the message is six bytes: a head of four, whose type block is 08
    // 01, and no body, so the cookie behind it is ignored. In 0a 02 18 01 the message has just a
    // field 3, which makes no packet but lets the cookie through. The truncated case declares five
    // bytes and supplies two.
    const LayoutCase cases[] = {
        {"plain, body only", false, "1204 12024142", true, true, 0, "4142", ""},
        {"plain, head and body", false, "0a04 0a020801 1204 12024142", true, true, 1, "4142", ""},
        {"sso, no message but a cookie", true, "1202434b", true, false, 0, "", "434b"},
        {"sso, message without head or body", true, "0a02 1801 1202434b", true, false, 0, "", "434b"},
        {"sso, head without body: no cookie", true, "0a06 0a04 0a020801 1202434b", true, true, 1, "", ""},
        {"sso, head, body and cookie", true, "0a0c 0a04 0a020801 1204 12024142 1202434b", true, true, 1,
         "4142", "434b"},
        {"sso, empty cookie", true, "1200", true, false, 0, "", ""},
        {"no bytes", true, "", false, false, 0, "", ""},
        {"group start does not parse", false, "0b", false, false, 0, "", ""},
        {"truncated", true, "0a05 0a02", false, false, 0, "", ""},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetSSO(c.bSSO);
        const Decoded d = DecodePush(c.pszHex);
        EXPECT_EQ(d.bVerdict, c.bVerdict);
        EXPECT_EQ(ToHex(d.pPush->bufCookie), c.pszCookieHex);
        ASSERT_EQ(d.Packet() != nullptr, c.bPacket);
        if (!c.bPacket) continue;
        const tagMsgPacket& p = *d.Packet();
        EXPECT_EQ(p.stHead.dwMsgType, c.dwMsgType);
        EXPECT_EQ(ToHex(p.bufBody), c.pszBodyHex);
        EXPECT_EQ(p.stHead.dwBodyLen, p.bufBody.GetSize());
        EXPECT_EQ(p.stHead.pBody, p.bufBody.IsEmpty() ? nullptr : p.bufBody.GetBuffer());
    }
}

TEST(DevMsgCodec, PushHeadReadsRoutesInstancesAndTypeBlock) {
    SetSSO(false);
    // type: 561, 9, seq 65536, random 300, time 1000, send time 2, command word 3.
    const std::string type = "08b104 1009 18808004 20ac02 28e807 3002 3803";
    // receiver 1..6 and guid aa; sender app pid 7 and an empty guid.
    const std::string pair = "0a0f 0801 1002 1803 2004 2805 3006 3a01aa 1a04 0807 3a00";
    // peer 10 -> 11, field 4 = 12, client types 5 and 4, field 7 = 13.
    const std::string peer = "080a 100b 200c 2805 3004 380d";
    // group 21 -> 22, 6 = 23, 7 = 24, 8 = "g", 11 = "n".
    const std::string group = "0815 1016 3017 3818 420167 5a016e";
    // The head is 82 bytes: 19 of type, 55 of address and 2 of flags, with a two-byte prefix for
    // each. The address in turn holds a pair of 23, a peer route of 12 and a group of 14, prefixed
    // the same way.
    const Decoded d = DecodePush("0a52 0a13 " + type + " 1237 0a17 " + pair + " 120c " + peer + " 220e " +
                                 group + " 2202 1007");
    ASSERT_TRUE(d.bVerdict);
    ASSERT_NE(d.Packet(), nullptr);
    const tagMsgPacket& p = *d.Packet();
    const tagMsgHead& head = p.stHead;

    EXPECT_EQ(head.dwFromUin, 21u);  // the group block comes last and wins
    EXPECT_EQ(head.dwToUin, 22u);
    EXPECT_EQ(head.ddwRouteField4, 12u);
    EXPECT_EQ(head.ddwRouteField7, 13u);
    // Left by the peer block, since reading the group block does not touch the client types.
    EXPECT_EQ(head.dwClientType, 5u);
    EXPECT_EQ(head.dwAltClientType, 4u);
    ASSERT_TRUE(p.pGroupInfo);
    EXPECT_EQ(p.pGroupInfo->ddwField6, 23u);
    EXPECT_EQ(p.pGroupInfo->ddwField7, 24u);
    EXPECT_EQ(p.pGroupInfo->strField8, "g");
    EXPECT_EQ(p.pGroupInfo->strField11, "n");

    const tag_st_inst_info& receiver = p.stReceiverInst;
    EXPECT_EQ((std::vector<uint32_t>{receiver.dwAppPid, receiver.dwInstId, receiver.dwPlatform,
                                     receiver.dwOpenAppId, receiver.dwProductId, receiver.dwSSOBid}),
              (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ToHex(receiver.bufGuid), "aa");
    // The sender holds just field 1 and an empty guid, so its other words read as 0.
    EXPECT_EQ(p.stSenderInst.dwAppPid, 7u);
    EXPECT_EQ(p.stSenderInst.dwSSOBid, 0u);

    EXPECT_EQ(head.wCSSeq, 65536u);  // kept whole
    EXPECT_EQ(head.dwMsgType, 0x231u);
    EXPECT_EQ(head.dwSubType, 9u);
    EXPECT_EQ(p.dwRandom, 300u);
    EXPECT_EQ(head.dwTime, 1000u);
    EXPECT_EQ(p.dwSendTime, 2u);
    EXPECT_EQ(head.dwCmdWord, 3u);
    EXPECT_EQ(head.dwExtFlag, 7u);
    EXPECT_TRUE(p.bufBody.IsEmpty());
}

TEST(DevMsgCodec, PushServerRouteAddressesTheAccount) {
    SetSSO(false);
    tag_st_app_info info;
    info.u64TinyId = 4242;
    // The decoder takes the receiver of a server route from GetTinyId, which this id feeds.
    GetIndepAppInfo()->SetAppInfo(info);
    // peer 1 -> 2, then server route from 10, cs word 7, client type 5.
    const Decoded d = DecodePush("0a10 120e 1204 0801 1002 3206 080a 1007 1805");
    ASSERT_NE(d.Packet(), nullptr);
    const tagMsgHead& head = d.Packet()->stHead;
    EXPECT_EQ(head.dwFromUin, 10u);
    EXPECT_EQ(head.dwToUin, 4242u);
    EXPECT_EQ(head.dwCSWord, 7u);
    EXPECT_EQ(head.dwClientType, 5u);
    EXPECT_FALSE(d.Packet()->pGroupInfo);
}

TEST(DevMsgCodec, PushRichBodyReadsElementsInPrecedenceAndPTT) {
    SetSSO(false);
    // The image field comes first on the wire, yet the text wins, which shows that the order of
    // kElementReaders decides.
    const std::string textOverImage = "1a03 0a0101 0a04 0a026869";  // fields 3 and 1: text "hi"
    const std::string face = "1208 0805 1201ab 5a01cd";             // 5, ab, cd
    const std::string unknown = "4a00";                             // field 9 only: nothing
    // Field numbers from 16 up need a two-byte tag: field 16 holding bytes is 16 * 8 + 2 = 130,
    // written 82 01.
    const std::string extra = "820105 0a0178 1803";                 // field 16: "x", 3 = 3
    const std::string customFace = "4206 0a0101 7a0171";            // field 8: 01, 15 = "q"
    const std::string ptt = "0801 800102 8a01026162";               // 1, 16 = 2, 17 = "ab"
    const Decoded d = DecodePush("1243 0a3d 120b " + textOverImage + " 120a " + face + " 1202 " + unknown +
                                 " 1208 " + extra + " 1208 " + customFace + " 220a " + ptt + " 1202dead");
    ASSERT_NE(d.Packet(), nullptr);
    const tagMsgPacket& p = *d.Packet();

    std::vector<uint32_t> kinds;
    for (const auto& element : p.lstElements) kinds.push_back(element->dwKind);
    // Five element messages go in and four elements come out, the unknown one dropped without a
    // gap. This is asserted because the indexes and casts below rely on these kinds.
    ASSERT_EQ(kinds, (std::vector<uint32_t>{kElemText, kElemFace, kElemExtraInfo, kElemCustomFace}));
    EXPECT_EQ(static_cast<const tagMsgText&>(*p.lstElements[0]).strText, "hi");
    const auto& faceElement = static_cast<const tagMsgFace&>(*p.lstElements[1]);
    EXPECT_EQ(faceElement.dwField1, 5u);
    EXPECT_EQ(ToHex(faceElement.bufField2), "ab");
    EXPECT_EQ(ToHex(faceElement.bufField11), "cd");
    const auto& extraElement = static_cast<const tagMsgExtraInfo&>(*p.lstElements[2]);
    EXPECT_EQ(extraElement.strField1, "x");
    EXPECT_EQ(extraElement.dwField3, 3u);
    const auto& customElement = static_cast<const tagMsgCustomFace&>(*p.lstElements[3]);
    EXPECT_EQ(ToHex(customElement.bufField1), "01");
    EXPECT_EQ(customElement.strField15, "q");

    ASSERT_TRUE(p.pPTT);
    EXPECT_EQ(p.pPTT->dwField1, 1u);
    EXPECT_EQ(p.pPTT->dwField16, 2u);
    EXPECT_EQ(p.pPTT->strField17, "ab");
    EXPECT_EQ(ToHex(p.bufBody), "dead");
    EXPECT_EQ(p.stHead.pBody, p.bufBody.GetBuffer());
}

}  // namespace
}  // namespace DEVMSG
