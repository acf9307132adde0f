// The read report: confirms to the back end the device messages pushed to a session without SSO
// framing, so that it can delete them. Keys wait for the next batch (at most 20 a request, one
// batch every 5 s tick); keys whose confirmation timed out are retried, in their own batch, about
// every 305 s, up to five times and at most 100 at once. Runs on "Main" only: the channel manager
// adds keys there, and the timer and the processor's sink calls arrive there.
#pragma once

#include <cstdint>
#include <list>

#include "core/transport/cs_records.h"
#include "core/transport/cs_sender.h"
#include "platform/base/timer.h"

// The key of one pushed message, copied by value.
struct tagMsgKey {
    uint64_t ddwFromUin = 0;
    uint64_t ddwToUin = 0;
    uint32_t dwMsgSeq = 0;
    uint64_t ddwMsgUid = 0;
    uint32_t dwMsgType = 0;
    uint32_t dwTryCount = 0;  // confirmations already timed out; 0 for a new key
};

// The context of one confirmation request: copies of the keys it confirms.
struct tag_pt_msg_key_info : tag_pt_obj {
    std::list<tagMsgKey> lstKeys;
};

class CReadReport : public CBICSSenderSink, public CVXTimer {
public:
    static constexpr uint32_t kTickMs = 5000;
    static constexpr uint32_t kMaxBatch = 20;
    static constexpr uint32_t kMaxRetryKeys = 100;
    static constexpr uint32_t kMaxTries = 5;

    // Starts the repeating tick on "Main".
    CReadReport();

    // Queues the key of a push that arrived; a full batch goes out first.
    void AddKey(const tagMsgKey& key);
    // Sends one confirmation request for every key of `keys` (nothing for none).
    void DoReport(const std::list<tagMsgKey>& keys);

    void OnTimer(uint32_t id) override;
    void OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) override;
    void OnTimeOut(tag_pt_cs_rq* request) override;

    size_t GetWaitingCount() const { return m_lstMsgKeyList.size(); }
    size_t GetRetryCount() const { return m_lstMsgKeyRetryList.size(); }

private:
    std::list<tagMsgKey> m_lstMsgKeyList;
    std::list<tagMsgKey> m_lstMsgKeyRetryList;
    uint32_t m_dwTickCount = 0;
};

// Created on first use, never destroyed.
CReadReport* GetReadReport();
