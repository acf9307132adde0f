// Command codecs turn a request record into body bytes and reply bytes into a reply record.
// `CBICmdCodecBase<Rq, Rs>` serves the CS commands whose fields are written and read with a
// `CBIPack`; `CProtoBufCodec` serves protobuf requests whose body is already serialised.
#pragma once

#include "core/transport/cs_records.h"
#include "platform/base/pack.h"

class CBICmdCodec {
public:
    virtual ~CBICmdCodec() = default;
    // Appends the body bytes to what `out` holds, in its storage: the CS codec puts the room for the
    // packet head there first, so that the body is written once, in place. The caller holds
    // `request` until the call returns.
    virtual bool EncodeRequest(tag_pt_obj* request, CBIBuffer& out) = 0;
    // Makes a new reply record and hands it out with one reference, even when the verdict is
    // false: the caller releases whatever it receives.
    virtual bool DecodeReply(const uint8_t* data, uint32_t len, tag_pt_obj** out, tag_pt_obj* request) = 0;
    // Fills an existing record.
    virtual bool DecodeInto(const uint8_t* data, uint32_t len, tag_pt_obj* record, tag_pt_obj* request) = 0;
    virtual bool DecodeReplyBuf(CBIBuffer& body, tag_pt_obj** out, tag_pt_obj* request) {
        return DecodeReply(body.GetBuffer(), static_cast<uint32_t>(body.GetSize()), out, request);
    }
};

template <class Rq, class Rs>
class CBICmdCodecBase : public CBICmdCodec {
public:
    // Takes no reference of its own: every caller holds the request for the whole call (the CS
    // codec's callers, the processor's pending entries, the message centre), and an atomic count
    // up and down here was a third of a request's encode.
    bool EncodeRequest(tag_pt_obj* request, CBIBuffer& out) override {
        SetFlags();
        m_pRequest = static_cast<Rq*>(request);
        CBIPack pack(out, 1);
        if (m_pRequest) {
            EncodeBody(pack);
        } else {
            m_bVerdict = 0;
        }
        m_pRequest = nullptr;
        return m_bVerdict != 0;
    }

    bool DecodeReply(const uint8_t* data, uint32_t len, tag_pt_obj** out, tag_pt_obj* request) override {
        if (!out) return false;
        auto* reply = new Rs;
        const bool ok = Decode(data, len, reply, request);
        *out = reply;  // the caller receives the reference
        return ok;
    }

    bool DecodeInto(const uint8_t* data, uint32_t len, tag_pt_obj* record, tag_pt_obj* request) override {
        if (!record) return false;
        record->AddRef();
        const bool ok = Decode(data, len, static_cast<Rs*>(record), request);
        record->Release();
        return ok;
    }

protected:
    // Writes the fields of the held request (`Request()`); clears the verdict on a failure.
    virtual void EncodeBody(CBIPack& pack) = 0;
    // Reads the fields into the held reply (`Reply()`); clears the verdict on a failure.
    virtual void DecodeBody(CBIPack& reader, tag_pt_obj* request) = 0;

    Rq* Request() const { return m_pRequest; }
    Rs* Reply() const { return m_pReply; }
    void Fail() { m_bVerdict = 0; }

private:
    void SetFlags() { m_bFlag1 = m_bFlag2 = m_bFlag3 = m_bVerdict = 1; }

    bool Decode(const uint8_t* data, uint32_t len, Rs* reply, tag_pt_obj* request) {
        SetFlags();
        m_pReply = reply;
        CBIPack reader(data, data ? len : 0, 1);
        DecodeBody(reader, request);
        m_pReply = nullptr;
        return m_bVerdict != 0;
    }

    uint8_t m_bFlag1 = 0, m_bFlag2 = 0, m_bFlag3 = 0, m_bVerdict = 0;
    Rq* m_pRequest = nullptr;
    Rs* m_pReply = nullptr;
};

// The codec of a protobuf request: it never encodes (the body is ready in the request) and keeps
// the reply bytes in the one reply record it holds.
class CProtoBufCodec : public CBICmdCodec {
public:
    CProtoBufCodec() : m_pReply(new tag_pt_cs_rs, false) {}
    bool EncodeRequest(tag_pt_obj*, CBIBuffer&) override { return false; }
    bool DecodeReply(const uint8_t* data, uint32_t len, tag_pt_obj**, tag_pt_obj*) override {
        m_pReply->bufBody.Assign(data, len);
        return true;
    }
    bool DecodeInto(const uint8_t* data, uint32_t len, tag_pt_obj*, tag_pt_obj*) override {
        m_pReply->bufBody.Assign(data, len);
        return true;
    }
    bool DecodeReplyBuf(CBIBuffer& body, tag_pt_obj** out, tag_pt_obj*) override {
        m_pReply->bufBody = body;
        if (!out) return false;
        m_pReply->AddRef();
        *out = m_pReply.get();
        return true;
    }

private:
    CRefPtr<tag_pt_cs_rs> m_pReply;
};
