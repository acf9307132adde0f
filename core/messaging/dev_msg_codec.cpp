/*
 * Turns message packets into nested, numbered wire fields and back. A send runs from EncodeBody
 * through EncodeSend, which takes the packet out of the request context, to EncodeMessage, which
 * builds the field tree and serialises it. A send reply is reduced to a result and, for raw CS,
 * the reply bytes, while a push becomes a new packet filled by ReadHead and ReadBody. The field
 * numbers in these helpers are the contract with the peers. Unreadable input depends on the path:
 * a send reply settles for result 0, a push fails.
 */
#include "core/messaging/dev_msg_codec.h"

#include <string>
#include <string_view>

#include "core/hub.h"
#include "core/messaging/message_field_ref.h"
#include "core/messaging/message_field_store.h"
#include "core/transport/channel_mgr.h"
#include "platform/base/log.h"

namespace DEVMSG {
namespace {

constexpr const char* kTag = "smartdevice.msg.codec";

// Fields 1 to 6 of an instance-info message; field 7 is `bufGuid`.
constexpr uint32_t tag_st_inst_info::*kInstWords[] = {
    &tag_st_inst_info::dwAppPid,    &tag_st_inst_info::dwInstId,    &tag_st_inst_info::dwPlatform,
    &tag_st_inst_info::dwOpenAppId, &tag_st_inst_info::dwProductId, &tag_st_inst_info::dwSSOBid,
};
constexpr uint32_t kInstGuidField = 7;

std::string ToBytes(const tag_bi_buf& buf) { return std::string(buf.View()); }

tag_bi_buf ToBuf(const std::string& bytes) { return tag_bi_buf(std::string_view(bytes)); }

// Takes every byte left in the packer; empty when there are none.
CBIBuffer TakeRemaining(CBIPack& reader) {
    CBIBuffer bytes;
    reader.GetBuf(reader.Remaining(), bytes);
    return bytes;
}

// ---- Encoding ----

void WriteInstInfo(MessageFieldRef out, const tag_st_inst_info& info) {
    // A field number is the position in kInstWords plus one: dwAppPid goes out as 1 and dwSSOBid
    // as 6. Zero words are written too, and an empty guid still gives an empty field 7.
    uint32_t field = 1;
    for (auto word : kInstWords) out.Attach(field++) = info.*word;
    out.Attach(kInstGuidField) = ToBytes(info.bufGuid);
}

// False when an element other than text makes the rich body unwritable.
bool WriteRichBody(MessageFieldRef rich, const tagMsgPacket& packet) {
    MessageFieldRef attr = rich.Attach(1).AddMessage();
    // The signed cast picks the int32 encoding, in which a word with its top bit set is
    // sign-extended to a ten-byte varint.
    attr.Attach(1) = static_cast<int32_t>(packet.dwAttrWord1);
    attr.Attach(2) = packet.dwSendTime;
    attr.Attach(3) = packet.dwRandom;
    attr.Attach(4) = packet.dwAttrWord2;
    uint32_t field = 5;
    // The four bytes take fields 5 to 8 as separate varints, so the default 134 leaves as 38 86
    // 01. A fifth byte would land on field 9, which the font name uses.
    for (uint8_t byte : packet.abAttr) attr.Attach(field++) = static_cast<uint32_t>(byte);
    attr.Attach(9) = vx::Utf16ToUtf8(packet.strFontName);

    MessageFieldRef elements = rich.Attach(2).AddMessage();
    for (const auto& element : packet.lstElements) {
        // A false return gives up the whole message, including texts already attached, because
        // EncodeMessage then returns before it serialises.
        if (element->dwKind != kElemText) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "element kind %u cannot be sent; message not encoded",
                     element->dwKind);
            return false;
        }
        // The kind stands in for a type check: the cast holds as long as kElemText is carried by
        // tagMsgText alone.
        elements.Attach(1).AddMessage().Attach(1) = static_cast<const tagMsgText&>(*element).strText;
    }
    return true;
}

enum class Route { kPeer, kServer };

// The CC (peer route) and raw CS (server route) encodings differ only in the route and flag blocks.
std::string EncodeMessage(const tagMsgPacket& packet, Route route) {
    const tagMsgHead& head = packet.stHead;
    MessageFieldStore root;
    MessageFieldRef msg = MessageFieldRef().Bind(&root).Attach(1).AddMessage();
    MessageFieldRef headBlock = msg.Attach(1).AddMessage();

    MessageFieldRef type = headBlock.Attach(1).AddMessage();
    type.Attach(1) = head.dwMsgType;
    type.Attach(2) = head.dwSubType;
    type.Attach(3) = head.wCSSeq;
    type.Attach(4) = packet.dwRandom;
    // Field 5 is left out: ReadHead fills dwTime from it on a push, but the dwTime of an outgoing
    // packet is not sent.
    type.Attach(6) = packet.dwSendTime;
    type.Attach(7) = head.dwCmdWord;

    MessageFieldRef address = headBlock.Attach(2).AddMessage();
    MessageFieldRef pair = address.Attach(1).AddMessage();
    WriteInstInfo(pair.Attach(1).AddMessage(), packet.stReceiverInst);
    WriteInstInfo(pair.Attach(3).AddMessage(), packet.stSenderInst);
    // The peer route names both ends. The server route writes the sender, the CS word and one
    // client type, so dwToUin, dwAltClientType and dwExtFlag of a raw CS packet stay unsent.
    if (route == Route::kPeer) {
        MessageFieldRef peer = address.Attach(2).AddMessage();
        peer.Attach(1) = head.dwFromUin;
        peer.Attach(2) = head.dwToUin;
        peer.Attach(5) = head.dwClientType;
        peer.Attach(6) = head.dwAltClientType;
        headBlock.Attach(4).AddMessage().Attach(2) = head.dwExtFlag;
    } else {
        MessageFieldRef server = address.Attach(6).AddMessage();
        server.Attach(1) = head.dwFromUin;
        // Sign-extended like the first attribute word: 0xFFFFFFFF becomes nine ff bytes and 01,
        // where an unsigned word such as dwExtFlag takes five bytes.
        server.Attach(2) = static_cast<int32_t>(head.dwCSWord);
        server.Attach(3) = head.dwClientType;
    }

    MessageFieldRef body = msg.Attach(2).AddMessage();
    // Attributes travel only with elements: a packet with raw bytes alone gets no rich body. The
    // empty string returned here tells EncodeSend that the message was given up.
    if (!packet.lstElements.empty() && !WriteRichBody(body.Attach(1).AddMessage(), packet)) return {};
    // The bytes come from bufBody, not from the head's pBody, so a body that is set in the head
    // alone does not go out.
    if (!packet.bufBody.IsEmpty()) body.Attach(2) = ToBytes(packet.bufBody);

    std::string out;
    root.SerializeToString(&out, false);
    return out;
}

void EncodeSend(CBIPack& pack, const tag_pt_cs_rq* request, Route route) {
    const auto* context = dynamic_cast<const tagCSReqMsgPack*>(request->pContext);
    if (!context || !context->pPacket) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "send request without a message; body left empty");
        return;
    }
    const std::string bytes = EncodeMessage(*context->pPacket.get(), route);
    // An abandoned message adds nothing to the pack, and Fail is not called, so the request still
    // counts as encoded.
    if (!bytes.empty()) pack.PutBuf(bytes.data(), bytes.size());
}

// ---- Decoding ----

// A send reply that cannot be read still reaches its sink, with result 0.
void DecodeSendReply(CBIPack& reader, tag_pt_cssend_rs& reply, bool keepReplyBytes) {
    reply.dwResult = 0;
    const CBIBuffer bytes = TakeRemaining(reader);
    if (bytes.IsEmpty()) return;
    MessageFieldStore root;
    if (!root.ParseFromArray(bytes.GetBuffer(), static_cast<uint32_t>(bytes.GetSize()))) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "send reply of %zu bytes does not parse", bytes.GetSize());
        return;
    }
    const MessageFieldRef in(&root);
    // The result lies one level down: 0a 02 08 07 is block 1 holding field 1 = 7. A field 1 that
    // is not a message reads as null and leaves the result at 0.
    if (MessageFieldRef result = in[1].GetMessage(); !result.IsNull()) reply.dwResult = result[1].GetUInt32();
    if (!keepReplyBytes) return;
    const std::string replyBytes = in[2].GetBytes();
    reply.bufReply.Append(replyBytes.data(), replyBytes.size());
}

void ReadInstInfo(MessageFieldRef in, tag_st_inst_info& info) {
    uint32_t field = 1;
    // The assignment is unconditional, so a word missing from the wire replaces the constructed
    // default with 0.
    for (auto word : kInstWords) info.*word = in[field++].GetUInt32();
    info.bufGuid = ToBuf(in[kInstGuidField].GetBytes());
}

// Routes are read peer, server, group: a later one overwrites the sender and receiver.
void ReadAddress(MessageFieldRef address, tagMsgPacket& packet) {
    tagMsgHead& head = packet.stHead;
    if (MessageFieldRef peer = address[2].GetMessage(); !peer.IsNull()) {
        head.dwFromUin = peer[1].GetUInt64();
        head.dwToUin = peer[2].GetUInt64();
        head.dwClientType = peer[5].GetUInt32();
        head.dwAltClientType = peer[6].GetUInt32();
        if (peer[7].IsPresent()) head.ddwRouteField7 = peer[7].GetUInt64();
        if (peer[4].IsPresent()) head.ddwRouteField4 = peer[4].GetUInt64();
    }
    if (MessageFieldRef server = address[6].GetMessage(); !server.IsNull()) {
        head.dwFromUin = server[1].GetUInt64();
        // The server route has no receiver field, so the account's own id is filled in: a block
        // from 10 while GetTinyId gives 4242 reads as 10 to 4242, whatever the peer route said.
        head.dwToUin = GetTinyId();
        head.dwCSWord = server[2].GetUInt32();
        head.dwClientType = server[3].GetUInt32();
        head.bServerRoute = 1;
    }
    if (MessageFieldRef group = address[4].GetMessage(); !group.IsNull()) {
        // A new record starts with one reference; passing false lets the pointer take it over.
        // Adding a second would keep the record alive for good.
        CRefPtr<tagGroupInfo> info(new tagGroupInfo, false);
        // The group block replaces both ends but not the client types, CS word or bServerRoute,
        // which keep what an earlier route gave.
        head.dwFromUin = group[1].GetUInt64();
        head.dwToUin = group[2].GetUInt64();
        info->ddwField6 = group[6].GetUInt64();
        info->ddwField7 = group[7].GetUInt64();
        info->strField8 = group[8].GetBytes();
        info->strField11 = group[11].GetBytes();
        packet.pGroupInfo = info;
    }
    if (MessageFieldRef pair = address[1].GetMessage(); !pair.IsNull()) {
        if (MessageFieldRef receiver = pair[1].GetMessage(); !receiver.IsNull()) {
            ReadInstInfo(receiver, packet.stReceiverInst);
        }
        if (MessageFieldRef sender = pair[3].GetMessage(); !sender.IsNull())
            ReadInstInfo(sender, packet.stSenderInst);
    }
}

void ReadHead(MessageFieldRef headBlock, tagMsgPacket& packet) {
    tagMsgHead& head = packet.stHead;
    if (MessageFieldRef address = headBlock[2].GetMessage(); !address.IsNull()) ReadAddress(address, packet);
    // Without a type block the packet keeps the random number and times set at construction, so
    // MsgId is then a local one. Within a block, absent fields overwrite with 0.
    if (MessageFieldRef type = headBlock[1].GetMessage(); !type.IsNull()) {
        head.wCSSeq = type[3].GetUInt32();
        head.dwMsgType = type[1].GetUInt32();
        head.dwSubType = type[2].GetUInt32();
        packet.dwRandom = type[4].GetUInt32();
        head.dwTime = type[5].GetUInt32();
        packet.dwSendTime = type[6].GetUInt32();
        head.dwCmdWord = type[7].GetUInt32();
    }
    if (MessageFieldRef flags = headBlock[4].GetMessage(); !flags.IsNull())
        head.dwExtFlag = flags[2].GetUInt32();
}

std::unique_ptr<tagMsgElement> ReadText(MessageFieldRef in) {
    auto element = std::make_unique<tagMsgText>();
    element->strText = in[1].GetBytes();
    return element;
}

std::unique_ptr<tagMsgElement> ReadFace(MessageFieldRef in) {
    auto element = std::make_unique<tagMsgFace>();
    element->dwField1 = in[1].GetUInt32();
    element->bufField2 = ToBuf(in[2].GetBytes());
    element->bufField11 = ToBuf(in[11].GetBytes());
    return element;
}

std::unique_ptr<tagMsgElement> ReadOnlineImg(MessageFieldRef in) {
    auto element = std::make_unique<tagMsgOnlineImg>();
    element->bufField1 = ToBuf(in[1].GetBytes());
    element->strField2 = in[2].GetBytes();
    element->bufField3 = ToBuf(in[3].GetBytes());
    return element;
}

std::unique_ptr<tagMsgElement> ReadExtraInfo(MessageFieldRef in) {
    auto element = std::make_unique<tagMsgExtraInfo>();
    element->strField1 = in[1].GetBytes();
    element->strField2 = in[2].GetBytes();
    element->dwField3 = in[3].GetUInt32();
    element->dwField4 = in[4].GetUInt32();
    element->dwField5 = in[5].GetUInt32();
    return element;
}

std::unique_ptr<tagMsgElement> ReadCustomFace(MessageFieldRef in) {
    auto element = std::make_unique<tagMsgCustomFace>();
    element->bufField1 = ToBuf(in[1].GetBytes());
    element->strField15 = in[15].GetBytes();
    element->strField16 = in[16].GetBytes();
    element->strField14 = in[14].GetBytes();
    return element;
}

// In order of precedence: the first sub-message an element message holds decides its kind.
struct ElementReader {
    uint32_t dwField;
    std::unique_ptr<tagMsgElement> (*pfnRead)(MessageFieldRef in);
};
// Field 16 stands before 8, so an element message with both becomes extra info. Position on the
// wire plays no part.
constexpr ElementReader kElementReaders[] = {
    {1, ReadText}, {2, ReadFace}, {3, ReadOnlineImg}, {16, ReadExtraInfo}, {8, ReadCustomFace},
};

// The attribute block in field 1 is not read, so the font name and attribute words of a received
// packet keep their constructed values.
void ReadRichBody(MessageFieldRef rich, tagMsgPacket& packet) {
    const MessageFieldRef::Field elements = rich[2];
    const uint32_t count = elements.Count();
    for (uint32_t i = 0; i < count; ++i) {
        const MessageFieldRef element = elements.At(i);
        for (const ElementReader& reader : kElementReaders) {
            if (MessageFieldRef in = element[reader.dwField].GetMessage(); !in.IsNull()) {
                packet.lstElements.push_back(reader.pfnRead(in));
                // Stopping at the first match gives at most one element per message. A message
                // with no known field gives none, so the list may be shorter than count.
                break;
            }
        }
    }
    if (MessageFieldRef ptt = rich[4].GetMessage(); !ptt.IsNull()) {
        CRefPtr<tagMsgPTT> record(new tagMsgPTT, false);
        record->dwField1 = ptt[1].GetUInt32();
        record->dwField16 = ptt[16].GetUInt32();
        record->strField17 = ptt[17].GetBytes();
        packet.pPTT = record;
    }
}

void ReadBody(MessageFieldRef body, tagMsgPacket& packet) {
    if (MessageFieldRef rich = body[1].GetMessage(); !rich.IsNull()) ReadRichBody(rich, packet);
    const std::string bytes = body[2].GetBytes();
    // Rich and raw bodies may both be present. Missing raw bytes skip SetBody, which leaves the
    // head's body pointer null and its length 0.
    if (!bytes.empty()) packet.SetBody(bytes.data(), bytes.size());
}

}  // namespace

void CCCMsgCodec::EncodeBody(CBIPack& pack) { EncodeSend(pack, Request(), Route::kPeer); }

void CCCMsgCodec::DecodeBody(CBIPack& reader, tag_pt_obj*) { DecodeSendReply(reader, *Reply(), false); }

void CRawCSMsgCodec::EncodeBody(CBIPack& pack) { EncodeSend(pack, Request(), Route::kServer); }

void CRawCSMsgCodec::DecodeBody(CBIPack& reader, tag_pt_obj*) { DecodeSendReply(reader, *Reply(), true); }

void CPushMsgCodec::EncodeBody(CBIPack& pack) {
    const tag_pt_push_rq* ack = Request();
    MessageFieldStore root;
    if (!ack->bufCookie.IsEmpty()) {
        root.SetBytes(2, ack->bufCookie.GetBuffer(), static_cast<uint32_t>(ack->bufCookie.GetSize()));
    }
    // Set after the cookie yet written before it, as fields leave in number order. With result 0
    // and an empty cookie the acknowledgement has no bytes.
    if (ack->dwResult != 0) root.AddMessage(1)->SetUInt32(1, ack->dwResult);
    std::string bytes;
    if (root.SerializeToString(&bytes, false)) pack.PutBuf(bytes.data(), bytes.size());
}

void CPushMsgCodec::DecodeBody(CBIPack& reader, tag_pt_obj*) {
    const CBIBuffer bytes = TakeRemaining(reader);
    MessageFieldStore root;
    // Empty input fails here, unlike an empty send reply. The reply record exists all the same,
    // without packet or cookie.
    if (bytes.IsEmpty() || !root.ParseFromArray(bytes.GetBuffer(), static_cast<uint32_t>(bytes.GetSize()))) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "push of %zu bytes does not parse", bytes.GetSize());
        Fail();
        return;
    }
    tag_pt_push_rs& push = *Reply();
    const MessageFieldRef rootRef(&root);
    // With SSO framing the message is wrapped in root field 1 and root field 2 is the cookie.
    const bool sso = GetChannelMgr()->IsSSO();
    // Under SSO framing a missing message makes head and body null as well, so no packet is
    // created and decoding goes on to the cookie.
    const MessageFieldRef msg = sso ? rootRef[1].GetMessage() : rootRef;
    const MessageFieldRef headBlock = msg[1].GetMessage();
    const MessageFieldRef body = msg[2].GetMessage();
    if (!headBlock.IsNull() || !body.IsNull()) {
        auto* packet = new tagMsgPacket;
        push.pPacket = CRefPtr<tagMsgPacket>(packet, false);
        if (!headBlock.IsNull()) ReadHead(headBlock, *packet);
        if (body.IsNull()) return;  // a head without a body carries no cookie
        ReadBody(body, *packet);
    }
    // Without SSO framing root field 2 is the body already read, so there is no cookie to take.
    if (!sso) return;
    const std::string cookie = rootRef[2].GetBytes();
    if (!cookie.empty()) push.bufCookie.Assign(cookie.data(), cookie.size());
}

}  // namespace DEVMSG
