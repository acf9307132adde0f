// The CS packet codec of one CS processor: builds request bodies (enciphered when asked) and CS
// packets, reads reply packets and pushes, deciphers bodies with the keys in their trial order.
// Used only on "Main"; no lock.
#pragma once

#include <cstdint>

#include "core/transport/cmd_codec.h"
#include "core/transport/cs_records.h"
#include "platform/base/buffer.h"

class CBICSCodec {
public:
    explicit CBICSCodec(uint8_t mode);

    bool EncodeBody(bool bEncrypt, tag_pt_cs_rq* rq, CBICmdCodec* codec);
    bool EncodePBBody(bool bEncrypt, tag_pt_cs_rq* rq);
    bool EncodeCodecBody(tag_pt_cs_rq* rq, CBICmdCodec* codec);
    bool EncodePacket(uint16_t wCmd, uint16_t wSeq);
    bool EncodePBPacket(uint16_t wCmd, uint16_t wSeq);
    bool EncodeSSOPacket(const bi_str_utf8& serviceCmd, uint16_t wCmd, uint16_t wSeq);
    bool GetPacketBuffer(CBIBuffer& out);

    bool DecodePacket(const uint8_t* data, uint32_t len, uint16_t* wCmd, uint16_t* wSeq, bool* bErrorUin);
    bool DecodePBPacket(const uint8_t* data, int32_t len);
    // Hands out a record with one reference (the caller releases it) on success.
    bool DecodeBody(bool decipher, CBICmdCodec* codec, tag_pt_cs_rq* rq, tag_pt_obj** out);

    void SetSessionInfo(uint64_t din, uint16_t version, uint32_t word, const CBIBuffer& key);
    void SetLoginSig(const CBIBuffer& sig0, const CBIBuffer& sig1, const CBIBuffer& sig2,
                     const CBIBuffer& sig3, const CBIBuffer& sig4);
    void SetSSOKeys(const CBIBuffer& key0, const CBIBuffer& key1, const CBIBuffer& key2);

    uint64_t GetDin() const { return m_u64Din; }
    const CBIBuffer& GetSessionKey() const { return m_bufSessionKey; }

private:
    // The stage whose output m_bufPacket holds. A stage with nothing to work on leaves a body (empty,
    // or the one still waiting), so a packet stage's output is never empty.
    enum class Stage : uint8_t { kBody, kPacket, kSSOPacket };

    void StartBody(size_t room);
    bool SealBody(bool bEncrypt, const tag_pt_cs_rq& rq);
    // Readies the body for a packet stage: an empty one when a later stage ran last.
    void TakeBody();

    [[maybe_unused]] uint8_t m_cMode;  // the processor's transport argument, kept as given
    // One buffer for every stage: the body is written behind room for the CS head, the head goes
    // into that room, and the finished packet is swapped out (GetPacketBuffer).
    CBIBuffer m_bufPacket;
    size_t m_bodyAt = 0;         // where the body starts: after the room left for a CS head
    size_t m_lastPacketLen = 0;  // the capacity a body starts with: the last packet's length
    Stage m_stage = Stage::kBody;
    CBIBuffer m_bufRecvBody;
    CBIBuffer m_bufSessionKey;
    uint64_t m_u64Din = 0;
    uint8_t m_cVersionMajor = 14;
    uint8_t m_cVersionMinor = 11;
    uint8_t m_bKeySet = 0;
    uint32_t m_dwSessionWord = 0;
    CBIBuffer m_bufLoginSig[4];
    CBIBuffer m_bufSSOKeys[3];
};

// Whether a CS reply of this command is checked against the received-sequence ring.
bool IsNeedCheckSeq(uint16_t wCmd);
