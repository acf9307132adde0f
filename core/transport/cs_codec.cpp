#include "core/transport/cs_codec.h"

#include <cstring>
#include <utility>

#include "core/session/app_info.h"
#include "platform/base/cipher.h"
#include "platform/base/log.h"
#include "platform/base/pack.h"

namespace {

constexpr const char* kTag = "smartdevice.CSCodec";

constexpr uint8_t kSTX = 0x02;
constexpr uint8_t kETX = 0x03;
constexpr size_t kRequestHeadLen = 32;  // the packet adds this head and the end byte to the body
constexpr uint32_t kMinReplyLen = 21;   // 20-byte reply head and the end byte
constexpr size_t kReplyHeadLen = 20;

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Enciphers `body` with `key` when asked, then puts the request's plain head in front.
bool SealBody(bool bEncrypt, const CBIBuffer& key, const tag_pt_cs_rq& rq, CBIBuffer body, CBIBuffer& out) {
    if (bEncrypt) {
        if (key.IsEmpty()) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodeBody no key for wCmd[0x%x]", rq.wCmd);
            return false;
        }
        CBIBuffer sealed;
        if (!ek_symmetry_encrypt2(body, &key, sealed) || sealed.IsEmpty()) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncryptBody Fail wCmd[0x%x] keylen[%zu]", rq.wCmd,
                     key.GetSize());
            return false;
        }
        body = std::move(sealed);
    }
    if (rq.bufHead.IsEmpty()) {
        out = std::move(body);
    } else {
        out = rq.bufHead;
        out.Append(body);
    }
    return true;
}

const CBIBuffer& CipherKey(const tag_pt_cs_rq& rq, const CBIBuffer& sessionKey) {
    return rq.bufKey.IsEmpty() ? sessionKey : rq.bufKey;
}

}  // namespace

CBICSCodec::CBICSCodec(uint8_t mode) : m_cMode(mode) {}

bool CBICSCodec::EncodeBody(bool bEncrypt, tag_pt_cs_rq* rq, CBICmdCodec* codec) {
    if (!rq || !codec) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodeBody without request or codec");
        return false;
    }
    CBIBuffer body;
    if (!codec->EncodeRequest(rq, body)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodeRequest Fail wCmd[0x%x]", rq->wCmd);
        return false;
    }
    return SealBody(bEncrypt, CipherKey(*rq, m_bufSessionKey), *rq, std::move(body), m_bufBody);
}

bool CBICSCodec::EncodePBBody(bool bEncrypt, tag_pt_cs_rq* rq) {
    if (!rq) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodePBBody without request");
        return false;
    }
    CBIBuffer body = rq->bufPBBody;
    if (rq->dwPBEncrypt == 1 && !ek_symmetry_encrypt2(rq->bufPBBody, &rq->bufPBKey, body)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodePBBody inner cipher Fail wCmd[0x%x] keylen[%zu]",
                 rq->wCmd, rq->bufPBKey.GetSize());
        return false;
    }
    return SealBody(bEncrypt, CipherKey(*rq, m_bufSessionKey), *rq, std::move(body), m_bufBody);
}

bool CBICSCodec::EncodeCodecBody(tag_pt_cs_rq* rq, CBICmdCodec* codec) {
    if (!rq || !codec) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodeCodecBody without request or codec");
        return false;
    }
    CBIBuffer body;
    if (!codec->EncodeRequest(rq, body)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodeRequest Fail wCmd[0x%x]", rq->wCmd);
        return false;
    }
    // Request bodies go to the log at detail level only, never to standard output.
    if (vx::LogEnabled(VXLOG_DETAIL)) {
        vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "Req Body:%s", vx::ToHex(body.Span()).c_str());
    }
    m_bufBody = std::move(body);
    return true;
}

bool CBICSCodec::EncodePacket(uint16_t wCmd, uint16_t wSeq) {
    const size_t total = m_bufBody.GetSize() + kRequestHeadLen + 1;
    if (total > 0xFFFF) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodePacket body of %zu bytes does not fit wCmd[0x%x]",
                 m_bufBody.GetSize(), wCmd);
        return false;
    }
    uint32_t dwAppType = 0, dwProductId = 0;
    GetIndepAppInfo()->GetAppTypeAndProductId(dwAppType, dwProductId);
    // Written in place into a buffer of the packet's size.
    CBIBuffer pack(total);
    uint8_t* p = pack.GetBuffer();
    auto put = [&p](uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i) *p++ = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    };
    put(kSTX, 1);
    put(total, 2);
    put(0x1F42, 2);
    put(wCmd, 2);
    put(wSeq, 2);
    put(m_u64Din, 8);
    put(0x03, 1);
    put(0x06, 1);
    put(0x00, 1);
    put(dwAppType, 4);
    put(dwProductId, 4);
    put(0, 4);
    if (!m_bufBody.IsEmpty()) std::memcpy(p, m_bufBody.GetBuffer(), m_bufBody.GetSize());
    p += m_bufBody.GetSize();
    put(kETX, 1);
    m_bufPack = std::move(pack);
    return true;
}

bool CBICSCodec::EncodePBPacket(uint16_t wCmd, uint16_t wSeq) {
    if (m_bufBody.IsEmpty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "body is NULL!");
        return false;
    }
    // Moved, not copied: GetPacketBuffer empties the body anyway.
    m_bufPack = std::move(m_bufBody);
    m_bufBody.Clear();
    return true;
}

bool CBICSCodec::EncodeSSOPacket(const bi_str_utf8& serviceCmd, uint16_t wCmd, uint16_t wSeq) {
    m_bufSSOPack = std::exchange(m_bufPack, CBIBuffer());
    return true;
}

bool CBICSCodec::GetPacketBuffer(CBIBuffer& out) {
    if (m_bufSSOPack.IsEmpty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "CBICSCodec::GetPacketBuffer m_bufSSOPack is empty");
        return false;
    }
    out = std::exchange(m_bufSSOPack, CBIBuffer());
    m_bufBody.Clear();
    m_bufPack.Clear();
    return true;
}

bool CBICSCodec::DecodePacket(const uint8_t* data, uint32_t len, uint16_t* wCmd, uint16_t* wSeq,
                              bool* bErrorUin) {
    if (!data || !wCmd || !wSeq || !bErrorUin) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DecodePacket missing argument");
        return false;
    }
    *bErrorUin = false;
    if (len < kMinReplyLen) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "dwMinBufLen[%d] > dwBufLen[%d]", kMinReplyLen, len);
        return false;
    }
    const uint32_t packLen = ReadU16(data + 1);
    if (packLen > len) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "dwPackLen[%d] > dwBufLen[%d]", packLen, len);
        return false;
    }
    if (packLen < kMinReplyLen) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "dwPackLen[%d] < dwMinBufLen[%d]", packLen, kMinReplyLen);
        return false;
    }
    if (data[0] != kSTX || data[packLen - 1] != kETX) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "STX != cSTX[%d] || ETX != cETX[%d]", data[0],
                 data[packLen - 1]);
        return false;
    }
    CBIPack reader(data + 5, 12, 1);
    uint64_t din = 0;
    reader.GetU16(*wCmd);
    reader.GetU16(*wSeq);
    reader.GetU64(din);
    if (din != m_u64Din) {
        // The line has read "ddwDin[%l] != GetDin()[%d]", whose %l is no conversion and whose %d
        // cuts the id to 32 bits; both ids are printed whole as u64.
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "ddwDin[%llu] != GetDin()[%llu]",
                 static_cast<unsigned long long>(din), static_cast<unsigned long long>(m_u64Din));
        *bErrorUin = true;
    }
    m_bufRecvBody.Assign(data + kReplyHeadLen, packLen - kMinReplyLen);
    return true;
}

bool CBICSCodec::DecodePBPacket(const uint8_t* data, int32_t len) {
    if (!data || len < 1) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DecodePBPacket empty buffer len[%d]", len);
        return false;
    }
    m_bufRecvBody.Assign(data, static_cast<size_t>(len));
    return true;
}

bool CBICSCodec::DecodeBody(bool decipher, CBICmdCodec* codec, tag_pt_cs_rq* rq, tag_pt_obj** out) {
    if (!out) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DecodeBody without output");
        return false;
    }
    CBIBuffer body;
    if (decipher) {
        // The request's own keys first: a request may be answered under a key other than the session's.
        const CBIBuffer* keys[] = {rq ? &rq->bufKey : nullptr, rq ? &rq->bufKey2 : nullptr, &m_bufSessionKey};
        bool opened = false;
        for (const CBIBuffer* key : keys) {
            if (key && !key->IsEmpty() && ek_symmetry_decrypt2(m_bufRecvBody, key, body)) {
                opened = true;
                break;
            }
        }
        if (!opened) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DecryptBody Fail");
            return false;
        }
    } else {
        body = m_bufRecvBody;
    }
    if (codec) {
        tag_pt_obj* record = nullptr;
        const bool ok = codec->DecodeReplyBuf(body, &record, rq);
        if (!ok || !record) {
            if (record) record->Release();
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DecodeReplyBuf Fail wCmd[0x%x]", rq ? rq->wCmd : 0);
            return false;
        }
        *out = record;
    } else {
        auto* push = new tag_pt_cs_svrpush;
        push->bufPushBody = std::move(body);
        *out = push;
    }
    m_bufRecvBody.Clear();
    return true;
}

void CBICSCodec::SetSessionInfo(uint64_t din, uint16_t version, uint32_t word, const CBIBuffer& key) {
    m_u64Din = din;
    if (!key.IsEmpty()) m_bufSessionKey = key;
    m_cVersionMajor = static_cast<uint8_t>(version / 100);
    m_cVersionMinor = static_cast<uint8_t>(version % 100);
    m_dwSessionWord = word;
    m_bKeySet = 1;
}

void CBICSCodec::SetLoginSig(const CBIBuffer& sig0, const CBIBuffer& sig1, const CBIBuffer& sig2,
                             const CBIBuffer& sig3, const CBIBuffer& sig4) {
    m_bufLoginSig[0] = sig1;
    m_bufLoginSig[1] = sig2;
    m_bufLoginSig[2] = sig3;
    m_bufLoginSig[3] = sig4;
}

void CBICSCodec::SetSSOKeys(const CBIBuffer& key0, const CBIBuffer& key1, const CBIBuffer& key2) {
    m_bufSSOKeys[0] = key0;
    m_bufSSOKeys[1] = key1;
    m_bufSSOKeys[2] = key2;
}

bool IsNeedCheckSeq(uint16_t wCmd) { return wCmd != 23 && wCmd != 206; }
