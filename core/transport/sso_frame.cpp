#include "core/transport/sso_frame.h"

#include <cstring>
#include <string>

#include "platform/base/cipher.h"
#include "platform/base/inflate.h"
#include "platform/base/log.h"
#include "platform/base/pack.h"
#include "platform/base/settings.h"

namespace {

constexpr const char* kTag = "unnamed";

constexpr uint32_t kFrameVersion = 2000;
constexpr uint8_t kKeyTypeTicket = 1;
constexpr uint8_t kKeyTypeInitial = 2;
constexpr uint8_t kIdMarker = 0x15;
constexpr uint32_t kClientAppId = 0x20029464;
constexpr const char kCookie[] = "Cookie";
constexpr const char kKsid[] = "KSID";
constexpr const char kVersionText[] = "::D1.0";
constexpr size_t kLenField = 4;
constexpr size_t kOuterFixedLen = 18;    // dwLen, 2000, key type, ticket length, 0x15, id length
constexpr size_t kReqHeadFixedLen = 50;  // the head without its six variable fields

void PutField(CBIPack& pack, const void* data, size_t len) {
    pack.PutU32(static_cast<uint32_t>(len + kLenField));
    pack.PutBuf(data, len);
}

void PutField(CBIPack& pack, const CBIBuffer& field) { PutField(pack, field.GetBuffer(), field.GetSize()); }

// A field of the reply whose u32 length counts itself; false when it is malformed or runs past the end.
bool GetField(CBIPack& reader, CBIBuffer* out) {
    uint32_t len = 0;
    if (!reader.GetU32(len) || len < kLenField || len - kLenField > reader.Remaining()) return false;
    return out ? reader.GetBuf(len - kLenField, *out) : reader.Skip(len - kLenField);
}

}  // namespace

CBIBuffer GetSSOInitialKey() {
    static const CBIBuffer kBuiltIn{0x3a, 0x91, 0x5c, 0x07, 0xe2, 0x48, 0xbd, 0x16,
                                    0x6f, 0xa3, 0x29, 0xd4, 0x80, 0x5b, 0xc7, 0x1e};
    return vx::Settings::Instance().GetHex("sso.initial_key", kBuiltIn);
}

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
    UpdateIdentity(info);
    uint32_t stored = 0;
    std::memcpy(&stored, m_productBlock.data(), sizeof stored);
    const uint32_t read = uint32_t{m_productBlock[0]} << 24 | uint32_t{m_productBlock[1]} << 16 |
                          uint32_t{m_productBlock[2]} << 8 | m_productBlock[3];
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "checkpid send LC PID=%d, %d", static_cast<int>(stored),
             static_cast<int>(read));

    const bi_str_utf8 cmd = serviceCmd.empty() ? bi_str_utf8(kSSODefaultServiceCmd) : serviceCmd;
    const std::string id = std::to_string(info.u64TinyId);
    const size_t headLen = kReqHeadFixedLen + headExtra.GetSize() + cmd.size() + (sizeof kCookie - 1) +
                           m_bufClientId.GetSize() + (sizeof kKsid - 1) + (sizeof kVersionText - 1);
    const size_t plainLen = headLen + kLenField + len;
    const size_t frameLen = kOuterFixedLen + ticket.GetSize() + id.size() +
                            (key.IsEmpty() ? plainLen : ek_symmetry_encrypt2_len(plainLen));
    if (frameLen > UINT32_MAX || (len && !body)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "PackSSORequest cannot frame body of %u bytes", len);
        return false;
    }

    CBIPack plain(1);
    plain.PutU32(static_cast<uint32_t>(headLen));
    plain.PutU32(seqWord);
    plain.PutU32(kClientAppId);
    plain.PutBuf(m_productBlock.data(), m_productBlock.size());
    PutField(plain, headExtra);
    PutField(plain, cmd.data(), cmd.size());
    PutField(plain, kCookie, sizeof kCookie - 1);
    PutField(plain, m_bufClientId);
    PutField(plain, kKsid, sizeof kKsid - 1);
    plain.PutU16(static_cast<uint16_t>(2 + sizeof kVersionText - 1));
    plain.PutBuf(kVersionText, sizeof kVersionText - 1);
    PutField(plain, body, len);

    CBIBuffer sealed;
    if (!ek_symmetry_encrypt2(plain.GetBuffer(), &key, sealed)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "PackSSORequest encrypt fail keylen[%zu]", key.GetSize());
        return false;
    }

    CBIPack frame(1);
    frame.PutU32(static_cast<uint32_t>(kOuterFixedLen + ticket.GetSize() + id.size() + sealed.GetSize()));
    frame.PutU32(kFrameVersion);
    frame.PutU8(ticket.IsEmpty() ? kKeyTypeInitial : kKeyTypeTicket);
    PutField(frame, ticket);
    frame.PutU8(kIdMarker);
    PutField(frame, id.data(), id.size());
    frame.PutBuf(sealed);
    out = frame.Detach();
    return true;
}

CBIBuffer UnpackSSOResponse(const uint8_t* frame, uint32_t len, const CBIBuffer& ssoKey,
                            const CBIBuffer& fixedKey, bi_str_utf8* serviceCmd, uint32_t* seqWord) {
    if (!frame || len < kLenField) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "The input SSOBuffer is NULL or its length is 0");
        return {};
    }
    const uint32_t dwLen =
        uint32_t{frame[0]} << 24 | uint32_t{frame[1]} << 16 | uint32_t{frame[2]} << 8 | frame[3];
    if (dwLen > len) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "basicHead.dwLen[%d] > nBufLen[%d]", dwLen, len);
        return {};
    }
    if (dwLen < kLenField) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "basicHead.dwLen[%d] too short", dwLen);
        return {};
    }

    // The outer head: dwLen, a word, the key type, a byte and one length-prefixed field.
    CBIPack outer(frame + kLenField, dwLen - kLenField, 1);
    uint32_t word = 0;
    uint8_t keyType = 0, skipped = 0;
    if (!outer.GetU32(word) || !outer.GetU8(keyType) || !outer.GetU8(skipped) || !GetField(outer, nullptr)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "basicHead malformed within dwLen[%d]", dwLen);
        return {};
    }
    CBIBuffer sealed;
    outer.GetBuf(outer.Remaining(), sealed);

    const CBIBuffer* key = nullptr;
    if (keyType == kKeyTypeTicket && !ssoKey.IsEmpty()) key = &ssoKey;
    if (keyType == kKeyTypeInitial) key = &fixedKey;
    CBIBuffer part;
    if (!ek_symmetry_decrypt2(sealed, key, part)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "decrypt SSO body fail keytype[%d] len[%zu] keylen[%zu]",
                 keyType, sealed.GetSize(), key ? key->GetSize() : 0);
    }

    if (part.GetSize() < kLenField) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Fetch SSOServerRspHead: nBufLenSSOBody[%zu]", part.GetSize());
        return {};
    }
    CBIPack reader(part.GetBuffer(), part.GetSize(), 1);
    uint32_t headLen = 0;
    reader.GetU32(headLen);
    if (headLen > part.GetSize()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "serverRspHead.dwRspHeadLen[%d] > nBufLenSSOBody[%zu]", headLen,
                 part.GetSize());
        return {};
    }
    if (headLen < kLenField) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "serverRspHead.dwRspHeadLen[%d] too short", headLen);
        return {};
    }
    uint32_t seq = 0, compressed = 0;
    CBIBuffer cmdBytes;
    if (!reader.GetU32(seq) || !reader.GetU32(word) || !GetField(reader, nullptr) ||
        !GetField(reader, &cmdBytes) || !GetField(reader, nullptr) || !reader.GetU32(compressed)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "serverRspHead malformed within nBufLenSSOBody[%zu]",
                 part.GetSize());
        return {};
    }
    const std::string cmd(cmdBytes.View());
    if (serviceCmd) *serviceCmd = cmd;
    if (seqWord) *seqWord = seq;

    const size_t rest = reader.Remaining();
    if (rest < kLenField) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Fetch SSOBusinessBody: nBufLenSSOBody[%zu]", rest);
        return {};
    }
    uint32_t busiLen = 0;
    reader.GetU32(busiLen);
    if (busiLen > rest) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "businessBody.dwBusiBufLen[%d] > nBufLenSSOBody[%zu]", busiLen,
                 rest);
        return {};
    }
    if (busiLen < kLenField) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "businessBody.dwBusiBufLen[%d] too short", busiLen);
        return {};
    }
    CBIBuffer body;
    reader.GetBuf(busiLen - kLenField, body);

    if (compressed == 1 && !body.IsEmpty()) {
        CBIBuffer inflated;
        if (!vx::Inflate(body.GetBuffer(), body.GetSize(), inflated, kSSOMaxInflatedBody)) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "ssocmd[%s] seq[%d] compressed body of %zu bytes dropped",
                     cmd.c_str(), seq, body.GetSize());
            return {};
        }
        body = std::move(inflated);
    }
    if (body.IsEmpty()) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "ssocmd[%s] seq[%d] businesslen[%d]", cmd.c_str(), seq,
                 busiLen);
    }
    return body;
}
