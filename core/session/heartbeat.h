// The heartbeat of the core's own TCP session: hellos ("im_status.stat_hello") at the interval the
// server's replies give (60 s when they give none, at most the setting "heartbeat.max_interval_s",
// an hour by default), and, 30 s after a hello went unanswered, a reconnect (the CS processor
// stopped with reason 8 and started again) followed by a new hello. It runs only when the channel
// manager frames with SSO, where the login starts the first hello.
// Owned by the login; runs on "Main".
#pragma once

#include <cstdint>

#include "core/transport/cs_sender.h"
#include "platform/base/timer.h"

class CHeartBeat : public CBICSSenderSink, public CVXTimer {
public:
    CHeartBeat();

    // Sends one hello; needs the login's context (none is sent without one). A failed send counts
    // as a time-out.
    void SayHello();
    // Stops every timer of the heartbeat.
    void KillTimers();

    void OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) override;
    void OnTimeOut(tag_pt_cs_rq* request) override;
    void OnTimer(uint32_t id) override;

    // Hellos that timed out since the last reply.
    uint32_t GetTimeoutCount() const { return m_dwTimeoutCount; }

private:
    uint32_t m_dwTimeoutCount = 0;
};
