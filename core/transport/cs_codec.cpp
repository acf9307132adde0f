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

const CBIBuffer& CipherKey(const tag_pt_cs_rq& rq, const CBIBuffer& sessionKey) {
    return rq.bufKey.IsEmpty() ? sessionKey : rq.bufKey;
}

}  // namespace

CBICSCodec::CBICSCodec(uint8_t mode) : m_cMode(mode) {}

// Empties the body but for `room` bytes in front, where a CS head will go. The storage takes at
// least a packet as long as the last one handed out, so that a body is not grown step by step.
void CBICSCodec::StartBody(size_t room) {
    m_bufPacket.Clear();
    m_bufPacket.Bytes().reserve(m_lastPacketLen);
    m_bufPacket.Resize(room);
    m_bodyAt = room;
    m_stage = Stage::kBody;
}

void CBICSCodec::TakeBody() {
    if (m_stage != Stage::kBody) StartBody(0);
}

// Enciphers, when asked, what was written after the request's plain head, in place.
bool CBICSCodec::SealBody(bool bEncrypt, const tag_pt_cs_rq& rq) {
    if (!bEncrypt) return true;
    const CBIBuffer& key = CipherKey(rq, m_bufSessionKey);
    if (key.IsEmpty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodeBody no key for wCmd[0x%x]", rq.wCmd);
        return false;
    }
    const size_t at = m_bodyAt + rq.bufHead.GetSize();
    const size_t plainLen = m_bufPacket.GetSize() - at;
    CBIBuffer sealed(ek_symmetry_encrypt2_len(plainLen));
    size_t sealedLen = sealed.GetSize();
    if (!ek_symmetry_encrypt2(plainLen ? m_bufPacket.GetBuffer() + at : nullptr, plainLen, key.GetBuffer(),
                              key.GetSize(), sealed.GetBuffer(), &sealedLen) ||
        sealedLen == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncryptBody Fail wCmd[0x%x] keylen[%zu]", rq.wCmd,
                 key.GetSize());
        return false;
    }
    m_bufPacket.Resize(at);
    m_bufPacket.Append(sealed.GetBuffer(), sealedLen);
    return true;
}

bool CBICSCodec::EncodeBody(bool bEncrypt, tag_pt_cs_rq* rq, CBICmdCodec* codec) {
    if (!rq || !codec) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodeBody without request or codec");
        return false;
    }
    StartBody(kRequestHeadLen);
    m_bufPacket.Append(rq->bufHead);
    if (!codec->EncodeRequest(rq, m_bufPacket)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodeRequest Fail wCmd[0x%x]", rq->wCmd);
        return false;
    }
    return SealBody(bEncrypt, *rq);
}

bool CBICSCodec::EncodePBBody(bool bEncrypt, tag_pt_cs_rq* rq) {
    if (!rq) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodePBBody without request");
        return false;
    }
    CBIBuffer inner;
    if (rq->dwPBEncrypt == 1 && !ek_symmetry_encrypt2(rq->bufPBBody, &rq->bufPBKey, inner)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodePBBody inner cipher Fail wCmd[0x%x] keylen[%zu]",
                 rq->wCmd, rq->bufPBKey.GetSize());
        return false;
    }
    StartBody(0);
    m_bufPacket.Append(rq->bufHead);
    m_bufPacket.Append(rq->dwPBEncrypt == 1 ? inner : rq->bufPBBody);
    return SealBody(bEncrypt, *rq);
}

bool CBICSCodec::EncodeCodecBody(tag_pt_cs_rq* rq, CBICmdCodec* codec) {
    if (!rq || !codec) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodeCodecBody without request or codec");
        return false;
    }
    StartBody(0);
    if (!codec->EncodeRequest(rq, m_bufPacket)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodeRequest Fail wCmd[0x%x]", rq->wCmd);
        return false;
    }
    // Request bodies go to the log at detail level only, never to standard output.
    if (vx::LogEnabled(VXLOG_DETAIL)) {
        vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "Req Body:%s", vx::ToHex(m_bufPacket.Span()).c_str());
    }
    return true;
}

bool CBICSCodec::EncodePacket(uint16_t wCmd, uint16_t wSeq) {
    TakeBody();
    const size_t bodyLen = m_bufPacket.GetSize() - m_bodyAt;
    const size_t total = bodyLen + kRequestHeadLen + 1;
    if (total > 0xFFFF) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "EncodePacket body of %zu bytes does not fit wCmd[0x%x]",
                 bodyLen, wCmd);
        return false;
    }
    uint32_t dwAppType = 0, dwProductId = 0;
    GetIndepAppInfo()->GetAppTypeAndProductId(dwAppType, dwProductId);
    // Written in place, into the room in front of the body; a body encoded without it moves up.
    if (m_bodyAt != kRequestHeadLen) {
        auto& bytes = m_bufPacket.Bytes();
        bytes.insert(bytes.begin(), kRequestHeadLen - m_bodyAt, 0);
    }
    uint8_t* p = m_bufPacket.GetBuffer();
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
    m_bufPacket.Append(kETX);
    m_stage = Stage::kPacket;
    return true;
}

bool CBICSCodec::EncodePBPacket(uint16_t wCmd, uint16_t wSeq) {
    TakeBody();
    if (m_bufPacket.GetSize() == m_bodyAt) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "body is NULL!");
        return false;
    }
    // The body alone, without the room for a CS head.
    auto& bytes = m_bufPacket.Bytes();
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(m_bodyAt));
    m_bodyAt = 0;
    m_stage = Stage::kPacket;
    return true;
}

bool CBICSCodec::EncodeSSOPacket(const bi_str_utf8& serviceCmd, uint16_t wCmd, uint16_t wSeq) {
    // The packet goes on as it is. Without one this stage has nothing, and a body still waiting
    // for its packet stage stays.
    if (m_stage == Stage::kPacket) {
        m_stage = Stage::kSSOPacket;
    } else if (m_stage == Stage::kSSOPacket) {
        StartBody(0);
    }
    return true;
}

bool CBICSCodec::GetPacketBuffer(CBIBuffer& out) {
    if (m_stage != Stage::kSSOPacket) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "CBICSCodec::GetPacketBuffer m_bufSSOPack is empty");
        return false;
    }
    // The packet changes hands without a copy and the codec keeps the storage `out` held, grown to
    // the packet's length if it was shorter: a caller that hands its buffer back each time allocates
    // nothing, one with a fresh buffer allocates once, as a copy into it would.
    m_lastPacketLen = m_bufPacket.GetSize();
    out.Bytes().swap(m_bufPacket.Bytes());
    StartBody(0);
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
