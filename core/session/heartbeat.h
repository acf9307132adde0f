// The heartbeat of the core's own TCP session: hellos ("im_status.stat_hello") at the server's
// interval, and a reconnect when one goes unanswered. It runs only when the channel manager frames
// with SSO, which the device-net channel does not; until the TCP session is built it sends nothing.
// Owned by the login; runs on "Main".
#pragma once

#include <cstdint>

#include "core/transport/cs_sender.h"
#include "platform/base/timer.h"

class CHeartBeat : public CBICSSenderSink, public CVXTimer {
public:
    CHeartBeat();

    // Sends one hello.
    void SayHello();
    // Stops every timer of the heartbeat.
    void KillTimers();

    void OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) override;
    void OnTimeOut(tag_pt_cs_rq* request) override;
    void OnTimer(uint32_t id) override;
};
