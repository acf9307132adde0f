// nexhost's push poller in front of the plug-in: the back end queues a device's burst of texts
// (host.push.poll), and the poller hands them to the host's main loop a hand-over at a time, asking
// for more only once the main loop has handled what it handed over.
#include "apps/nexhost/push_poller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/com/module.h"
#include "platform/host/host_identity.h"
#include "platform/host/host_subscriber.h"
#include "platform/host/message_loop.h"
#include "platform/host/proto_data_source.h"
#include "plugin/plugin_helpers.h"
#include "sim/device_messages.h"
#include "sim/host_push_poll.h"
#include "tests/history_page.h"
#include "tests/plugin_host.h"

namespace {

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kDevice = 9100000007ULL;

// Counts the pushes the host's main loop hands to the plug-in.
class PushCounter : public SysProtoDataEvent, public com::ObjectRoot {
public:
    void* Cast(REFIID iid) {
        return iid == IID_OF(IUnknown) || iid == IID_OF(SysProtoDataEvent) ? static_cast<SysProtoDataEvent*>(this)
                                                                           : nullptr;
    }
    HRESULT OnSysProtoDataCome(uint16_t, uint32_t, IMVData*, IMVData*) override {
        ++handled;
        return S_OK;
    }
    std::atomic<size_t> handled{0};
};

class PushPollerE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        host.AddAccount(kAccount, kTinyId);
        host.devices.AddDevice(kDevice, {});
        host.devices.SetPushSink([this](uint16_t seq, const CBIBuffer& body) { queue.Push(seq, body); });
        host.host->Context()->SubscribeHostEvent(IID_OF(SysProtoDataEvent), GUID_NULL, nullptr,
                                                 static_cast<SysProtoDataEvent*>(counter.get()));
        host.Start();
        host.Settle();
    }
    // The device sends texts "text 0", "text 1", ..., a second apart.
    void SendTexts(size_t count) {
        const auto now = static_cast<uint32_t>(Util::Time::GetRegulatedTime());
        for (size_t i = 0; i < count; ++i) {
            sim::SendDeviceMessage(host.devices, kDevice, sim::kTextMsgProperty,
                                   sim::TextMessageBody(now + static_cast<uint32_t>(i), "text " + std::to_string(i)));
        }
    }
    // One round of the poller, as a pass of a scripted session makes it.
    void Round() { poller.PollUntil([] { return true; }, std::chrono::steady_clock::now() + std::chrono::seconds(5)); }
    // The device's stored texts, oldest first.
    std::vector<std::wstring> Stored() {
        std::vector<std::wstring> texts;
        const std::vector<CComPtr<IMVData>> messages = tests::StoredConversation(host, kDevice);
        tests::PluginHost::OnMain([&] {
            for (auto it = messages.rbegin(); it != messages.rend(); ++it) texts.push_back(plugin::GetMsgPreviewText(*it));
        });
        return texts;
    }
    static std::vector<std::wstring> Texts(size_t count) {
        std::vector<std::wstring> texts;
        for (size_t i = 0; i < count; ++i) texts.push_back(L"text " + std::to_wstring(i));
        return texts;
    }

    tests::PluginHost host{kAccount};
    sim::PushQueue queue{host.backend};
    CComPtr<PushCounter> counter{new com::ComObject<PushCounter>};
    // At each poll for pushes: how many the back end had handed out and how many the main loop had handled.
    std::vector<std::pair<size_t, size_t>> polls;
    size_t answered = 0;
    apps::PushPoller poller{[this](const sim::SimRequest& request, std::chrono::steady_clock::time_point) {
                                std::optional<CBIBuffer> answer = host.backend.Handle(request);
                                if (request.strServiceCmd != sim::kPushPollCmd) return answer;
                                polls.emplace_back(answered, counter->handled.load());
                                if (const auto pushes = answer ? sim::DecodePushPollAnswer(*answer) : std::nullopt)
                                    answered += pushes->size();
                                return answer;
                            },
                            *host.host};
};

TEST_F(PushPollerE2ETest, AsksForNoMorePushesWhileTheMainLoopHasNotHandledThoseHandedOver) {
    SendTexts(2 * apps::PushPoller::kPushesPerHandOver);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(Util::Misc::GetMainThreadLoop()->Post([released] { released.wait(); }));
    Round();
    Round();  // the main loop is still busy: nothing more is handed over, nexsim is not asked
    EXPECT_EQ(polls, (std::vector<std::pair<size_t, size_t>>{{0, 0}}));
    release.set_value();
    host.Settle();
    tests::PluginHost::OnMain([] {});
    EXPECT_EQ(counter->handled.load(), apps::PushPoller::kPushesPerHandOver);
    Round();  // the rest of the answer, still without asking nexsim
    host.Settle();
    tests::PluginHost::OnMain([] {});
    EXPECT_EQ(polls.size(), 1u);
    EXPECT_EQ(Stored(), Texts(2 * apps::PushPoller::kPushesPerHandOver));
}

TEST_F(PushPollerE2ETest, ABurstIsStoredWholeInOrderEachTextOnce) {
    const size_t burst = 3 * apps::PushPoller::kPushesPerHandOver + 10;
    SendTexts(burst);
    for (int i = 0; i < 100 && (polls.size() < 2 || counter->handled.load() < burst); ++i) {
        Round();
        host.Settle();
    }
    // nexsim was asked again only once every push of its answer had been handled.
    ASSERT_GE(polls.size(), 2u);
    for (const auto& [handedOut, handled] : polls) EXPECT_EQ(handled, handedOut);
    EXPECT_EQ(Stored(), Texts(burst));
}

}  // namespace
