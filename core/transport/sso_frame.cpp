/*
 * Builds request frames and takes reply frames apart. A request is sized first, because its outer
 * head carries the total length, and is then written as outer head, request head, length field and
 * body, with everything after the outer head enciphered when a key is given. A reply goes the
 * other way: total length, outer head, choice of key, deciphering, reply head, body, inflation,
 * each step starting where the one before stopped. The framer carries its product block, client
 * identifier and id text from call to call; the reply reader keeps nothing.
 */
#include "core/transport/sso_frame.h"

#include <charconv>
#include <cstring>
#include <string>

#include "core/transport/sso_heads.h"
#include "platform/base/cipher.h"
#include "platform/base/inflate.h"
#include "platform/base/log.h"
#include "platform/base/pack.h"
#include "platform/base/settings.h"

namespace {

constexpr const char* kTag = "unnamed";

// In a request the type follows from whether there is a ticket; in a reply it chooses the key.
constexpr uint8_t kKeyTypeTicket = 1;
constexpr uint8_t kKeyTypeInitial = 2;
constexpr size_t kLenField = 4;

}  // namespace

// The setting is looked up on each call, so a change holds from the next call on.
CBIBuffer GetSSOInitialKey() {
    static const CBIBuffer kBuiltIn{0x3a, 0x91, 0x5c, 0x07, 0xe2, 0x48, 0xbd, 0x16,
                                    0x6f, 0xa3, 0x29, 0xd4, 0x80, 0x5b, 0xc7, 0x1e};
    return vx::Settings::Instance().GetHex("sso.initial_key", kBuiltIn);
}

// Product and client identifier are latched separately, each on its first non-empty value. The
// flag is taken only together with a non-zero product, and only its low byte: product 0x00010203
// with flag 100 gives 00 01 02 03 64 and eleven zeros.
void CSSOFramer::UpdateIdentity(const tag_st_app_info& info) {
    if (!m_bProductSet && info.dwProductId != 0) {
        m_productBlock.fill(0);
        m_productBlock[0] = static_cast<uint8_t>(info.dwProductId >> 24);
        m_productBlock[1] = static_cast<uint8_t>(info.dwProductId >> 16);
        m_productBlock[2] = static_cast<uint8_t>(info.dwProductId >> 8);
        m_productBlock[3] = static_cast<uint8_t>(info.dwProductId);
        m_productBlock[4] = static_cast<uint8_t>(info.dwPidFlag);
        m_bProductSet = true;
    }
    if (m_bufClientId.IsEmpty() && !info.bufClientId.IsEmpty()) m_bufClientId = info.bufClientId;
}

bool CSSOFramer::PackSSORequest(const CBIBuffer& ticket, const CBIBuffer& key, const CBIBuffer& headExtra,
                                const bi_str_utf8& serviceCmd, uint32_t seqWord, const uint8_t* body,
                                uint32_t len, const tag_st_app_info& info, CBIBuffer& out) {
    // Runs before the checks below, so a call that then fails can still fix the identity for later
    // frames.
    UpdateIdentity(info);
    if (vx::LogEnabled(VXLOG_DETAIL)) {
        uint32_t stored = 0;
        std::memcpy(&stored, m_productBlock.data(), sizeof stored);
        const uint32_t read = uint32_t{m_productBlock[0]} << 24 | uint32_t{m_productBlock[1]} << 16 |
                              uint32_t{m_productBlock[2]} << 8 | m_productBlock[3];
        vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "checkpid send LC PID=%d, %d", static_cast<int>(stored),
                 static_cast<int>(read));
    }

    // The heads hold views of the arguments and members, so those must stay unchanged until both
    // heads are written.
    SSOClientReqHead head;
    head.dwSeq = seqWord;
    head.productBlock = m_productBlock;
    head.headExtra = headExtra.Span();
    head.serviceCmd = serviceCmd.empty() ? std::string_view(kSSODefaultServiceCmd) : serviceCmd;
    head.clientId = m_bufClientId.Span();
    // The cache starts as the text "0" for id 0, so that id needs no conversion; the 20 digits of
    // the largest id fit the array.
    if (info.u64TinyId != m_u64IdOfText) {
        m_u64IdOfText = info.u64TinyId;
        m_nIdTextLen = static_cast<size_t>(
            std::to_chars(m_idText.data(), m_idText.data() + m_idText.size(), info.u64TinyId).ptr -
            m_idText.data());
    }

    const size_t plainLen = head.Size() + SSOBusinessBody::Size(len);
    const bool bSeal = !key.IsEmpty();
    SSOBasicHead basic;
    // The type depends on the ticket alone and sealing on the key alone: a ticket with an empty
    // key gives type 1 in the clear.
    basic.cKeyType = ticket.IsEmpty() ? kKeyTypeInitial : kKeyTypeTicket;
    basic.ticket = ticket.Span();
    basic.id = std::string_view(m_idText.data(), m_nIdTextLen);
    // With ticket 010203, id 12345, an 88-byte request head and a 2-byte body this is 26 + 94 =
    // 120 in the clear, or 138 when the cipher adds 18.
    const size_t frameLen = basic.Size() + (bSeal ? ek_symmetry_encrypt2_len(plainLen) : plainLen);
    if (frameLen > UINT32_MAX || (len && !body)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "PackSSORequest cannot frame body of %u bytes", len);
        return false;
    }
    basic.dwLen = static_cast<uint32_t>(frameLen);

    // The frame is written in place into `out`, sized once (reusing what it holds); only an
    // enciphered frame needs a second buffer, for its plain part.
    CBIBuffer plain;
    if (bSeal) {
        plain.Resize(plainLen);
        SSOBusinessBody::WriteLen(head.Write(plain.GetBuffer()), len);
        // The body takes the last len bytes of the plain part, right behind its length field.
        if (len) std::memcpy(plain.GetBuffer() + plainLen - len, body, len);
    }
    out.Resize(frameLen);
    uint8_t* part = basic.Write(out.GetBuffer());
    if (!bSeal) {
        uint8_t* p = SSOBusinessBody::WriteLen(head.Write(part), len);
        if (len) std::memcpy(p, body, len);
        return true;
    }
    size_t sealedLen = frameLen - basic.Size();
    if (!ek_symmetry_encrypt2(plain.GetBuffer(), plainLen, key.GetBuffer(), key.GetSize(), part,
                              &sealedLen)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "PackSSORequest encrypt fail keylen[%zu]", key.GetSize());
        out.Clear();
        return false;
    }
    return true;
}

// An empty result can mean a refused frame or a reply without a body. The command and sequence
// word are written once the reply head has been read, so they are set even if the body is then
// refused and left alone if the frame fails earlier; either pointer may be null.
CBIBuffer UnpackSSOResponse(const uint8_t* frame, uint32_t len, const CBIBuffer& ssoKey,
                            const CBIBuffer& fixedKey, bi_str_utf8* serviceCmd, uint32_t* seqWord) {
    if (!frame || len < kLenField) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "The input SSOBuffer is NULL or its length is 0");
        return {};
    }
    const uint32_t dwLen =
        uint32_t{frame[0]} << 24 | uint32_t{frame[1]} << 16 | uint32_t{frame[2]} << 8 | frame[3];
    // A dwLen below len is accepted; the bytes after it are ignored, as the reader below covers
    // dwLen bytes only.
    if (dwLen > len) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "basicHead.dwLen[%d] > nBufLen[%d]", static_cast<int>(dwLen),
                 static_cast<int>(len));
        return {};
    }
    if (dwLen < kLenField) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "basicHead.dwLen[%d] too short", static_cast<int>(dwLen));
        return {};
    }

    CBIPack outer(frame, dwLen, 1);
    SSOBasicHead basicHead;
    if (!basicHead.Read(outer)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "basicHead malformed within dwLen[%d]",
                 static_cast<int>(dwLen));
        return {};
    }
    // Stays null for type 1 with an empty ssoKey and for types other than 1 and 2; the part is
    // then read in the clear.
    const CBIBuffer* key = nullptr;
    if (basicHead.cKeyType == kKeyTypeTicket && !ssoKey.IsEmpty()) key = &ssoKey;
    if (basicHead.cKeyType == kKeyTypeInitial) key = &fixedKey;
    CBIBuffer part(outer.Remaining());
    // Goes in as the room in the buffer and comes back as the length of the deciphered part.
    size_t partLen = part.GetSize();
    const bool hasKey = key && !key->IsEmpty();
    if (!ek_symmetry_decrypt2(outer.Current(), outer.Remaining(), hasKey ? key->GetBuffer() : nullptr,
                              hasKey ? key->GetSize() : 0, part.GetBuffer(), &partLen)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "decrypt SSO body fail keytype[%d] len[%zu] keylen[%zu]",
                 basicHead.cKeyType, outer.Remaining(), key ? key->GetSize() : 0);
        // An empty part makes the reply head read below end in kShort, so a failed decipher
        // returns there, after a second log line.
        partLen = 0;
    }
    part.Resize(partLen);

    // The sizes below are printed with %d as the lines have always read; they fit 32 bits.
    const int nBufLenSSOBody = static_cast<int>(part.GetSize());
    // The reader and the views it hands out point into part, which must not be resized from here
    // on.
    CBIPack reader(part.GetBuffer(), part.GetSize(), 1);
    SSOServerRspHead serverRspHead;
    switch (serverRspHead.Read(reader)) {
        case SSOReadResult::kOk:
            break;
        case SSOReadResult::kShort:
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Fetch SSOServerRspHead: nBufLenSSOBody[%d]",
                     nBufLenSSOBody);
            return {};
        case SSOReadResult::kLenTooLong:
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "serverRspHead.dwRspHeadLen[%d] > nBufLenSSOBody[%d]",
                     static_cast<int>(serverRspHead.dwRspHeadLen), nBufLenSSOBody);
            return {};
        case SSOReadResult::kLenTooShort:
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "serverRspHead.dwRspHeadLen[%d] too short",
                     static_cast<int>(serverRspHead.dwRspHeadLen));
            return {};
        case SSOReadResult::kMalformed:
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "serverRspHead malformed within nBufLenSSOBody[%d]",
                     nBufLenSSOBody);
            return {};
    }
    const std::string cmd(serverRspHead.serviceCmd);
    const uint32_t seq = serverRspHead.dwSeq;
    if (serviceCmd) *serviceCmd = cmd;
    if (seqWord) *seqWord = seq;

    // Taken before the read, which consumes the length field, so the log shows what was there to
    // hold the whole body record.
    const int rest = static_cast<int>(reader.Remaining());
    SSOBusinessBody businessBody;
    switch (businessBody.Read(reader)) {
        case SSOReadResult::kOk:
            break;
        case SSOReadResult::kShort:
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Fetch SSOBusinessBody: nBufLenSSOBody[%d]", rest);
            return {};
        case SSOReadResult::kLenTooLong:
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "businessBody.dwBusiBufLen[%d] > nBufLenSSOBody[%d]",
                     static_cast<int>(businessBody.dwBusiBufLen), rest);
            return {};
        default:
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "businessBody.dwBusiBufLen[%d] too short",
                     static_cast<int>(businessBody.dwBusiBufLen));
            return {};
    }
    // Copies the bytes, since the view points into part, which is gone after the return.
    CBIBuffer body(businessBody.body.data(), businessBody.body.size());

    // An empty body skips inflation, so a flagged reply without a body is not treated as a broken
    // stream.
    if (serverRspHead.dwCompressFlag == 1 && !body.IsEmpty()) {
        CBIBuffer inflated;
        if (!vx::Inflate(body.GetBuffer(), body.GetSize(), inflated, kSSOMaxInflatedBody)) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "ssocmd[%s] seq[%d] compressed body of %zu bytes dropped",
                     cmd.c_str(), static_cast<int>(seq), body.GetSize());
            return {};
        }
        body = std::move(inflated);
    }
    // The logged length counts its own field, so a reply without a body shows 4.
    if (body.IsEmpty()) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "ssocmd[%s] seq[%d] businesslen[%d]", cmd.c_str(),
                 static_cast<int>(seq), static_cast<int>(businessBody.dwBusiBufLen));
    }
    return body;
}
