/*
 * Feeds pushes straight into a local message centre through OnRecv, with no server involved, and
 * checks who receives them and what comes back as reply request and codec. A recording handler
 * stands at the far end: its lists show whether it was called, and the codec address shows whose
 * answer was returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/messaging/msg_center.h"
#include "core/transport/cmd_codec.h"
#include "core/transport/cs_records.h"
#include "platform/base/log.h"

namespace {

// Records each push and hands back its own reply request and codec.
class ReplyingHandler : public IServerPushMsgSink {
public:
    // The request is created with one reference, which passes to the caller; the codec stays a
    // member, so the handler must outlive its use.
    void OnServerPushMsg(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                         CBICmdCodec** replyCodec) override {
        commands.push_back(serviceCmd);
        bodies.push_back(push->bufPushBody);
        *replyRequest = new tag_pt_cs_rq;
        *replyCodec = &codec;
    }
    std::vector<std::string> commands;
    std::vector<CBIBuffer> bodies;
    CProtoBufCodec codec;
};

TEST(MsgCenterPushTest, PushesGoToTheHandlerOfTheirServiceCommand) {
    CMsgCenter center;
    ReplyingHandler first, second;
    center.RegPushCmdHandler("svc.kick", &first);
    center.RegPushCmdHandler("svc.kick", &second);  // replaces the first
    CRefPtr<tag_pt_cs_svrpush> push(new tag_pt_cs_svrpush, false);
    push->bufPushBody = CBIBuffer{1, 2, 3};

    tag_pt_cs_rq* reply = nullptr;
    CBICmdCodec* codec = nullptr;
    center.OnRecv("svc.kick", push.get(), &reply, &codec);
    // Takes over the handler's reference, so the request is released even if an ASSERT below
    // leaves the test early.
    CRefPtr<tag_pt_cs_rq> held(reply, false);
    EXPECT_TRUE(first.commands.empty());
    ASSERT_EQ(second.commands, std::vector<std::string>{"svc.kick"});
    EXPECT_EQ(second.bodies[0], (CBIBuffer{1, 2, 3}));
    EXPECT_NE(reply, nullptr);
    EXPECT_EQ(codec, &second.codec);
}

TEST(MsgCenterPushTest, PushesNobodyTakesAreDroppedWithoutReply) {
    CMsgCenter center;
    ReplyingHandler handler;
    center.RegPushCmdHandler("svc.kick", &handler);
    // This registration succeeds but must have no effect, which the last check of the test proves.
    center.RegPushCmdHandler("im_push.msg_push", &handler);  // device messages are the centre's own
    // The body is never filled, so the im_push.msg_push case has no cookie to acknowledge.
    CRefPtr<tag_pt_cs_svrpush> push(new tag_pt_cs_svrpush, false);
    struct Case {
        const char* serviceCmd;
        bool outputs;
        const char* log;
    };
    const Case cases[] = {
        {"svc.unknown", true, "[CMsgCenter::OnServerPushMsg] Server push cmd handler not found!"},
        {"svc.kick", false, nullptr},  // a raw push takes no reply: ignored
        {"im_push.msg_push", true, "OnServerPushMsg [im_push.msg_push]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serviceCmd);
        vx::LogCapture log;
        // A non-null start value tells "cleared by the call" from "never touched". It is only
        // compared, never dereferenced.
        auto* reply = reinterpret_cast<tag_pt_cs_rq*>(1);  // must come back cleared
        auto* codec = reinterpret_cast<CBICmdCodec*>(1);
        if (c.outputs) {
            center.OnRecv(c.serviceCmd, push.get(), &reply, &codec);
            EXPECT_EQ(reply, nullptr);
            EXPECT_EQ(codec, nullptr);
        } else {
            center.OnRecv(c.serviceCmd, push.get(), nullptr, nullptr);
        }
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log, "smartdevice.msg.center"));
        }
    }
    // Checked once after the loop, so it covers the three cases together.
    EXPECT_TRUE(handler.commands.empty());
}

}  // namespace
