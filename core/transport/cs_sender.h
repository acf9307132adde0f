// The interfaces around the CS processor: what senders call (`CBICSSender`), where replies and
// time-outs go (`CBICSSenderSink`), who takes server pushes (`CBICSReceiver`) and who hears that the
// connection broke (`CBICSNetBrokenSink`). Everything is called on "Main".
#pragma once

#include <cstdint>

#include "platform/base/buffer.h"

struct tag_pt_obj;
struct tag_pt_cs_rq;
struct tag_pt_cs_svrpush;
class CBICmdCodec;

class CBICSSenderSink {
public:
    virtual ~CBICSSenderSink() = default;
    // The base counts nothing: sinks are long-lived managers.
    virtual long AddRef() { return 0; }
    virtual long Release() { return 0; }
    // The object that really receives the events; the processor keeps what this returns.
    virtual CBICSSenderSink* GetRealSink() { return this; }
    virtual bool IsValid() { return true; }
    virtual void OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) = 0;
    virtual void OnTimeOut(tag_pt_cs_rq* request) = 0;
};

// A byte pattern that a pending request must carry at an offset of its body.
struct tag_st_cs_pattern {
    uint32_t dwOffset = 0;
    tag_bi_buf bufBytes;
};

class CBICSSender {
public:
    virtual ~CBICSSender() = default;
    virtual bool SendData(tag_pt_cs_rq* request, CBICmdCodec* codec, CBICSSenderSink* sink) = 0;
    virtual void CancelBySink(CBICSSenderSink* sink) = 0;
    virtual void CancelByRequest(tag_pt_cs_rq* request) = 0;
    // din all ones matches any device; a null pattern matches any body.
    virtual bool IsRequestPending(uint16_t wCmd, uint64_t din, const tag_st_cs_pattern* pattern) = 0;
};

class CBICSReceiver {
public:
    virtual ~CBICSReceiver() = default;
    // A server push. The receiver may hand back a reply request (one reference, released by the
    // processor) and its codec, which the processor sends once.
    virtual void OnRecv(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                        CBICmdCodec** replyCodec) = 0;
};

class CBICSNetBrokenSink {
public:
    virtual ~CBICSNetBrokenSink() = default;
    virtual void OnNetBroken() = 0;
};
