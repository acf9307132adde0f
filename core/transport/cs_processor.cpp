/*
 * Sends CS requests and pairs them with what comes back from the channel manager. The three public
 * send forms draw a sequence number, run the encode steps on one shared codec and meet in
 * Transmit, which files the request under a word made of command and sequence number. OnRecv and
 * OnTimeOut take the entry out of the table under the lock and end it after the lock is dropped,
 * so a request leaves the table before its sink hears anything. The codec carries the packet from
 * one step to the next, so the encode or decode steps of one packet must follow each other without
 * another packet between them. Two functions at the end hold the process-wide processor and swap
 * it.
 */
#include "core/transport/cs_processor.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/hub.h"
#include "core/transport/channel_mgr.h"
#include "core/transport/tcp_channel.h"
#include "platform/base/log.h"
#include "platform/base/net.h"

namespace {

constexpr const char* kTag = "smartdevice.cs_processor";

// Both protobuf send forms and the replies to pushes go out under this command, whatever `wCmd`
// the request carries, so their table words differ in the sequence number alone.
constexpr uint16_t kPBCmd = 6;
// Stop compares its season with this value only to choose an extra log line; cached requests get
// their time-out in any season.
constexpr uint8_t kSeasonKeepCache = 255;

// Reason codes of the time-out line: what ended the request.
constexpr int kRsUndecodable = 1;
// OnTimeOut logs this fixed code for anything the channel reports; the channel's own reason
// appears in a separate log line.
constexpr int kRsChannel = 2;
constexpr int kRsDropped =
    3;  // given up: its reply was dropped (seen already, another device) or its number reused
constexpr int kRsStop = 4;
// Covers both ways FireSendCacheData can fail a cached request: no key is known, or the send
// itself returned false.
constexpr int kRsNoKey = 5;

// The low half of the word is the command and the high half the sequence number: 0x00030006 splits
// into command 6 and sequence number 3.
uint16_t CmdOf(uint32_t seqWord) { return static_cast<uint16_t>(seqWord & 0xFFFF); }
uint16_t SeqOf(uint32_t seqWord) { return static_cast<uint16_t>(seqWord >> 16); }

// Null and "" both count as no text. For data that matches no request this decides between a
// service push and a raw one.
bool HasText(const char* text) { return text && *text; }

}  // namespace

// The sink may be null and is then skipped. A codec with `ownCodec` 0 is only borrowed: nothing
// here keeps it alive, so the caller must keep it until the request has ended, because the reply
// is decoded with it.
tag_stCSPacket::tag_stCSPacket(uint16_t cmd, uint16_t seq, uint8_t encrypt, uint32_t cookie,
                               CBICmdCodec* codec, CBICSSenderSink* sink, uint8_t ownCodec,
                               tag_pt_cs_rq* request)
    : wCmd(cmd),
      wSeq(seq),
      bEncrypt(encrypt),
      dwCookie(cookie),
      pCodec(codec),
      pSink(sink),
      bOwnCodec(ownCodec),
      pRequest(request) {
    if (pSink) pSink->AddRef();
    if (pRequest) pRequest->AddRef();
}

// Either Release may drop a last reference and run a destructor elsewhere. The methods below
// therefore move entries out of the table or cache under the lock and let them die after it.
tag_stCSPacket::~tag_stCSPacket() {
    if (pSink) pSink->Release();
    if (pRequest) pRequest->Release();
    if (bOwnCodec) delete pCodec;
}

CBICSProcessor::CBICSProcessor(uint8_t bUseTCP)
    : m_pCodec(std::make_unique<CBICSCodec>(bUseTCP)), m_bUseTCP(bUseTCP) {
    CBIChannelMgr* mgr = GetChannelMgr();
    // Only a channel with framing off is shared. One installed with framing on is replaced by the
    // branch below, and the processor that used it then gets null from LiveChannel.
    if (mgr->GetChannel() && !mgr->IsSSO()) {
        m_pChannel = mgr->GetChannel();
    } else if (m_bUseTCP) {
        m_pChannel = new CBITCPChannelEx;
        mgr->SetChannel(m_pChannel, 1);
    } else {
        // `m_pChannel` stays null on this path, so LiveChannel returns null and the steps that
        // depend on it, such as Connect and RemoveSend, are skipped.
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "*******CBICSProcessor do not support udp channel*********");
    }
    mgr->SetSink(this);
}

CBICSProcessor::~CBICSProcessor() { DetachCalls(); }

void CBICSProcessor::SetServerAddr(const bi_str_utf8& ip, uint16_t port) {
    // Off "Main" the call goes through SyncOnMain to the same method, which passes this test on
    // its second run. The address, port and key flag have no lock of their own and rely on this.
    if (!IsOnMainTask())
        return core::SyncOnMain<&CBICSProcessor::SetServerAddr>("SetServerAddr", this, ip, port);
    // The buffer has 51 bytes, so at most 50 characters are kept and longer text is cut. Start
    // takes an empty string here, or port 0, as no address.
    std::snprintf(m_szServerIP, sizeof m_szServerIP, "%s", ip.c_str());
    m_wServerPort = port;
}

void CBICSProcessor::SetSessionKey(uint64_t din, uint16_t version, uint32_t word, const CBIBuffer& key) {
    if (!IsOnMainTask()) {
        return core::SyncOnMain<&CBICSProcessor::SetSessionKey>("SetSessionKey", this, din, version, word,
                                                                key);
    }
    // An empty key turns the flag off again. Setting a key does not send the cached requests; they
    // wait until FireSendCacheData is called.
    m_bHasSessionKey = key.IsEmpty() ? 0 : 1;
    m_bufSessionKey = key;
    m_pCodec->SetSessionInfo(din, version, word, key);
}

void CBICSProcessor::SetLoginSig(const CBIBuffer& sig0, const CBIBuffer& sig1, const CBIBuffer& sig2,
                                 const CBIBuffer& sig3, const CBIBuffer& sig4) {
    if (!IsOnMainTask()) {
        return core::SyncOnMain<&CBICSProcessor::SetLoginSig>("SetLoginSig", this, sig0, sig1, sig2, sig3,
                                                              sig4);
    }
    m_pCodec->SetLoginSig(sig0, sig1, sig2, sig3, sig4);
}

void CBICSProcessor::SetSSOKeys(const CBIBuffer& key0, const CBIBuffer& key1, const CBIBuffer& key2) {
    if (!IsOnMainTask())
        return core::SyncOnMain<&CBICSProcessor::SetSSOKeys>("SetSSOKeys", this, key0, key1, key2);
    m_pCodec->SetSSOKeys(key0, key1, key2);
}

// True means that the start was accepted, not that a connection exists: the outcome arrives later
// in OnConnect. With framing off nothing is connected here and no address is needed.
bool CBICSProcessor::Start() {
    if (!IsOnMainTask()) return core::SyncOnMain<&CBICSProcessor::Start>("Start", this);
    if (!GetChannelMgr()->IsSSO()) {
        m_bRunning = 1;
        return true;
    }
    if (m_szServerIP[0] == '\0' || m_wServerPort == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "CBICSProcessor::Start no server address [%s:%u]", m_szServerIP,
                 m_wServerPort);
        return false;
    }
    // Set before Connect, so that a failure reported from inside that call, which clears the flag
    // in OnConnect, is not overwritten afterwards.
    m_bRunning = 1;
    if (CBIIChannelEx* channel = LiveChannel()) channel->Connect(vxnet_strtoip(m_szServerIP), m_wServerPort);
    return true;
}

void CBICSProcessor::Stop(uint8_t season) {
    if (!IsOnMainTask()) return core::SyncOnMain<&CBICSProcessor::Stop>("Stop", this, season);
    m_cSeason = season;
    m_bRunning = 0;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "Stop cSeason[%d]", season);
    // The table is swapped into a local so that the sinks run without the lock, which is not
    // recursive. A sink that sends again from its OnTimeOut puts the new request into the emptied
    // member, not into the map being walked.
    std::map<uint32_t, Entry> table;
    {
        std::lock_guard lock(m_lock);
        table.swap(m_mapCsPackage);
    }
    // The channel must not keep (and later answer or time out) what this session no longer waits for.
    CBIIChannelEx* channel = LiveChannel();
    for (auto& [seqWord, entry] : table) {
        if (channel) channel->RemoveSend(entry->dwCookie);
        ReportTimeOut(*entry, kRsStop);
    }
    // Cleared before the cached requests are reported: an enciphered request that a sink sends
    // from that loop, without a key of its own, is queued in the emptied cache and waits for the
    // next key.
    m_bHasSessionKey = 0;
    std::list<Entry> cache;
    {
        std::lock_guard lock(m_lock);
        cache.swap(m_lstSendCache);
    }
    for (auto& entry : cache) {
        // Every request ends in one outcome, so cached ones hear it even when the season keeps quiet.
        if (season == kSeasonKeepCache) {
            vxsyslog(VXLOG_INFO, kTag, __LINE__, "Stop cSeason[%d] drops cached wCmd[0x%x]", season,
                     entry->wCmd);
        }
        ReportTimeOut(*entry, kRsStop);
    }
}

void CBICSProcessor::FireSendCacheData(uint8_t flag) {
    if (!IsOnMainTask())
        return core::SyncOnMain<&CBICSProcessor::FireSendCacheData>("FireSendCacheData", this, flag);
    // Zero leaves the flag as it is rather than clearing it, so a key given through SetSessionKey
    // still lets the cache go out with `flag` 0.
    if (flag) m_bHasSessionKey = 1;
    // Taken out first because SendData locks the same mutex and may itself append to the cache.
    std::list<Entry> cache;
    {
        std::lock_guard lock(m_lock);
        cache.swap(m_lstSendCache);
    }
    for (auto& entry : cache) {
        // Tested again for each entry, since a sink called from this loop can stop the processor
        // and so clear the flag.
        if (m_bHasSessionKey) {
            vxsyslog(VXLOG_INFO, kTag, __LINE__, "FireSendCacheData SendData [0x%x:0x%x]", entry->wCmd,
                     entry->wSeq);
            // The resend builds a new entry with its own references and a fresh sequence number,
            // so the cached one can be destroyed after it. A false result has not been told to the
            // sink, which is why the time-out below is still owed.
            if (SendData(entry->pRequest, entry->pCodec, entry->pSink)) continue;
        }
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "FireSendCacheData TimeOut [0x%x:0x%x]", entry->wCmd,
                 entry->wSeq);
        ReportTimeOut(*entry, kRsNoKey);
    }
}

bool CBICSProcessor::NeedsSessionKey(const tag_pt_cs_rq& request) const {
    // A request with its own `bufKey` does not wait for the session key, and a plain one never
    // does. For example, `bEncrypt` 1 with an empty `bufKey` waits only while the flag is 0.
    return request.bEncrypt && request.bufKey.IsEmpty() && !m_bHasSessionKey;
}

// True means handed to the channel manager or queued for the key. False from a check or an encode
// step comes before the request enters the table, so the sink is not called for it and the caller
// must deal with the failure itself.
bool CBICSProcessor::SendData(tag_pt_cs_rq* request, CBICmdCodec* codec, CBICSSenderSink* sink) {
    if (!IsOnMainTask())
        return core::SyncOnMain<&CBICSProcessor::SendData>("SendData", this, request, codec, sink);
    if (!request || !codec) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "err CBICSProcessor::SendData !pCmdData || !pCmdCodec");
        return false;
    }
    // The entry stores the resolved sink because CancelBySink resolves its argument in the same
    // way and then compares the two pointers.
    if (sink) sink = sink->GetRealSink();
    if (NeedsSessionKey(*request)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "SessionKey Is NULL,Tmp Cache the SendData wCmd[0x%x]",
                 request->wCmd);
        std::lock_guard lock(m_lock);
        // No sequence number is drawn yet and there is no cookie, so both are 0. The codec stays
        // the caller's and must live until the cache is sent or dropped.
        m_lstSendCache.push_back(
            std::make_unique<tag_stCSPacket>(request->wCmd, 0, 1, 0, codec, sink, 0, request));
        return true;
    }
    const uint16_t wSeq = m_seqMgr.GetNextSendSeq(request->wCmd);
    CBIBuffer packet;
    // EncodeBody runs while the arguments are evaluated, so PackRequest starts with its verdict
    // and finds the body already inside the codec.
    if (!PackRequest(m_pCodec->EncodeBody(request->bEncrypt != 0, request, codec), &CBICSCodec::EncodePacket,
                     request->strServiceCmd, request->wCmd, wSeq, packet)) {
        return false;
    }
    return Transmit(request, request->wCmd, wSeq, packet, codec, sink, 0).bSent;
}

bool CBICSProcessor::SendDataWithPB(tag_pt_cs_rq* request, const bi_str_utf8& serviceCmd,
                                    const CBIBuffer& body, CBICSSenderSink* sink) {
    if (!IsOnMainTask()) {
        return core::SyncOnMain<kCBICSProcessorSendReadyPB>("SendDataWithPB", this, request, serviceCmd, body,
                                                            sink);
    }
    if (!request) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "err CBICSProcessor::SendDataWithPB !pCmdData || !pCmdCodec");
        return false;
    }
    // These values are written into the caller's request and remain there after the call, even
    // when an empty service command makes it fail. With `bEncrypt` 0 no session key check is
    // needed, so this form never waits in the cache.
    request->strServiceCmd = serviceCmd;
    request->bEncrypt = 0;
    request->cTryCount = 1;
    request->bufPBBody = body;
    // Deleted by the early returns below, or released to Transmit, which keeps it with the entry
    // to decode the reply.
    auto codec = std::make_unique<CProtoBufCodec>();
    if (sink) sink = sink->GetRealSink();
    if (serviceCmd.empty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "err CBICSProcessor::SendData No ServiceCmd");
        return false;
    }
    const uint16_t wSeq = m_seqMgr.GetNextSendSeq(kPBCmd);
    CBIBuffer packet;
    if (!PackRequest(m_pCodec->EncodePBBody(false, request), &CBICSCodec::EncodePBPacket, serviceCmd, kPBCmd,
                     wSeq, packet)) {
        return false;
    }
    return Transmit(request, kPBCmd, wSeq, packet, codec.release(), sink, 1).bSent;
}

bool CBICSProcessor::SendDataWithPB(tag_pt_cs_rq* request, CBICmdCodec* codec, CBICSSenderSink* sink) {
    if (!IsOnMainTask()) {
        return core::SyncOnMain<kCBICSProcessorSendCodecPB>("SendDataWithPB", this, request, codec, sink);
    }
    // Takes ownership before the first check, so the codec is deleted on each early return, also
    // when only the request is null.
    std::unique_ptr<CBICmdCodec> owned(codec);
    if (!request || !codec) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "err CBICSProcessor::SendDataWithPB !pCmdData || !pCmdCodec");
        return false;
    }
    if (sink) sink = sink->GetRealSink();
    // This form does not queue as SendData does: it returns false, the codec is deleted, and the
    // caller has to send again with a new codec once the key is known.
    if (NeedsSessionKey(*request)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "SessionKey Is NULL,Tmp Cache the SendDataWithPB wCmd[0x%x]",
                 kPBCmd);
        return false;
    }
    if (request->strServiceCmd.empty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "err CBICSProcessor::SendData No ServiceCmd");
        return false;
    }
    const uint16_t wSeq = m_seqMgr.GetNextSendSeq(kPBCmd);
    // Written before the body step, because that step is given the request and can then see its
    // number.
    request->wSeq = wSeq;
    CBIBuffer packet;
    if (!PackRequest(m_pCodec->EncodeCodecBody(request, codec), &CBICSCodec::EncodePBPacket,
                     request->strServiceCmd, kPBCmd, wSeq, packet)) {
        return false;
    }
    const SendResult result = Transmit(request, kPBCmd, wSeq, packet, owned.release(), sink, 1);
    // The request is read again after the send, so the caller must hold its own reference. The
    // entry's reference may already be gone if the reply came inside the send, and there is no
    // entry when no reply is expected.
    const char* srvCmd = request->strServiceCmd.c_str();
    vxsyslog(VXLOG_INFO, kTag, __LINE__,
             "CBICSProcessor::SendDataWithPB send data hr=[%d] bReplyPk[%d] cookie[%u] seq[%u] srvCMD[%s]",
             result.bSent, !request->bNoReply, result.dwCookie, wSeq, srvCmd);
    // Not entered covers three cases: the request expects no reply, the send was refused, or the
    // request had already ended when the send returned.
    if (result.bEntered) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__,
                 "CBICSProcessor::SendDataWithPB m_mapCsPackage add cookie[%u] seq[%u] srvCMD[%s]",
                 result.dwCookie, wSeq, srvCmd);
    } else {
        vxsyslog(VXLOG_INFO, kTag, __LINE__,
                 "##after send data do not cache it??? hr=[%d] bReplyPk[%d] cookie[%u] seq[%u]##",
                 result.bSent, !request->bNoReply, result.dwCookie, wSeq);
    }
    return result.bSent;
}

// The steps pass their data along inside `m_pCodec`: each takes only the command and numbers, and
// GetPacketBuffer copies out the finished packet at the end. The order is body, packet, SSO
// framing, and the first failure stops it with `packet` not to be used.
bool CBICSProcessor::PackRequest(bool bodyEncoded, bool (CBICSCodec::*encodePacket)(uint16_t, uint16_t),
                                 const bi_str_utf8& serviceCmd, uint16_t wCmd, uint16_t wSeq,
                                 CBIBuffer& packet) {
    if (!bodyEncoded) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "err CBICSProcessor::SendData EncodeBody");
        return false;
    }
    // The caller picks EncodePacket for a CS packet or EncodePBPacket for a protobuf one. The
    // get() is needed because std::unique_ptr has no ->* operator.
    if (!(m_pCodec.get()->*encodePacket)(wCmd, wSeq)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "err CBICSProcessor::SendData EncodePacket");
        return false;
    }
    if (!m_pCodec->EncodeSSOPacket(serviceCmd, wCmd, wSeq) || !m_pCodec->GetPacketBuffer(packet)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "err CBICSProcessor::SendData EncodeSSOPacket");
        return false;
    }
    return true;
}

CBICSProcessor::SendResult CBICSProcessor::Transmit(tag_pt_cs_rq* request, uint16_t wCmd, uint16_t wSeq,
                                                    const CBIBuffer& packet, CBICmdCodec* codec,
                                                    CBICSSenderSink* sink, uint8_t ownCodec) {
    // Holds an owned codec until an entry takes it over. For a request without a reply no entry is
    // made, so the codec is deleted on return.
    std::unique_ptr<CBICmdCodec> owned(ownCodec ? codec : nullptr);
    const uint32_t seqWord = CsSeqWord(wCmd, wSeq);
    // Serves as an address to compare after the send and is not read through then, since the entry
    // may have been deleted meanwhile.
    tag_stCSPacket* entered = nullptr;
    if (!request->bNoReply) {
        Entry entry = std::make_unique<tag_stCSPacket>(wCmd, wSeq, request->bEncrypt, 0, codec, sink,
                                                       ownCodec, request);
        owned.release();  // the entry deletes it
        entered = entry.get();
        {
            std::lock_guard lock(m_lock);
            // For a free word the index creates an empty slot, and the swap leaves `entry` null.
            // For a word in use the new request takes the slot and `entry` comes back holding the
            // old one, which is ended below without the lock.
            std::swap(m_mapCsPackage[seqWord], entry);
        }
        // The sequence numbers went all the way round while a request still waited: it is over.
        if (entry) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "seq[%u] of cmd[0x%x] reused while cookie[%u] waited",
                     wSeq, wCmd, entry->dwCookie);
            if (CBIIChannelEx* channel = LiveChannel()) channel->RemoveSend(entry->dwCookie);
            ReportTimeOut(*entry, kRsDropped);
        }
    }
    SendResult result;
    // Called without the lock, because the channel may answer from inside this call and OnRecv
    // needs the lock to find the entry.
    result.bSent = GetChannelMgr()->SendData(request->strServiceCmd, packet.GetBuffer(),
                                             static_cast<uint32_t>(packet.GetSize()), &result.dwCookie, wCmd,
                                             wSeq, request->cTryCount, request->dwTimeout);
    if (!entered) return result;
    // The entry may be gone already: a channel that answers inside its send has ended it.
    Entry refused;
    {
        std::lock_guard lock(m_lock);
        auto it = m_mapCsPackage.find(seqWord);
        // Finding the word is not enough: the slot could by now hold a different request, whose
        // cookie must not be overwritten.
        const bool stillThere = it != m_mapCsPackage.end() && it->second.get() == entered;
        if (stillThere && result.bSent) {
            // The cookie is known only once the send has returned, and the entry carried 0 until
            // now. OnTimeOut finds entries by it, and RemoveSend needs it.
            it->second->dwCookie = result.dwCookie;
            result.bEntered = true;
        } else if (stillThere) {
            refused = std::move(it->second);
            m_mapCsPackage.erase(it);
        }
    }
    return result;  // a refused entry is destroyed here, after the lock; its sink hears nothing
}

void CBICSProcessor::CancelBySink(CBICSSenderSink* sink) {
    if (!IsOnMainTask()) return core::SyncOnMain<&CBICSProcessor::CancelBySink>("CancelBySink", this, sink);
    // Requests sent without a sink cannot be reached this way; CancelByRequest finds them.
    if (!sink) return;
    CBICSSenderSink* real = sink->GetRealSink();  // what the table keeps
    CancelWhere([real](const tag_stCSPacket& e) { return e.pSink == real; });
}

void CBICSProcessor::CancelByRequest(tag_pt_cs_rq* request) {
    if (!IsOnMainTask())
        return core::SyncOnMain<&CBICSProcessor::CancelByRequest>("CancelByRequest", this, request);
    if (!request) return;
    CancelWhere([request](const tag_stCSPacket& e) { return e.pRequest == request; });
}

void CBICSProcessor::CancelWhere(const std::function<bool(const tag_stCSPacket&)>& match) {
    std::vector<Entry> removed;  // destroyed after the lock, as they release their sinks
    // Marks where the table's entries end in `removed`. With two from the table and one from the
    // cache, `removed` has three and `sent` is 2, so RemoveSend runs for the first two; the cached
    // one never reached the channel.
    size_t sent = 0;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_mapCsPackage.begin(); it != m_mapCsPackage.end();) {
            // The predicate runs under the lock, so it must only compare fields and not call back
            // into the processor.
            if (match(*it->second)) {
                removed.push_back(std::move(it->second));
                it = m_mapCsPackage.erase(it);
            } else {
                ++it;
            }
        }
        sent = removed.size();
        // A cached request of a cancelled owner must not reach it later either.
        for (auto it = m_lstSendCache.begin(); it != m_lstSendCache.end();) {
            if (match(**it)) {
                removed.push_back(std::move(*it));
                it = m_lstSendCache.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (CBIIChannelEx* channel = LiveChannel()) {
        for (size_t i = 0; i < sent; ++i) channel->RemoveSend(removed[i]->dwCookie);
    }
}

// Searches the table only, so a request still waiting in the cache counts as not pending. Protobuf
// requests are filed under command 6 and must be asked for with that `wCmd`, not with the one in
// the request.
bool CBICSProcessor::IsRequestPending(uint16_t wCmd, uint64_t din, const tag_st_cs_pattern* pattern) {
    if (!IsOnMainTask()) {
        return core::SyncOnMain<&CBICSProcessor::IsRequestPending>("IsRequestPending", this, wCmd, din,
                                                                   pattern);
    }
    // All bits set in `din` matches a request of any device.
    constexpr uint64_t kAnyDevice = ~0ULL;
    // Held during the whole search, including EncodeRequest below, so a codec must not call a
    // method of this processor that takes the lock.
    std::lock_guard lock(m_lock);
    for (const auto& [seqWord, entry] : m_mapCsPackage) {
        const tag_pt_cs_rq& request = *entry->pRequest;
        if (entry->wCmd != wCmd || (din != kAnyDevice && din != request.ddwDin)) continue;
        if (!pattern) return true;
        // A copy, so that encoding for the comparison does not write into the request's own body.
        CBIBuffer body = request.bufPBBody;
        if (body.IsEmpty() && !entry->bOwnCodec) entry->pCodec->EncodeRequest(entry->pRequest, body);
        const size_t offset = pattern->dwOffset;
        const size_t len = pattern->bufBytes.GetSize();
        // The offset is tested first so that the subtraction cannot wrap. With a body of 10 bytes,
        // offset 8 and length 4 fail because 4 is more than the 2 left; offset 12 fails before 10
        // - 12 is computed.
        if (offset <= body.GetSize() && len <= body.GetSize() - offset &&
            std::equal(pattern->bufBytes.begin(), pattern->bufBytes.end(), body.begin() + offset)) {
            return true;
        }
    }
    return false;
}

// Only the address of `m_pChannel` is compared, so a channel that was deleted is not read through.
CBIIChannelEx* CBICSProcessor::LiveChannel() const {
    // A newer processor may have replaced (and deleted) the channel this one was made with.
    return m_pChannel && GetChannelMgr()->GetChannel() == m_pChannel ? m_pChannel : nullptr;
}

void CBICSProcessor::OnConnect(bool connected) {
    CheckOnMainTask("CBICSProcessor::OnConnect");
    if (connected) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "CBICSProcessor::OnConnect Success [%s:%d]", m_szServerIP,
                 m_wServerPort);
        return;
    }
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "CBICSProcessor::OnConnect fail [%s:%d]", m_szServerIP,
             m_wServerPort);
    // Only the flag is cleared here. Requests in the table stay until a reply, a time-out, a
    // cancel or Stop ends them; OnClose leaves them in the same way.
    m_bRunning = 0;
    if (CBIIChannelEx* channel = LiveChannel()) channel->Close(0);
}

void CBICSProcessor::OnClose() {
    CheckOnMainTask("CBICSProcessor::OnClose");
    m_bRunning = 0;
    // Loaded once into a local, since another thread may change the sink between the test and the
    // call.
    if (CBICSNetBrokenSink* sink = m_pNetBrokenSink.load()) sink->OnNetBroken();
}

bool CBICSProcessor::OnRecv(uint32_t seqWord, const char* serviceCmd, const uint8_t* body, uint32_t len) {
    CheckOnMainTask("CBICSProcessor::OnRecv");
    // A null body or one of 0, 1 or 2 bytes is not decoded. If its word matches no entry, it is
    // only logged.
    if (!body || len < 3) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "CBICSProcessor::OnRecv ignores a body of %u bytes seq[%u]",
                 body ? len : 0, seqWord);
        // The host sends nothing more for that request: it ends here rather than waiting for Stop.
        Entry entry;
        {
            std::lock_guard lock(m_lock);
            auto it = m_mapCsPackage.find(seqWord);
            if (it != m_mapCsPackage.end()) {
                entry = std::move(it->second);
                m_mapCsPackage.erase(it);
            }
        }
        if (entry) {
            if (CBIIChannelEx* channel = LiveChannel()) channel->RemoveSend(entry->dwCookie);
            ReportTimeOut(*entry, kRsUndecodable);
        }
        return false;
    }
    return OnRecvDataInternal(seqWord, serviceCmd, body, len);
}

bool CBICSProcessor::OnRecvDataInternal(uint32_t seqWord, const char* serviceCmd, const uint8_t* body,
                                        uint32_t len) {
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__,
             "CBICSProcessor::OnRecvDataInternal seq[%u] { wCmd[0x%x]; wSeq[0x%x]}", seqWord, CmdOf(seqWord),
             SeqOf(seqWord));
    // Once moved here the entry belongs to this call alone. A second answer with the same word, or
    // a late time-out for its cookie, no longer finds it, which keeps each request to one outcome.
    Entry entry;
    {
        std::lock_guard lock(m_lock);
        auto it = m_mapCsPackage.find(seqWord);
        if (it != m_mapCsPackage.end()) {
            entry = std::move(it->second);
            m_mapCsPackage.erase(it);
            vxsyslog(
                VXLOG_DETAIL, kTag, __LINE__,
                "CBICSProcessor::OnRecvDataInternal m_mapCsPackage.erase(iter) cookie[%u] XXseq[%u] seq[%u]",
                entry->dwCookie, entry->wSeq, seqWord);
        }
    }
    if (entry) return RecvReply(*entry, seqWord, body, len);
    // Without a matching request, a service command makes the body a protobuf push; with null or
    // "" the bytes go undecoded to the receiver.
    return HasText(serviceCmd) ? RecvUnmatched(seqWord, serviceCmd, body, len) : RecvRaw(body, len);
}

// False means that the reply could not be decoded or was flagged by `bErrorUin`. A repeated reply
// returns true, as it was understood, although its sink hears a time-out.
bool CBICSProcessor::RecvReply(tag_stCSPacket& entry, uint32_t seqWord, const uint8_t* body, uint32_t len) {
    // The reply came: whatever becomes of it, the channel need not send the request again.
    if (CBIIChannelEx* channel = LiveChannel()) channel->RemoveSend(entry.dwCookie);
    // A protobuf reply is checked for repeats by the word the channel gave and without exception.
    // A CS packet replaces it with the command and number decoded from the packet itself, and
    // IsNeedCheckSeq can exempt its command.
    uint32_t seenWord = seqWord;
    bool checkSeen = true;
    // The flag doubles as the mark of a protobuf request: both protobuf forms pass 1 to Transmit
    // and SendData passes 0.
    if (entry.bOwnCodec) {
        if (!m_pCodec->DecodePBPacket(body, static_cast<int32_t>(len))) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DecodePBPacket Fail");
            ReportTimeOut(entry, kRsUndecodable);
            return false;
        }
    } else {
        uint16_t wCmd = 0, wSeq = 0;
        bool bErrorUin = false;
        if (!m_pCodec->DecodePacket(body, len, &wCmd, &wSeq, &bErrorUin)) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DecodePacket Fail");
            ReportTimeOut(entry, kRsUndecodable);
            return false;
        }
        if (bErrorUin) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "bErrorUin = true");
            ReportTimeOut(entry, kRsDropped);
            return false;
        }
        seenWord = CsSeqWord(wCmd, wSeq);
        checkSeen = IsNeedCheckSeq(wCmd);
    }
    if (checkSeen && m_seqMgr.IsRecved(seenWord)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, ">>>>>>Already Recv cmd[0x%x],seq[0x%x] <<<<<<",
                 CmdOf(seenWord), SeqOf(seenWord));
        // The entry has already left the table, so it must be ended here; nothing else would find
        // it again.
        ReportTimeOut(entry, kRsDropped);
        return true;
    }
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "Recv Server Echo:0x%x 0x%x", entry.wCmd, entry.wSeq);
    if (entry.pSink && entry.pSink->IsValid()) {
        RecvSendEcho(entry);
    } else {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "Object invalid：0x%x 0x%x!", entry.wCmd, entry.wSeq);
    }
    return true;
}

// The packet is decoded first because OnServerPush continues from what this step leaves in the
// codec. A repeated push is dropped with true.
bool CBICSProcessor::RecvUnmatched(uint32_t seqWord, const char* serviceCmd, const uint8_t* body,
                                   uint32_t len) {
    if (!m_pCodec->DecodePBPacket(body, static_cast<int32_t>(len))) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DecodePBPacket Fail");
        return false;
    }
    if (m_seqMgr.IsRecved(seqWord)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, ">>>>>>Already Recv cmd[0x%x],seq[0x%x] <<<<<<",
                 CmdOf(seqWord), SeqOf(seqWord));
        return true;
    }
    return OnServerPush(serviceCmd);
}

bool CBICSProcessor::RecvRaw(const uint8_t* body, uint32_t len) {
    CBICSReceiver* receiver = m_pReceiver.load();
    if (!receiver) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "raw.s2c of %u bytes without a receiver", len);
        return false;
    }
    CRefPtr<tag_pt_cs_svrpush> push(new tag_pt_cs_svrpush, false);
    push->bufPushBody.Assign(body, len);
    receiver->OnRecv("raw.s2c", push.get(), nullptr, nullptr);
    return true;
}

// Relies on RecvReply having just decoded the packet into `m_pCodec` and checked that the sink is
// there and valid. The sink gets OnReply, or OnTimeOut if the body cannot be decoded.
void CBICSProcessor::RecvSendEcho(tag_stCSPacket& entry) {
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "CBICSProcessor::RecvSendEcho onreply seq[%u]", entry.wSeq);
    tag_pt_obj* out = nullptr;
    if (!m_pCodec->DecodeBody(entry.bEncrypt != 0, entry.pCodec, entry.pRequest, &out)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DecodeBody Fail");
        ReportTimeOut(entry, kRsUndecodable);
        return;
    }
    CRefPtr<tag_pt_obj> reply(out, false);
    // Only a tag_pt_cs_rs has these fields, so any other reply object is passed on unchanged. The
    // numbers are those the request was sent with.
    if (auto* rs = dynamic_cast<tag_pt_cs_rs*>(reply.get())) {
        rs->wCmd = entry.wCmd;
        rs->wSeq = entry.wSeq;
    }
    entry.pSink->OnReply(reply.get(), entry.pRequest);
}

bool CBICSProcessor::OnServerPush(const char* serviceCmd) {
    tag_pt_obj* out = nullptr;
    if (!m_pCodec->DecodeBody(false, nullptr, nullptr, &out)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Recv Server Push Data,DecodeBody Fail");
        return false;
    }
    // Without a codec the body always comes back as a push record.
    CRefPtr<tag_pt_cs_svrpush> push(static_cast<tag_pt_cs_svrpush*>(out), false);
    CBICSReceiver* receiver = m_pReceiver.load();
    if (!receiver) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "Recv Server Push Data cmd[%s] without a receiver",
                 serviceCmd);
        return false;
    }
    push->wCmd = kPBCmd;
    push->wSeq = 0;
    push->cFlag = 1;
    // The receiver may fill both to answer the push. With only one of them set nothing is sent,
    // and a failed answer does not change the true returned for the push.
    tag_pt_cs_rq* replyRequest = nullptr;
    CBICmdCodec* replyCodec = nullptr;
    receiver->OnRecv(serviceCmd, push.get(), &replyRequest, &replyCodec);
    CRefPtr<tag_pt_cs_rq> reply(replyRequest, false);
    if (reply && replyCodec) SendPushReply(serviceCmd, reply.get(), replyCodec);
    return true;
}

// The answer gets its own sequence number and goes out unenciphered with one try. It is not
// entered in the table and its cookie is not kept, so nothing waits for a response and a failure
// is only logged.
void CBICSProcessor::SendPushReply(const char* serviceCmd, tag_pt_cs_rq* reply, CBICmdCodec* codec) {
    const uint16_t wSeq = m_seqMgr.GetNextSendSeq(kPBCmd);
    CBIBuffer packet;
    if (!m_pCodec->EncodeBody(false, reply, codec) || !m_pCodec->EncodePBPacket(kPBCmd, wSeq) ||
        !m_pCodec->EncodeSSOPacket(serviceCmd, kPBCmd, wSeq) || !m_pCodec->GetPacketBuffer(packet)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Encode Body Reply Fail Cmd[%s]", serviceCmd);
        return;
    }
    uint32_t cookie = 0;
    if (!GetChannelMgr()->SendData(serviceCmd, packet.GetBuffer(), static_cast<uint32_t>(packet.GetSize()),
                                   &cookie, kPBCmd, wSeq, 1, 0)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Send push reply Fail Cmd[%s] seq[%u]", serviceCmd, wSeq);
    }
}

// Pushes that arrive here skip the check for repeats made in RecvUnmatched; `msgSeq` is used for
// logging alone.
bool CBICSProcessor::OnRecvPushMsg(uint32_t msgSeq, const char* serviceCmd, const uint8_t* body,
                                   uint32_t len) {
    CheckOnMainTask("CBICSProcessor::OnRecvPushMsg");
    if (!m_pCodec->DecodePBPacket(body, static_cast<int32_t>(len))) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "CBICSProcessor::OnRecvPushMsg DecodePBPacket Fail, msgseq:%u",
                 msgSeq);
        return false;
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "CBICSProcessor::OnRecvPushMsg receive push msg seq:%u", msgSeq);
    // Null becomes "" because OnServerPush prints the command with %s and hands it to the
    // receiver.
    return OnServerPush(HasText(serviceCmd) ? serviceCmd : "");
}

void CBICSProcessor::OnTimeOut(uint32_t cookie, int32_t reason) {
    CheckOnMainTask("CBICSProcessor::OnTimeOut");
    Entry entry;
    {
        std::lock_guard lock(m_lock);
        // The table is ordered by sequence word, so a cookie needs a walk through it. A cookie
        // that is not found belongs to nothing still waiting, for instance a request already
        // answered or cancelled.
        auto it = std::find_if(m_mapCsPackage.begin(), m_mapCsPackage.end(),
                               [cookie](const auto& item) { return item.second->dwCookie == cookie; });
        if (it == m_mapCsPackage.end()) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "TimeOut,not find Sender dwCookie[%u]", cookie);
            return;
        }
        entry = std::move(it->second);
        m_mapCsPackage.erase(it);
        vxsyslog(VXLOG_DETAIL, kTag, __LINE__,
                 "CBICSProcessor::OnTimeOut m_mapCsPackage.erase(iter) cookie[%u] seq[%u]", cookie,
                 entry->wSeq);
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "CBICSProcessor::OnTimeOut cookie[%u] seq[%u]", cookie, entry->wSeq);
    if (entry->pSink) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "TimeOut [0x%x:0x%x] nReason[%d]", entry->wCmd, entry->wSeq,
                 reason);
    }
    ReportTimeOut(*entry, kRsChannel);
}

// The caller must have taken the entry out of the table or cache and dropped the lock, because the
// sink may send or cancel from inside OnTimeOut. Without a sink nothing is logged either.
void CBICSProcessor::ReportTimeOut(tag_stCSPacket& entry, int reasonCode) {
    if (!entry.pSink) return;
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "#############A SUPPORT CSCmd[0x%x] TIMEOUT Rs[%u]#############",
             entry.wCmd, reasonCode);
    entry.pSink->OnTimeOut(entry.pRequest);
}

namespace {
std::mutex g_processorLock;
CBICSProcessor* g_pProcessor = nullptr;
}  // namespace

CBICSProcessor* GetCSProcessor() {
    CheckOnMainTask("GetCSProcessor");
    std::lock_guard lock(g_processorLock);
    // The constructor runs under this lock, so it must not call GetCSProcessor or SetCSProcessor.
    // It also makes the new object the channel manager's sink.
    if (!g_pProcessor) g_pProcessor = new CBICSProcessor(1);
    return g_pProcessor;
}

void SetCSProcessor(CBICSProcessor* processor) {
    CheckOnMainTask("SetCSProcessor");
    CBICSProcessor* old = nullptr;
    {
        std::lock_guard lock(g_processorLock);
        // Without this return, installing the current processor again would stop and delete it.
        if (processor == g_pProcessor) return;
        old = g_pProcessor;
        g_pProcessor = processor;
    }
    if (!old) return;
    // Null is allowed: the old processor is then deleted without handing anything on, and the next
    // GetCSProcessor creates a new one.
    if (processor) {
        processor->SetReceiver(old->GetReceiver());
        processor->SetNetBrokenSink(old->GetNetBrokenSink());
    }
    // Stopped while still whole, so that its waiting requests hear their time-out. A sink that
    // calls GetCSProcessor from there already gets the new processor if one was given.
    old->Stop(1);
    // The channel manager must not report to the processor about to be deleted.
    GetChannelMgr()->SetSink(processor);
    delete old;
}
