/*
 * Carries requests from the CS processor down to the installed channel and channel events back up
 * to the processor's sink. Setters and events first check the thread: a setter waits for its rerun
 * on "Main", an event posts itself there and returns. The sink, ticket and keys are therefore used
 * on "Main" without a lock, while the channel pointer and framing flag are atomics because any
 * thread may read them. With framing on, SendData packs the bytes with the stored ticket and key,
 * and the receive path takes command and body from the frame.
 */
#include "core/transport/channel_mgr.h"

#include <cstring>
#include <utility>

#include "core/hub.h"
#include "core/messaging/read_report.h"
#include "core/session/app_info.h"
#include "core/transport/cs_records.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.channel_mgr";

// A null command stays null, so the posted call sees what the channel passed. The copy comes from
// new[] to match the delete[] in FreeEvent.
char* CopyText(const char* text) {
    if (!text) return nullptr;
    const size_t size = std::strlen(text) + 1;
    auto* copy = new char[size];
    std::memcpy(copy, text, size);
    return copy;
}

// Non-null data of length 0 still yields a non-null array, which has to be freed like the others.
uint8_t* CopyBytes(const uint8_t* data, uint32_t len) {
    if (!data) return nullptr;
    auto* copy = new uint8_t[len];
    if (len) std::memcpy(copy, data, len);
    return copy;
}

// Either pointer may be null, since delete[] ignores null.
void FreeEvent(const char* serviceCmd, const uint8_t* data) {
    delete[] serviceCmd;
    delete[] data;
}

}  // namespace

// Until SetSSOInfo is called again, requests go out with an empty ticket and the initial key in
// the session key's place.
CBIChannelMgr::CBIChannelMgr() : m_bufInitialKey(GetSSOInitialKey()) { SetSSOInfo({}, m_bufInitialKey, {}); }

void CBIChannelMgr::SetChannel(CBIIChannelEx* channel, uint8_t bSSO) {
    // "Main" is the only thread that calls into the channel: run there, nothing is inside the old one.
    if (!IsOnMainTask() && GetMainTask()) {
        return core::SyncOnMain<&CBIChannelMgr::SetChannel>("SetChannel", this, channel, bSSO);
    }
    CBIIChannelEx* old = m_pChannel.load();
    if (channel == old) return;
    if (old) {
        // Close comes before the delete because it fails the requests still queued, which needs a
        // live channel.
        old->Close(1);
        delete old;
    }
    m_pChannel = channel;
    if (channel) {
        // Removing the channel with null skips this block, so the framing flag keeps its last
        // value.
        m_bSSO = bSSO;
        channel->SetSink(this);
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "SetChannel channel[%p] bSSO[%d]", static_cast<void*>(channel),
             m_bSSO.load());
}

void CBIChannelMgr::SetSink(CBIChannelMgrSink* sink) {
    // Before the main task exists there is no thread to wait for, so the setter runs on the
    // caller's own.
    if (!IsOnMainTask() && GetMainTask())
        return core::SyncOnMain<&CBIChannelMgr::SetSink>("SetSink", this, sink);
    m_pSink = sink;
}

void CBIChannelMgr::SetSSOInfo(CBIBuffer ticket, const CBIBuffer& key, const CBIBuffer& headExtra) {
    if (!IsOnMainTask() && GetMainTask()) {
        return core::SyncOnMain<&CBIChannelMgr::SetSSOInfo>("SetSSOInfo", this, std::move(ticket), key,
                                                            headExtra);
    }
    // On "Main" the three values change between two sends, so no request mixes an old ticket with
    // a new key. The log gets their lengths, not their contents.
    m_bufTicket = std::move(ticket);
    m_bufSSOKey = key;
    m_bufHeadExtra = headExtra;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "SetSSOInfo ticketlen[%zu] keylen[%zu] headlen[%zu]",
             m_bufTicket.GetSize(), m_bufSSOKey.GetSize(), m_bufHeadExtra.GetSize());
}

bool CBIChannelMgr::SendData(const bi_str_utf8& serviceCmd, const uint8_t* data, uint32_t len,
                             uint32_t* cookie, uint16_t wCmd, uint16_t wSeq, uint32_t tryCount,
                             uint32_t timeoutMs, uint32_t extra1, uint32_t extra2) {
    CheckOnMainTask("CBIChannelMgr::SendData");
    CBIIChannelEx* channel = m_pChannel.load();
    if (!channel || serviceCmd.empty() || !data || len == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SendData refused: channel[%p] cmd[%s] len[%u]",
                 static_cast<void*>(channel), serviceCmd.c_str(), data ? len : 0);
        return false;
    }
    // The sequence number fills the upper half and the command the lower: wCmd 0x0102 with wSeq
    // 0x0304 gives 0x03040102.
    const uint32_t seqWord = CsSeqWord(wCmd, wSeq);
    if (!m_bSSO) {
        return channel->SendData(serviceCmd.c_str(), seqWord, data, len, cookie, tryCount, timeoutMs, 1, 0);
    }
    // The frame lives until this call returns, so a channel that queues the request needs its own
    // copy of the bytes.
    CBIBuffer frame;
    if (!m_ssoFramer.PackSSORequest(m_bufTicket, m_bufSSOKey, m_bufHeadExtra, serviceCmd, seqWord, data, len,
                                    GetIndepAppInfo()->GetAppInfo(), frame)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SendData PackSSORequest fail cmd[%s] seq[%u]",
                 serviceCmd.c_str(), seqWord);
        return false;
    }
    return channel->SendData(serviceCmd.c_str(), seqWord, frame.GetBuffer(),
                             static_cast<uint32_t>(frame.GetSize()), cookie, tryCount, timeoutMs, 1, 0);
}

void CBIChannelMgr::OnConnect(int32_t result) {
    if (!IsOnMainTask()) {
        core::PostToMain<&CBIChannelMgr::OnConnect>("OnConnect", this, result);
        return;
    }
    // Result 1 alone counts as connected; any other value reaches the sink as false.
    if (m_pSink) m_pSink->OnConnect(result == 1);
}

void CBIChannelMgr::OnRecv(uint32_t seqWord, const char* serviceCmd, uint8_t* data, uint32_t len,
                           bool freeData) {
    if (!IsOnMainTask()) {
        // The channel's buffers are its own again once this returns: the posted call owns copies.
        const char* cmd = freeData ? serviceCmd : CopyText(serviceCmd);
        uint8_t* bytes = freeData ? data : CopyBytes(data, len);
        // A refused post means the second run never comes, so the buffers must be freed here.
        if (!core::PostToMain<&CBIChannelMgr::OnRecv>("OnRecv", this, seqWord, cmd, bytes, len, true)) {
            FreeEvent(cmd, bytes);
        }
        return;
    }
    // A missing sink must not return early: the release at the end still has to run.
    if (!m_pSink) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "OnRecv without sink, seq[%u] dropped", seqWord);
    } else if (m_bSSO) {
        bi_str_utf8 cmd;
        uint32_t seq = 0;
        // The frame's own sequence word and command replace the arguments. A malformed frame is
        // still delivered, with sequence 0, an empty command and an empty body.
        const CBIBuffer body = UnpackSSOResponse(data, len, m_bufSSOKey, m_bufInitialKey, &cmd, &seq);
        m_pSink->OnRecv(seq, cmd.c_str(), body.GetBuffer(), static_cast<uint32_t>(body.GetSize()));
    } else {
        m_pSink->OnRecv(seqWord, serviceCmd, data, len);
    }
    if (freeData) FreeEvent(serviceCmd, data);
}

void CBIChannelMgr::OnRecvPushMsg(uint64_t fromUin, uint64_t toUin, uint32_t msgSeq, uint64_t msgUid,
                                  uint32_t msgType, const char* serviceCmd, uint8_t* data, uint32_t len,
                                  bool freeData) {
    if (!IsOnMainTask()) {
        const char* cmd = freeData ? serviceCmd : CopyText(serviceCmd);
        uint8_t* bytes = freeData ? data : CopyBytes(data, len);
        if (!core::PostToMain<&CBIChannelMgr::OnRecvPushMsg>("OnRecvPushMsg", this, fromUin, toUin, msgSeq,
                                                             msgUid, msgType, cmd, bytes, len, true)) {
            FreeEvent(cmd, bytes);
        }
        return;
    }
    vxsyslog(
        VXLOG_INFO, kTag, __LINE__,
        "CBIChannelMgr::OnRecvPushMsg receive push msg,from uin2:%llu, to uin:%llu, msgseq:%u, uid:%llu, "
        "msgtype:0x%x, bNeedFreeMem:%d",
        static_cast<unsigned long long>(fromUin), static_cast<unsigned long long>(toUin), msgSeq,
        static_cast<unsigned long long>(msgUid), msgType, freeData ? 1 : 0);
    if (!m_pSink) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "OnRecvPushMsg without sink, msgseq[%u] dropped", msgSeq);
    } else if (m_bSSO) {
        bi_str_utf8 cmd;
        uint32_t seq = 0;
        // The frame's sequence word is unpacked but not used: the sink gets the channel's msgSeq.
        const CBIBuffer body = UnpackSSOResponse(data, len, m_bufSSOKey, m_bufInitialKey, &cmd, &seq);
        m_pSink->OnRecvPushMsg(msgSeq, cmd.c_str(), body.GetBuffer(), static_cast<uint32_t>(body.GetSize()));
    } else {
        // The key is added whatever the sink returns; a push dropped for lack of a sink adds none.
        m_pSink->OnRecvPushMsg(msgSeq, serviceCmd, data, len);
        // Without framing the server learns of the arrival only through the read report.
        GetReadReport()->AddKey({fromUin, toUin, msgSeq, msgUid, msgType, 0});
    }
    if (freeData) FreeEvent(serviceCmd, data);
}

void CBIChannelMgr::OnTimeOut(uint32_t cookie, int32_t reason) {
    if (!IsOnMainTask()) {
        core::PostToMain<&CBIChannelMgr::OnTimeOut>("OnTimeOut", this, cookie, reason);
        return;
    }
    if (m_pSink) m_pSink->OnTimeOut(cookie, reason);
}

void CBIChannelMgr::OnClose() {
    if (!IsOnMainTask()) {
        core::PostToMain<&CBIChannelMgr::OnClose>("OnClose", this);
        return;
    }
    if (m_pSink) m_pSink->OnClose();
}

CBIChannelMgr* GetChannelMgr() {
    static CBIChannelMgr* mgr = new CBIChannelMgr;
    return mgr;
}
