// The records of the transport: a CS request, its reply and a server push. All are reference
// counted (`AddRef`/`Release`, deleted at 0) and start with one reference held by their creator.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/buffer.h"
#include "platform/base/refcount.h"

// A transport record with one attached object (`pContext`) that is released with the record.
struct tag_pt_obj : public tag_st_obj {
    ~tag_pt_obj() override { SetContext(nullptr); }
    // Holds `context` (one reference added), releasing the previous one.
    void SetContext(tag_st_obj* context) {
        if (context) context->AddRef();
        if (pContext) pContext->Release();
        pContext = context;
    }
    tag_st_obj* pContext = nullptr;
};

// One CS request. Defaults are what every sender, the camera's signalling included, relies on.
struct tag_pt_cs_rq : public tag_pt_obj {
    uint64_t ddwDin = 0;        // device the request concerns
    uint16_t wCmd = 0;          // CS command number
    uint16_t wSeq = 0;          // written back by the codec-based protobuf send
    uint8_t bEncrypt = 0;       // 1: the body is enciphered
    bi_str_utf8 strServiceCmd;  // service command of the SSO head, e.g. "im_msg.msg_send"
    uint32_t dwTimeout = 5000;  // ms the channel waits before each resend
    uint8_t cFlag = 1;          // carried, passed nowhere
    uint8_t cTryCount = 3;      // sends before the request times out
    tag_bi_buf bufHead;         // plain bytes in front of the (enciphered) body
    tag_bi_buf bufKey;          // the request's own key: replaces the session key
    tag_bi_buf bufKey2;         // second key tried on the reply
    uint8_t bNoReply = 0;       // 1: not kept in the request table
    uint32_t dwPBEncrypt = 0;   // 1: the protobuf body is first enciphered with bufPBKey
    tag_bi_buf bufPBKey;
    std::vector<CRefPtr<tag_st_obj>> lstItems;  // owned by the sender; not touched by the transport
    uint8_t cItemFlag = 0;                      // not touched by the transport
    CRefPtr<tag_st_obj> pHeld2;                 // released with the record; not touched
    tag_bi_buf bufPBBody;                       // ready protobuf body of a protobuf request
};

// One reply.
struct tag_pt_cs_rs : public tag_pt_obj {
    uint16_t wCmd = 0;
    uint16_t wSeq = 0;
    uint8_t cFlag = 0;
    CRefPtr<tag_st_obj> pHeld;
    tag_bi_buf bufBody;  // the raw reply body
};

// A server push, or a reply for which no command codec was given.
struct tag_pt_cs_svrpush : public tag_pt_cs_rs {
    tag_bi_buf bufPushBody;
};

// The 32-bit word under which a request and its reply are matched.
inline uint32_t CsSeqWord(uint16_t wCmd, uint16_t wSeq) {
    return static_cast<uint32_t>(wCmd) + (static_cast<uint32_t>(wSeq) << 16);
}
