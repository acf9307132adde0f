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
    void StartBody(size_t room);
    bool SealBody(bool bEncrypt, const tag_pt_cs_rq& rq);

    [[maybe_unused]] uint8_t m_cMode;  // the processor's transport argument, kept as given
    // The body's storage goes on from stage to stage and comes back to the body when the packet is
    // copied out (GetPacketBuffer).
    CBIBuffer m_bufBody;
    size_t m_bodyAt = 0;  // where the body starts in m_bufBody: after the room left for a CS head
    CBIBuffer m_bufPack;
    CBIBuffer m_bufSSOPack;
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
