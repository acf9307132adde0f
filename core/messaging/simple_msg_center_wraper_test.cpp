// The wrapper without "Main": registrations and sends run in place on the test thread. The sends
// take the local-network route, which carries nothing, so each reports 0x20001.
#include "core/messaging/simple_msg_center_wraper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;
DEVMSG::tagMsgHead g_lastHead;
uint32_t g_lastResult = 0;

// HandlerA reads only the head and HandlerB only the sender, so between them they show that both
// arguments arrive filled.
void HandlerA(const tag_st_inst_info*, const DEVMSG::tagMsgHead* head) {
    g_calls.push_back("A:" + std::to_string(head->dwSubType));
}
void HandlerB(const tag_st_inst_info* sender, const DEVMSG::tagMsgHead*) {
    g_calls.push_back("B:" + std::to_string(sender->dwProductId));
}
void OnResult(uint32_t result, const uint8_t*, uint32_t, const DEVMSG::tagMsgHead* head) {
    g_lastResult = result;
    // Copied by value, because the head belongs to the packet and the checks run after the send
    // has returned.
    g_lastHead = *head;
    g_calls.push_back("result");
}

TEST(SimpleMsgCenterWraperTest, HandlersOfASubTypeRunOnceEachInRegistrationOrder) {
    CSimpleMsgCenterWraper* wraper = GetSimpleMsgCenterWraper();
    wraper->RegOnSimpleCCMsg(7, &HandlerA);
    wraper->RegOnSimpleCCMsg(7, &HandlerA);
    wraper->RegOnSimpleCCMsg(7, &HandlerB);
    wraper->RegOnSimpleCCMsg(9, &HandlerB);
    // Three registrations for sub type 7 leave one sink: the centre calls the wrapper once, and
    // the wrapper spreads the message over its handlers.
    const auto sinks = GetMsgCenter()->GetSysDevMsgSinks(0x231, 7);
    EXPECT_EQ(sinks, std::vector<ISysDevMsgSink*>{wraper});

    CRefPtr<DEVMSG::tagMsgPacket> packet(new DEVMSG::tagMsgPacket, false);
    packet->stHead.dwMsgType = 0x231;
    packet->stHead.dwSubType = 7;
    packet->stSenderInst.dwProductId = 33;
    // Calls the wrapper directly, without the centre, so only its own table decides who is called.
    wraper->OnSysDevMsg(0x231, 7, packet.get());
    EXPECT_EQ(g_calls, (std::vector<std::string>{"A:7", "B:33"}));
    wraper->OnSysDevMsg(0x2DE, 7, packet.get());  // another type reaches no handler
    // The type is right here, but sub type 8 has no entry in the table.
    wraper->OnSysDevMsg(0x231, 8, packet.get());
    EXPECT_EQ(g_calls.size(), 2u);
}

TEST(SimpleMsgCenterWraperTest, SendsGiveTheCallerItsWordsBackWithTheAssignedSequence) {
    CSimpleMsgCenterWraper* wraper = GetSimpleMsgCenterWraper();
    DEVMSG::tagMsgHead head;
    head.dwSubType = 9;
    head.dwBodyLen = 5;  // without a body pointer: an empty body
    head.dwUserWord = 42;
    head.ddwUserData = 0xABCDEF0123ULL;
    head.dwRouteFlags = DEVMSG::kRouteLan;
    // A refusal shows in the return value alone; the callback is not called.
    EXPECT_FALSE(wraper->SendSimpleCCMsg(&head, &OnResult));  // receiver 0
    EXPECT_TRUE(g_calls.empty());

    head.dwToUin = 1234;
    // The result arrives inside the call, so the globals can be checked straight away without
    // waiting.
    EXPECT_TRUE(wraper->SendSimpleCCMsg(&head, &OnResult));
    EXPECT_EQ(g_calls, std::vector<std::string>{"result"});
    EXPECT_EQ(g_lastResult, 0x20001u);
    EXPECT_EQ(g_lastHead.dwUserWord, 42u);
    EXPECT_EQ(g_lastHead.ddwUserData, 0xABCDEF0123ULL);
    EXPECT_EQ(g_lastHead.dwToUin, 1234u);
    EXPECT_EQ(g_lastHead.pBody, nullptr);
    EXPECT_NE(g_lastHead.wCSSeq, 0u);
    const uint32_t firstSeq = g_lastHead.wCSSeq;
    EXPECT_TRUE(wraper->SendSimpleCCMsg(&head, &OnResult));
    // The sequence has 16 bits and skips 0: 0xFFFF is followed by 1.
    EXPECT_EQ(g_lastHead.wCSSeq, firstSeq == 0xFFFF ? 1u : firstSeq + 1);  // numbered per peer

    // The empty service command is what gets this refused; `head` is the one that was just
    // accepted twice.
    EXPECT_FALSE(wraper->SendSimpleCSMsg("", &head, nullptr));
}

}  // namespace
