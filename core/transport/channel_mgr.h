// The channel manager: owns the installed channel, wraps outgoing packets in SSO request frames and
// unwraps SSO reply frames when framing is on, and moves every channel event onto "Main" before it
// reaches the CS processor. One per process, never destroyed. The channel events may come from any
// thread; SendData is called on "Main"; the setters run on "Main" (a call from another thread waits
// for it there), so once SetChannel returns no call into the old channel is in flight.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/async_method.h"
#include "core/transport/channel.h"
#include "core/transport/sso_frame.h"
#include "platform/base/async_call.h"
#include "platform/base/buffer.h"

class CBIChannelMgr : public CBIIChannelExSink, public CAsynCall {
public:
    CBIChannelMgr();

    // Installs `channel` (owned): a different current one is closed with reason 1 and deleted.
    // Installing the current channel again changes nothing, not even the framing flag.
    void SetChannel(CBIIChannelEx* channel, uint8_t bSSO);
    void SetSink(CBIChannelMgrSink* sink);
    void SetSSOInfo(CBIBuffer ticket, const CBIBuffer& key, const CBIBuffer& headExtra);
    // Any thread.
    bool IsSSO() const { return m_bSSO.load() != 0; }
    CBIIChannelEx* GetChannel() const { return m_pChannel.load(); }

    // Frames the packet (when framing is on) and queues it on the channel; the two extra words are
    // not passed on. False, with a log line, without channel, command or data, or when refused.
    bool SendData(const bi_str_utf8& serviceCmd, const uint8_t* data, uint32_t len, uint32_t* cookie,
                  uint16_t wCmd, uint16_t wSeq, uint32_t tryCount, uint32_t timeoutMs, uint32_t extra1 = 0,
                  uint32_t extra2 = 0);

    // Channel events, from any thread: off "Main" they post themselves there (`OnRecv` and
    // `OnRecvPushMsg` with copies the posted call frees, so the caller may reuse its buffers).
    void OnConnect(int32_t result) override;
    void OnRecv(uint32_t seqWord, const char* serviceCmd, uint8_t* data, uint32_t len,
                bool freeData) override;
    void OnRecvPushMsg(uint64_t fromUin, uint64_t toUin, uint32_t msgSeq, uint64_t msgUid, uint32_t msgType,
                       const char* serviceCmd, uint8_t* data, uint32_t len, bool freeData) override;
    void OnTimeOut(uint32_t cookie, int32_t reason) override;
    void OnClose() override;

private:
    std::atomic<CBIIChannelEx*> m_pChannel{nullptr};  // written on "Main" only
    CBIChannelMgrSink* m_pSink = nullptr;
    std::atomic<uint8_t> m_bSSO{1};
    CBIBuffer m_bufTicket;
    CBIBuffer m_bufSSOKey;
    CBIBuffer m_bufHeadExtra;
    const CBIBuffer m_bufInitialKey;  // also the fixed key of replies of key type 2
    CSSOFramer m_ssoFramer;
};

CBIChannelMgr* GetChannelMgr();

using tag_ac_CBIChannelMgrSetChannel = tag_ac_method<&CBIChannelMgr::SetChannel>;
using tag_ac_CBIChannelMgrSetSink = tag_ac_method<&CBIChannelMgr::SetSink>;
using tag_ac_CBIChannelMgrSetSSOInfo = tag_ac_method<&CBIChannelMgr::SetSSOInfo>;
using tag_ac_CBIChannelMgrOnConnect = tag_ac_method<&CBIChannelMgr::OnConnect>;
using tag_ac_CBIChannelMgrOnRecv = tag_ac_method<&CBIChannelMgr::OnRecv>;
using tag_ac_CBIChannelMgrOnRecvPushMsg = tag_ac_method<&CBIChannelMgr::OnRecvPushMsg>;
using tag_ac_CBIChannelMgrOnTimeOut = tag_ac_method<&CBIChannelMgr::OnTimeOut>;
using tag_ac_CBIChannelMgrOnClose = tag_ac_method<&CBIChannelMgr::OnClose>;
