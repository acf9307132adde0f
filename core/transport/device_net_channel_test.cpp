/*
 * Tests the device-net channel through DeviceSdkApi and the channel manager: what a send hands to
 * the callback, what bad input returns, and that taking a sender out of use waits for a send in
 * progress. One fake sender records its calls; the other blocks inside Send on "Main" until a gate
 * event opens. The parameterised test runs once for each way of dropping the sender. The tests
 * share the process-wide channel and manager, so a callback left installed would carry over into
 * the next test.
 */
#include "core/transport/device_net_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/hub.h"
#include "core/session/app_info.h"
#include "core/testing/held_main.h"
#include "core/testing/null_channel.h"
#include "core/transport/channel_mgr.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"

namespace {

// Records what the channel hands to the host side; accepts every send with cookie 77.
class RecordingSendCallback : public IDeviceNetSendCallback {
public:
    bool Send(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len, uint32_t* cookie,
              CBIBuffer a2, uint32_t tryCount, uint32_t timeoutMs, uint8_t reportTimeOut,
              uint32_t reserved) override {
        sends.push_back(
            {serviceCmd, seqWord, CBIBuffer(data, len), a2, tryCount, timeoutMs, reportTimeOut, reserved});
        *cookie = 77;
        return true;
    }
    void Cancel(uint32_t cookie) override { cancels.push_back(cookie); }

    struct SendCall {
        std::string strServiceCmd;
        uint32_t dwSeqWord;
        CBIBuffer bufData;
        CBIBuffer bufA2;
        uint32_t dwTryCount, dwTimeoutMs;
        uint8_t cReportTimeOut;
        uint32_t dwReserved;
    };
    std::vector<SendCall> sends;
    std::vector<uint32_t> cancels;
};

TEST(DeviceNetChannelTest, HandsFramesWithTheTicketCopyToTheHostSide) {
    // Only the ticket is changed and the whole record written back, so the other fields keep their
    // values.
    tag_st_app_info info = GetIndepAppInfo()->GetAppInfo();
    info.bufA2 = CBIBuffer(std::string_view("ticket-a2"));
    GetIndepAppInfo()->SetAppInfo(info);

    CDeviceNetChannel* channel = GetDeviceNetChannel();
    RecordingSendCallback callback;
    uint32_t cookie = 0;
    const uint8_t frame[] = {1, 2, 3};
    EXPECT_FALSE(channel->SendData("x.y", 6, frame, 3, &cookie, 1, 5000, 1, 0));  // no callback yet
    EXPECT_FALSE(channel->RemoveSend(5));

    // The 0 asks for framing without SSO, which the IsSSO check below confirms.
    DeviceSdkApi::SetDeviceNetChannel(&callback, 0);
    EXPECT_EQ(GetChannelMgr()->GetChannel(), channel);
    EXPECT_FALSE(GetChannelMgr()->IsSSO());
    // The sequence word holds command 6 in its low half and number 2 in its high half: 6 + 2 *
    // 65536 = 131078.
    ASSERT_TRUE(channel->SendData("x.y", 6 + (2u << 16), frame, 3, &cookie, 3, 4000, 1, 9));
    EXPECT_EQ(cookie, 77u);
    ASSERT_EQ(callback.sends.size(), 1u);
    const auto& call = callback.sends[0];
    EXPECT_EQ(call.strServiceCmd, "x.y");
    EXPECT_EQ(call.dwSeqWord, 6 + (2u << 16));
    EXPECT_EQ(call.bufData, CBIBuffer(frame, 3));
    EXPECT_EQ(call.bufA2.View(), "ticket-a2");
    EXPECT_EQ(call.dwTryCount, 3u);
    EXPECT_EQ(call.dwTimeoutMs, 4000u);
    EXPECT_EQ(call.cReportTimeOut, 1);
    EXPECT_EQ(call.dwReserved, 9u);

    // Cancelling is passed on, yet reported as nothing removed.
    EXPECT_FALSE(channel->RemoveSend(77));
    EXPECT_EQ(callback.cancels, std::vector<uint32_t>{77});

    // `callback` lives on this test's stack, so it must be taken out before the test ends. The
    // channel itself stays installed; only its sends fail from here on.
    DeviceSdkApi::SetDeviceNetChannel(nullptr, 0);
    EXPECT_FALSE(channel->SendData("x.y", 6, frame, 3, &cookie, 1, 5000, 1, 0));
    EXPECT_EQ(GetChannelMgr()->GetChannel(), channel);
}

TEST(DeviceNetChannelTest, RefusesDataWithoutBytes) {
    EXPECT_EQ(DeviceSdkApi::OnDeviceNetChannelRecv(6, "x.y", nullptr, 4), 0);
}

// A host sender whose Send blocks until the test opens the gate, then notes that it returned.
class BlockingSender final : public IDeviceNetSendCallback {
public:
    BlockingSender(CVXEvent& entered, CVXEvent& gate) : m_entered(entered), m_gate(gate) {}
    bool Send(const char*, uint32_t, const uint8_t*, uint32_t, uint32_t* cookie, CBIBuffer, uint32_t,
              uint32_t, uint8_t, uint32_t) override {
        // Signalled before the wait, so the test knows that "Main" is inside Send when it starts
        // the swap.
        m_entered.Signal();
        m_gate.Wait();
        *cookie = 1;
        m_bReturned = true;  // touches the sender: a sender deleted too early fails under ASan here
        return true;
    }
    void Cancel(uint32_t) override {}
    bool Returned() const { return m_bReturned; }

private:
    CVXEvent& m_entered;
    CVXEvent& m_gate;
    // Set inside Send on "Main" and read by the code that swaps the sender, hence atomic.
    std::atomic<bool> m_bReturned{false};
};

struct SwapCase {
    const char* name;
    std::function<void()> swap;  // takes the blocked sender out of use
};

// Makes GoogleTest print the case's name in its messages instead of the raw bytes of the struct.
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class DeviceNetSwapTest : public ::testing::TestWithParam<SwapCase> {};

// The host side deletes its sender once the swap returns, as the plug-in does on release: the swap
// must wait for the Send that "Main" is inside.
TEST_P(DeviceNetSwapTest, ReturnsOnlyAfterTheSendInFlightHasReturned) {
    // With a main task running, SetSendCallback called from the test's thread has to wait for
    // "Main" instead of running in place.
    StartMainTask();
    CVXEvent entered, gate;
    auto* sender = new BlockingSender(entered, gate);
    DeviceSdkApi::SetDeviceNetChannel(sender, 0);
    // Posted rather than called, because the send blocks at the gate and the test's thread must
    // stay free to start the swap.
    ASSERT_TRUE(GetMainTask()->Post([] {
        const uint8_t frame[] = {1, 2, 3};
        uint32_t cookie = 0;
        GetChannelMgr()->SendData("x.y", frame, sizeof frame, &cookie, 6, 1, 1, 1000);
    }));
    // Without this wait the swap could reach "Main" before the posted send, and there would be no
    // send in flight to wait for.
    entered.Wait();

    bool sendHadReturned = false;
    // False means that the swap had not returned while "Main" was held at the gate. The flag is
    // copied out before the delete, since Returned reads the sender itself.
    EXPECT_FALSE(core::testing::ReturnsWhileMainIsHeld(gate, [&] {
        GetParam().swap();
        sendHadReturned = sender->Returned();
        delete sender;
    }));
    EXPECT_TRUE(sendHadReturned);
}

// The sender is dropped in two ways: by clearing the channel's callback, and by giving the manager
// another channel while the callback is still set.
INSTANTIATE_TEST_SUITE_P(
    Swaps, DeviceNetSwapTest,
    ::testing::Values(SwapCase{"SenderRemoved", [] { DeviceSdkApi::SetDeviceNetChannel(nullptr, 0); }},
                      SwapCase{"ChannelReplaced",
                               [] { GetChannelMgr()->SetChannel(new core::testing::NullChannel, 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
