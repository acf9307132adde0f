// Test doubles of the CS processor's sinks: a request sink that records each outcome, a push
// receiver that may hand back one reply, and a net-broken sink that counts. Events arrive on "Main"
// and are read by the test thread, hence the locks.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/hub.h"
#include "core/transport/cmd_codec.h"
#include "core/transport/cs_records.h"
#include "core/transport/cs_sender.h"

namespace core::testing {

class RecordingCSSink : public CBICSSenderSink {
public:
    struct Event {
        bool bReply = false;  // else a time-out
        tag_pt_cs_rq* pRequest = nullptr;
        uint16_t wCmd = 0;  // of the reply record
        uint16_t wSeq = 0;
        CBIBuffer bufBody;  // the reply's body
        CRefPtr<tag_pt_obj> pReply;
        bool bOnMain = false;
    };

    void OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) override {
        Event e;
        e.bReply = true;
        e.pRequest = request;
        e.pReply = CRefPtr<tag_pt_obj>(reply);
        if (auto* rs = dynamic_cast<tag_pt_cs_rs*>(reply)) {
            e.wCmd = rs->wCmd;
            e.wSeq = rs->wSeq;
            e.bufBody = rs->bufBody;
        }
        Add(std::move(e));
    }
    void OnTimeOut(tag_pt_cs_rq* request) override {
        Event e;
        e.pRequest = request;
        Add(std::move(e));
    }

    std::vector<Event> Events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // "reply" / "timeout" per event, in order.
    std::vector<std::string> Kinds() const {
        std::vector<std::string> kinds;
        for (const auto& e : Events()) kinds.push_back(e.bReply ? "reply" : "timeout");
        return kinds;
    }

private:
    void Add(Event e) {
        e.bOnMain = IsOnMainTask();
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(e));
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

class RecordingReceiver : public CBICSReceiver {
public:
    struct Push {
        std::string strServiceCmd;
        uint16_t wCmd = 0;
        uint8_t cFlag = 0;
        CBIBuffer bufPushBody;
        bool bCouldReply = false;  // the processor offered reply outputs
    };

    // The next push that offers reply outputs is answered with `request` (one reference is handed
    // over) encoded by `codec`.
    void ReplyWith(tag_pt_cs_rq* request, CBICmdCodec* codec) {
        std::lock_guard lock(m_mutex);
        m_pReply = request;
        m_pCodec = codec;
    }

    void OnRecv(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                CBICmdCodec** replyCodec) override {
        std::lock_guard lock(m_mutex);
        m_pushes.push_back({serviceCmd ? serviceCmd : "", push->wCmd, push->cFlag, push->bufPushBody,
                            replyRequest && replyCodec});
        if (replyRequest && replyCodec && m_pReply) {
            *replyRequest = m_pReply;
            *replyCodec = m_pCodec;
            m_pReply = nullptr;
        }
    }

    std::vector<Push> Pushes() const {
        std::lock_guard lock(m_mutex);
        return m_pushes;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Push> m_pushes;
    tag_pt_cs_rq* m_pReply = nullptr;
    CBICmdCodec* m_pCodec = nullptr;
};

class CountingNetBrokenSink : public CBICSNetBrokenSink {
public:
    void OnNetBroken() override {
        std::lock_guard lock(m_mutex);
        ++m_nCount;
    }
    int Count() const {
        std::lock_guard lock(m_mutex);
        return m_nCount;
    }

private:
    mutable std::mutex m_mutex;
    int m_nCount = 0;
};

}  // namespace core::testing
