// The in-memory records of device messages: the head every sender fills, the packet that carries a
// message through the message centre, its elements, and the send context and reply/push records of
// the device-message codecs. Records are not locked; a packet is used on "Main" only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/session/inst_info.h"
#include "core/transport/cs_records.h"
#include "platform/base/buffer.h"
#include "platform/base/refcount.h"

namespace DEVMSG {

class ISendCCSink;
class ISendCSSink;

// Seconds since 1970 as the server sees them once signed in, the local time before.
uint32_t CorrectedNow();

inline constexpr uint32_t kMsgTypeCC = 0x231;

// Bits of `tagMsgHead::dwRouteFlags`.
inline constexpr uint32_t kRouteServer = 1;  // through the CS processor
inline constexpr uint32_t kRouteLan = 2;     // over the local network

// A plain value: copies share the body bytes `pBody` points at, which belong to whoever set them.
struct tagMsgHead {
    uint64_t dwFromUin = 0;
    uint64_t dwToUin = 0;
    uint64_t ddwRouteField4 = 0;  // peer route field 4 of a received message
    uint64_t ddwRouteField7 = 0;  // peer route field 7 of a received message
    uint32_t dwMsgType = 0;
    uint32_t dwSubType = 0;
    uint32_t dwCmdWord = 0;
    const uint8_t* pBody = nullptr;
    uint32_t dwBodyLen = 0;
    uint32_t dwUserWord = 0;   // never sent; returned with the result
    uint32_t dwCSWord = 0;     // server route word of a raw CS message
    uint64_t ddwUserData = 0;  // never sent; returned with the result
    uint32_t dwTime = CorrectedNow();
    uint32_t dwClientType = 0;
    uint32_t dwAltClientType = 0;
    uint32_t dwRouteFlags = kRouteServer;
    uint32_t dwExtFlag = 0xFFFFFFFF;
    // 16 bits when assigned by the sender; a received value is kept whole.
    uint32_t wCSSeq = 0;
    // A received message that came by the server route: the service, not a peer, sent it.
    uint8_t bServerRoute = 0;
};

// Kinds of message elements.
enum : uint32_t {
    kElemText = 1,
    kElemFace = 2,
    kElemOnlineImg = 3,
    kElemCustomFace = 8,
    kElemExtraInfo = 16,
};

// One element of a rich body. Apart from the text, members are carried unchanged under the number
// of the wire field they come from; what the peers mean by them lies outside the system.
struct tagMsgElement {
    explicit tagMsgElement(uint32_t kind) : dwKind(kind) {}
    virtual ~tagMsgElement() = default;
    uint32_t dwKind;
};

struct tagMsgText : tagMsgElement {
    tagMsgText() : tagMsgElement(kElemText) {}
    bi_str_utf8 strText;
};

struct tagMsgFace : tagMsgElement {
    tagMsgFace() : tagMsgElement(kElemFace) {}
    uint32_t dwField1 = 0;
    tag_bi_buf bufField2;
    tag_bi_buf bufField11;
};

struct tagMsgOnlineImg : tagMsgElement {
    tagMsgOnlineImg() : tagMsgElement(kElemOnlineImg) {}
    tag_bi_buf bufField1;
    bi_str_utf8 strField2;
    tag_bi_buf bufField3;
};

struct tagMsgCustomFace : tagMsgElement {
    tagMsgCustomFace() : tagMsgElement(kElemCustomFace) {}
    tag_bi_buf bufField1;
    bi_str_utf8 strField15;
    bi_str_utf8 strField16;
    bi_str_utf8 strField14;
};

struct tagMsgExtraInfo : tagMsgElement {
    tagMsgExtraInfo() : tagMsgElement(kElemExtraInfo) {}
    bi_str_utf8 strField1;
    bi_str_utf8 strField2;
    uint32_t dwField3 = 0;
    uint32_t dwField4 = 0;
    uint32_t dwField5 = 0;
};

// The voice block of a received rich body.
struct tagMsgPTT : tag_st_obj {
    uint32_t dwField1 = 0;
    uint32_t dwField16 = 0;
    bi_str_utf8 strField17;
};

// The group block of a received address block.
struct tagGroupInfo : tag_st_obj {
    uint64_t ddwField6 = 0;
    uint64_t ddwField7 = 0;
    bi_str_utf8 strField8;
    bi_str_utf8 strField11;
};

// Result callbacks a sender may leave in a packet. The callback kind is 1 for a CC result, 2 for a
// CC result with the receiver's instance info, and 0 for none or a raw CS result.
using PfnCCResult = void (*)(uint32_t result, const uint8_t* data, uint32_t len, const tagMsgHead* head);
using PfnCCResultEx = void (*)(uint32_t result, const uint8_t* data, uint32_t len,
                               const tag_st_inst_info* receiver, const tagMsgHead* head);
using PfnCSResult = void (*)(uint32_t result, const uint8_t* data, uint32_t len, bi_str_utf8 serviceCmd,
                             const tagMsgHead* head);
using ResultCallback = std::variant<std::monostate, PfnCCResult, PfnCCResultEx, PfnCSResult>;

// One device message. Created with one reference; not copyable, since the head points into the
// packet's own body buffer.
struct tagMsgPacket : tag_st_obj {
    tagMsgPacket();
    tagMsgPacket(const tagMsgPacket&) = delete;
    tagMsgPacket& operator=(const tagMsgPacket&) = delete;

    // Copies `len` bytes into `bufBody` and points the head's body at that copy.
    void SetBody(const void* data, size_t len);
    // Logs print this as the message id.
    uint64_t MsgId() const { return (static_cast<uint64_t>(dwSendTime) << 32) | dwRandom; }
    uint32_t ResultKind() const {
        return pfnResult.index() == 3 ? 0 : static_cast<uint32_t>(pfnResult.index());
    }

    tagMsgHead stHead;
    CRefPtr<tagGroupInfo> pGroupInfo;
    CRefPtr<tagMsgPTT> pPTT;
    tag_st_inst_info stSenderInst;
    tag_st_inst_info stReceiverInst;

    // Text-attribute block; `dwRandom` and `dwSendTime` form the message id.
    uint32_t dwRandom;
    uint32_t dwSendTime;
    uint32_t dwAttrWord1 = 0;
    uint32_t dwAttrWord2 = 0;
    std::array<uint8_t, 4> abAttr{10, 0, 134, 2};
    std::u16string strFontName = u"宋体";

    std::vector<std::unique_ptr<tagMsgElement>> lstElements;
    ResultCallback pfnResult;
    tag_bi_buf bufBody;
};

// Told of the one result of a CC send (the reply's result, 0x20001 or 0x20002); on "Main".
class ISendCCSink {
public:
    virtual ~ISendCCSink() = default;
    virtual void OnSendCCMsgResult(uint32_t result, const uint8_t* data, uint32_t len,
                                   tagMsgPacket* packet) = 0;
};

// Told of the one result of a raw CS send; on "Main".
class ISendCSSink {
public:
    virtual ~ISendCSSink() = default;
    virtual void OnSendCSMsgResult(uint32_t result, const uint8_t* data, uint32_t len, bi_str_utf8 serviceCmd,
                                   tagMsgPacket* packet) = 0;
};

// The context a device-message CS request carries: the packet and the one sink told of the result.
struct tagCSReqMsgPack : tag_st_obj {
    CRefPtr<tagMsgPacket> pPacket;
    ISendCCSink* pCCSink = nullptr;
    ISendCSSink* pCSSink = nullptr;
};

// The reply to a CC or raw CS send.
struct tag_pt_cssend_rs : tag_pt_cs_rs {
    uint32_t dwResult = 0;
    bi_str_utf8 strErrMsg;  // left empty by the codecs
    tag_bi_buf bufReply;
};

// The acknowledgement returned for a server push.
struct tag_pt_push_rq : tag_pt_cs_rq {
    uint32_t dwResult = 0;
    tag_bi_buf bufCookie;
};

// A decoded server push.
struct tag_pt_push_rs : tag_pt_cs_rs {
    CRefPtr<tagMsgPacket> pPacket;
    tag_bi_buf bufCookie;  // the push's acknowledgement cookie
};

}  // namespace DEVMSG
