// The CS processor: the request/response engine of the core. It numbers, encodes and sends CS
// requests through the channel manager, keeps those that expect a reply in its request table,
// matches replies by sequence word and reports each request's one outcome (reply or time-out) to
// its sink; requests that need the session key wait in a send cache; server pushes go to the
// registered receiver. Everything runs on "Main": a call from another thread is run there as a
// synchronous call, so the caller still gets the verdict. The lock guards the table and the cache;
// it is never held while a sink or the channel is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "core/async_method.h"
#include "core/transport/channel.h"
#include "core/transport/cs_codec.h"
#include "core/transport/cs_records.h"
#include "core/transport/cs_sender.h"
#include "core/transport/cs_seq_mgr_ex.h"
#include "platform/base/async_call.h"

// One request in flight or in the send cache. Holds a reference to the request and the sink, and
// deletes the codec with itself when `bOwnCodec` is set.
struct tag_stCSPacket {
    tag_stCSPacket(uint16_t cmd, uint16_t seq, uint8_t encrypt, uint32_t cookie, CBICmdCodec* codec,
                   CBICSSenderSink* sink, uint8_t ownCodec, tag_pt_cs_rq* request);
    ~tag_stCSPacket();
    tag_stCSPacket(const tag_stCSPacket&) = delete;
    tag_stCSPacket& operator=(const tag_stCSPacket&) = delete;

    uint16_t wCmd;
    uint16_t wSeq;  // 0 while cached
    uint8_t bEncrypt;
    uint32_t dwCookie;
    CBICmdCodec* pCodec;
    CBICSSenderSink* pSink;
    uint8_t bOwnCodec;
    tag_pt_cs_rq* pRequest;
};

class CBICSProcessor : public CBIChannelMgrSink, public CBICSSender, public CAsynCall {
public:
    // Uses the channel manager's channel when it is installed with SSO framing off (the device-net
    // channel); otherwise, with `bUseTCP`, installs a new TCP channel with framing on. Becomes the
    // channel manager's sink.
    explicit CBICSProcessor(uint8_t bUseTCP);
    ~CBICSProcessor() override;

    void SetServerAddr(const bi_str_utf8& ip, uint16_t port);
    void SetSessionKey(uint64_t din, uint16_t version, uint32_t word, const CBIBuffer& key);
    void SetLoginSig(const CBIBuffer& sig0, const CBIBuffer& sig1, const CBIBuffer& sig2,
                     const CBIBuffer& sig3, const CBIBuffer& sig4);
    void SetSSOKeys(const CBIBuffer& key0, const CBIBuffer& key1, const CBIBuffer& key2);
    // With SSO framing it needs a server address and port and connects; false without them.
    bool Start();
    // Every request in the table and the cache hears OnTimeOut, and the channel is told to forget
    // the sent ones; the session key is forgotten. The sequence numbers run on (they are the
    // process's), so nothing sent later can be matched by an answer meant for these.
    void Stop(uint8_t season);
    // With `flag` the session key counts as known. Each cached request is sent while the key is
    // known, else it hears OnTimeOut.
    void FireSendCacheData(uint8_t flag);

    // CS packets. Enciphered requests sent before the session key exists are cached (true).
    bool SendData(tag_pt_cs_rq* request, CBICmdCodec* codec, CBICSSenderSink* sink) override;
    // A ready protobuf body under `serviceCmd`; sent unenciphered, once.
    bool SendDataWithPB(tag_pt_cs_rq* request, const bi_str_utf8& serviceCmd, const CBIBuffer& body,
                        CBICSSenderSink* sink);
    // A protobuf body that `codec` encodes from the request (under the request's service command);
    // the assigned sequence number is written to the request's `wSeq`. The processor owns `codec`
    // from the call on, whatever the verdict: it keeps it with the request or deletes it.
    bool SendDataWithPB(tag_pt_cs_rq* request, CBICmdCodec* codec, CBICSSenderSink* sink);
    // Forget the sink's (or the request's) requests in the table and the cache without calling any
    // sink; the channel is told to forget the ones it carries.
    void CancelBySink(CBICSSenderSink* sink) override;
    void CancelByRequest(tag_pt_cs_rq* request) override;
    // A pattern is compared with the request's body: its ready protobuf body, or what its codec
    // encodes.
    bool IsRequestPending(uint16_t wCmd, uint64_t din, const tag_st_cs_pattern* pattern) override;

    void SetNetBrokenSink(CBICSNetBrokenSink* sink) { m_pNetBrokenSink = sink; }
    CBICSNetBrokenSink* GetNetBrokenSink() const { return m_pNetBrokenSink; }
    // The receiver's OnRecv gets null reply outputs for raw pushes ("raw.s2c"), which take no reply.
    void SetReceiver(CBICSReceiver* receiver) { m_pReceiver = receiver; }
    CBICSReceiver* GetReceiver() const { return m_pReceiver; }
    bool IsRunning() const { return m_bRunning != 0; }

    // Channel manager events, on "Main".
    void OnConnect(bool connected) override;
    bool OnRecv(uint32_t seqWord, const char* serviceCmd, const uint8_t* body, uint32_t len) override;
    bool OnRecvPushMsg(uint32_t msgSeq, const char* serviceCmd, const uint8_t* body, uint32_t len) override;
    void OnTimeOut(uint32_t cookie, int32_t reason) override;
    void OnClose() override;

private:
    using Entry = std::unique_ptr<tag_stCSPacket>;

    struct SendResult {
        bool bSent = false;
        bool bEntered = false;  // kept in the table
        uint32_t dwCookie = 0;
    };

    bool NeedsSessionKey(const tag_pt_cs_rq& request) const;
    // Runs the packet and SSO steps after the body step; logs the step that failed.
    bool PackRequest(bool bodyEncoded, bool (CBICSCodec::*encodePacket)(uint16_t, uint16_t),
                     const bi_str_utf8& serviceCmd, uint16_t wCmd, uint16_t wSeq, CBIBuffer& packet);
    // Enters the request in the table (unless it expects no reply) and hands the packet to the
    // channel manager; a refused send takes the entry out again. Entered first, so a channel that
    // answers inside its send finds the request. With `ownCodec` the codec is kept with the entry
    // or deleted.
    SendResult Transmit(tag_pt_cs_rq* request, uint16_t wCmd, uint16_t wSeq, const CBIBuffer& packet,
                        CBICmdCodec* codec, CBICSSenderSink* sink, uint8_t ownCodec);
    // Removes the matching requests from the table and the cache; tells the channel of the sent ones.
    void CancelWhere(const std::function<bool(const tag_stCSPacket&)>& match);
    CBIIChannelEx* LiveChannel() const;

    bool OnRecvDataInternal(uint32_t seqWord, const char* serviceCmd, const uint8_t* body, uint32_t len);
    bool RecvReply(tag_stCSPacket& entry, uint32_t seqWord, const uint8_t* body, uint32_t len);
    bool RecvUnmatched(uint32_t seqWord, const char* serviceCmd, const uint8_t* body, uint32_t len);
    bool RecvRaw(const uint8_t* body, uint32_t len);
    void RecvSendEcho(tag_stCSPacket& entry);
    bool OnServerPush(const char* serviceCmd);
    void SendPushReply(const char* serviceCmd, tag_pt_cs_rq* reply, CBICmdCodec* codec);
    // Logs the time-out line with `reasonCode` and tells the entry's sink.
    static void ReportTimeOut(tag_stCSPacket& entry, int reasonCode);

    std::unique_ptr<CBICSCodec> m_pCodec;
    mutable std::mutex m_lock;
    std::map<uint32_t, Entry> m_mapCsPackage;
    std::list<Entry> m_lstSendCache;
    CBICSSeqMgrEx m_seqMgr;
    std::atomic<uint8_t> m_bRunning{0};
    uint8_t m_bHasSessionKey = 0;
    CBIBuffer m_bufSessionKey;
    char m_szServerIP[51] = {};
    uint16_t m_wServerPort = 0;
    std::atomic<CBICSNetBrokenSink*> m_pNetBrokenSink{nullptr};
    std::atomic<CBICSReceiver*> m_pReceiver{nullptr};
    CBIIChannelEx* m_pChannel = nullptr;
    uint8_t m_bUseTCP;
    uint8_t m_cSeason = 0;
};

// The two protobuf send forms, named for the marshalling.
inline constexpr bool (CBICSProcessor::*kCBICSProcessorSendReadyPB)(
    tag_pt_cs_rq*, const bi_str_utf8&, const CBIBuffer&, CBICSSenderSink*) = &CBICSProcessor::SendDataWithPB;
inline constexpr bool (CBICSProcessor::*kCBICSProcessorSendCodecPB)(
    tag_pt_cs_rq*, CBICmdCodec*, CBICSSenderSink*) = &CBICSProcessor::SendDataWithPB;

// The synchronous calls that bring a caller from another thread onto "Main".
using tag_ac_CBICSProcessorSetServerAddr = tag_ac_method<&CBICSProcessor::SetServerAddr>;
using tag_ac_CBICSProcessorSetSessionKey = tag_ac_method<&CBICSProcessor::SetSessionKey>;
using tag_ac_CBICSProcessorSetLoginSig = tag_ac_method<&CBICSProcessor::SetLoginSig>;
using tag_ac_CBICSProcessorSetSSOKeys = tag_ac_method<&CBICSProcessor::SetSSOKeys>;
using tag_ac_CBICSProcessorStart = tag_ac_method<&CBICSProcessor::Start>;
using tag_ac_CBICSProcessorStop = tag_ac_method<&CBICSProcessor::Stop>;
using tag_ac_CBICSProcessorFireSendCacheData = tag_ac_method<&CBICSProcessor::FireSendCacheData>;
using tag_ac_CBICSProcessorSendData = tag_ac_method<&CBICSProcessor::SendData>;
using tag_ac_CBICSProcessorSendDataWithPB = tag_ac_method<kCBICSProcessorSendReadyPB>;
using tag_ac_CBICSProcessorSendDataWithPBCodec = tag_ac_method<kCBICSProcessorSendCodecPB>;
using tag_ac_CBICSProcessorCancelBySink = tag_ac_method<&CBICSProcessor::CancelBySink>;
using tag_ac_CBICSProcessorCancelByRequest = tag_ac_method<&CBICSProcessor::CancelByRequest>;
using tag_ac_CBICSProcessorIsRequestPending = tag_ac_method<&CBICSProcessor::IsRequestPending>;

// The process-wide processor, created on first use. On "Main" only (checked): "Main" replaces and
// deletes it, so no other thread may keep it; an entry point on another thread hops onto "Main"
// first and looks the processor up there.
CBICSProcessor* GetCSProcessor();
// Installs `processor` as the process-wide one. A different current processor hands its receiver
// and net-broken sink to the new one, is stopped with reason 1 and deleted. Call on "Main".
void SetCSProcessor(CBICSProcessor* processor);
