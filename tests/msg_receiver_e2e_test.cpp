// The message receiver in the plug-in against the simulated back end: devices' message data points
// become stored messages, announced as "OnMsgCome" once the engine has logged in. The relogin
// schedule runs on the manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicewnd/device_message_content.h"
#include "devicewnd/device_msg_service.h"
#include "platform/com/module.h"
#include "platform/host/host_identity.h"
#include "platform/host/host_subscriber.h"
#include "platform/host/mv_string.h"
#include "plugin/host_context.h"
#include "sim/device_messages.h"
#include "tests/history_page.h"
#include "tests/plugin_host.h"

namespace {

// Checks device messages from two sides: what a subscriber hears as OnMsgCome and what the message
// service's history returns. Start registers the account, its device and the subscriber before the
// host runs; a test then feeds data points through the simulated device or straight into the
// notification and compares both lists. Entries read "<type> <self id>", where the self id is 0
// for a message stored before login and kTinyId after a good one.
constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kDevice = 9100000007ULL;

// Keeps every announced message and hears it as "<type> <self id>".
class MsgComeSubscriber final : public host::Subscriber<IDeviceMsgEvents> {
public:
    MsgComeSubscriber() : Subscriber({L"OnMsgCome"}) {}
    HRESULT OnMsgCome(IMVData* msg) override {
        // Stays 0 when the bag is null, so the line is still written and a missing id shows up in
        // the comparison.
        uint64_t self = 0;
        if (msg) msg->GetUInt64(devicewnd::kKeySelfUin, &self);
        Hear(std::to_string(devicewnd::GetMsgType(msg)) + " " + std::to_string(self));
        return S_OK;
    }
};

// Result 0 lets the login through and makes kTinyId the account's own id; the tests pass 5 to have
// it refused.
sim::LoginAccount Account(uint32_t result) {
    sim::LoginAccount account;
    account.u64TinyId = kTinyId;
    account.dwResult = result;
    return account;
}

class MsgReceiverE2ETest : public ::testing::Test {
protected:
    // The subscription precedes host.Start() so that nothing announced during the first login is
    // missed.
    void Start(uint32_t loginResult) {
        host.login.SetAccount(kAccount, Account(loginResult));
        host.devices.SetAccount(kTinyId);
        host.devices.AddDevice(kDevice, {});
        host.host->Context()->SubscribeHostEvent(IID_OF(IDeviceMsgEvents), GUID_NULL, nullptr,
                                                 static_cast<IDeviceMsgEvents*>(heard.get()));
        host.Start();
        host.Settle();
    }
    // The device's conversation as the service answers it: newest first, each "<type> <self id>".
    std::vector<std::string> Conversation() {
        CComPtr<tests::HistoryPage> page(new com::ComObject<tests::HistoryPage>(devicewnd::kKeyHistoryDataArray));
        tests::PluginHost::OnMain([&] {
            CComPtr<INEXDeviceMsgService> service;
            ASSERT_TRUE(plugin::GetDeviceMsgService(service) && service);
            EXPECT_EQ(service->GetMsgHistory(kDevice, ~0ULL, ~0u, 1, page), S_OK);
        });
        std::vector<std::string> lines;
        // The answer may come some turns after the request, so this polls up to 100 times. An
        // answered but empty page is marked "none"; without the mark it would look like a page
        // still waiting, and the loop would use up its rounds. The mark is taken out again below.
        for (int i = 0; i < 100 && lines.empty(); ++i) {
            host.Settle();
            tests::PluginHost::OnMain([&] {
                if (!page->answered) return;
                for (const CComPtr<IMVData>& bag : page->messages) {
                    uint64_t self = 0;
                    bag->GetUInt64(devicewnd::kKeySelfUin, &self);
                    lines.push_back(std::to_string(devicewnd::GetMsgType(bag)) + " " + std::to_string(self));
                }
                if (lines.empty()) lines.push_back("none");
            });
        }
        if (lines == std::vector<std::string>{"none"}) lines.clear();
        return lines;
    }
    void Send(uint32_t property, const std::string& body) {
        sim::SendDeviceMessage(host.devices, kDevice, property, body);
        // Gives the message time to be stored and announced before the next one goes out, which
        // keeps the heard order equal to the sending order.
        for (int i = 0; i < 20; ++i) host.Settle();
    }
    static uint32_t Now() { return static_cast<uint32_t>(Util::Time::GetRegulatedTime()); }

    tests::PluginHost host{kAccount};
    CComPtr<MsgComeSubscriber> heard{new MsgComeSubscriber};
};

// Before the first login the engine delivers no pushes; the data point comes the way the engine's
// data-point event brings it, through the notification.
TEST_F(MsgReceiverE2ETest, AVoiceBeforeLoginIsStoredAtOnceAndAnnouncedAfterTheFirstGoodLogin) {
    Start(5);  // refused: OnLogin with an error, the queue waits
    tests::PluginHost::OnMain([&] {
        CComPtr<IMVData> inst, point;
        CComPtr<IMVArray> points;
        Util::Data::CreateMVData(&inst);
        Util::Data::CreateMVData(&point);
        Util::Data::CreateMVArray(&points);
        inst->SetUInt64("u64TargetId", kDevice);
        point->SetDWord("dwPropertyId", sim::kVoiceMsgProperty);
        const std::string body = sim::VoiceMessageBody(Now(), 3, {sim::DeviceMedia::kUrl, "http://clip", ""});
        point->SetBuf("bufValueData", reinterpret_cast<const uint8_t*>(body.data()),
                      static_cast<uint32_t>(body.size()));
        points->Append(point);
        // OnRecv belongs to the concrete class, hence the cast; the call runs on the main loop
        // like the rest of this block.
        static_cast<plugin::CNEXPropertyNotify*>(host.notify.get())->OnRecv(inst, nullptr, points);
    });
    // Stored although nobody is logged in, with self id 0 because the login has not yet supplied
    // one.
    EXPECT_EQ(Conversation(), std::vector<std::string>{"101 0"});
    EXPECT_TRUE(heard->Heard().empty());

    // The account has to turn good before the clock moves, or the relogin at 10000 ms would be
    // refused as well.
    host.login.SetAccount(kAccount, Account(0));
    host.clock->Advance(10000);  // the first relogin
    host.Settle();
    EXPECT_EQ(heard->Heard(), std::vector<std::string>{"101 " + std::to_string(kTinyId)});
    EXPECT_EQ(Conversation(), std::vector<std::string>{"101 " + std::to_string(kTinyId)});  // replaced
}

TEST_F(MsgReceiverE2ETest, ATextAVoiceAndAPictureEachArriveOnceAndOnlyMessagesDo) {
    Start(0);
    const std::string self = std::to_string(kTinyId);
    // The message times rise by one from text to voice to picture, so the history has a definite
    // newest-first order: 102, 101, 103, the reverse of the announcements.
    Send(sim::kTextMsgProperty, sim::TextMessageBody(Now(), "hello"));
    Send(sim::kVoiceMsgProperty, sim::VoiceMessageBody(Now() + 1, 2, {sim::DeviceMedia::kUrl, "http://v", ""}));
    Send(sim::kStructMsgProperty,
         sim::PictureMessageBody(Now() + 2, "Door", false, {sim::DeviceMedia::kUrl, "http://cover", ""},
                                 {sim::DeviceMedia::kUrl, "http://door.jpg", ""}));
    // Two data points that must leave no trace: a well-formed text body under another property,
    // and the text property carrying an ext_cmd.
    Send(10005, sim::TextMessageBody(Now() + 3, "not a message"));
    Send(sim::kTextMsgProperty, "{\"msg_time\":" + std::to_string(Now() + 4) +
                                    ",\"text\":\"ok\",\"ext_cmd\":\"OPT_DEV_AUTH_CONFIRM\"}");
    EXPECT_EQ(heard->Heard(), (std::vector<std::string>{"103 " + self, "101 " + self, "102 " + self}));
    EXPECT_EQ(Conversation(), (std::vector<std::string>{"102 " + self, "101 " + self, "103 " + self}));
}

}  // namespace
