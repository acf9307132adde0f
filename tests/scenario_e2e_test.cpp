// The demo's roads as scenarios on the manual clock, in process: each is a script of user steps
// (tests/scenarios/<name>.nex, the language of nexhost's --script) run through the plug-in's UI by
// the same runner, its terminal compared with the expected lines committed beside it
// (<name>.out; NEX_UPDATE_SCENARIOS=1 writes them anew). Some roads put the back end's own doing
// between two parts of a script.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "devicewnd/device_message_content.h"
#include "devicewnd/testing/download_subscriber.h"
#include "platform/host/ui/box_script.h"
#include "sim/device_messages.h"
#include "tests/history_page.h"
#include "tests/scenario_host.h"

namespace {

using tests::ScenarioHost;

std::string Expected(const std::string& name) {
    std::ifstream in(std::string(NEX_SCENARIOS) + "/" + name + ".out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The runner's lines equal the committed ones.
void ExpectOutput(const ScenarioHost& host, const std::string& name) {
    const std::string out = host.Output();
    if (std::getenv("NEX_UPDATE_SCENARIOS")) std::ofstream(std::string(NEX_SCENARIOS) + "/" + name + ".out") << out;
    EXPECT_EQ(out, Expected(name));
}

TEST(ScenarioTest, AConversationReadRenamedSetAndShared) {
    ScenarioHost host;
    EXPECT_EQ(host.RunFile("conversation"), 0) << host.Output();
    ExpectOutput(host, "conversation");
}

TEST(ScenarioTest, TheAccountGoesOfflineAndOnline) {
    ScenarioHost host;
    EXPECT_EQ(host.RunFile("offline_online"), 0) << host.Output();
    ExpectOutput(host, "offline_online");
}

TEST(ScenarioTest, TwoDevicesWindowsReceiveTheirOwnMessages) {
    ScenarioHost host;
    EXPECT_EQ(host.RunFile("two_windows"), 0) << host.Output();
    ExpectOutput(host, "two_windows");
}

// Its administrator unbinds the device elsewhere while its window is open: the box says so, the
// window closes and the entry leaves.
TEST(ScenarioTest, ADeviceUnboundInTheBackEndWhileItsWindowIsOpen) {
    ScenarioHost host;
    ASSERT_EQ(host.RunText("sign-in => login 0\n"
                           "open 9100000004 => NEXMainWnd\n"
                           "windows => 1 device windows open\n"),
              0)
        << host.Output();
    ui::BoxScript::QueueAnswer(ui::BoxScript::kOk);
    host.db.Unlist(tests::kScenarioTinyId, tests::kPorchCamera);
    host.db.PushNotice13(tests::kScenarioTinyId, tests::kPorchCamera, 1, "unbound", true);
    for (int i = 0; i < 20; ++i) host.plugin.Settle();  // the notice's road, before the steps read it
    EXPECT_EQ(host.RunText("windows => 0 device windows open\n"
                           "contacts => !\"Porch camera\"\n"),
              0)
        << host.Output();
    ASSERT_FALSE(ui::BoxScript::Shown().empty());
    EXPECT_NE(ui::BoxScript::Shown().back().text.find(L"was unbound by its administrator."), std::wstring::npos);
    ExpectOutput(host, "unbound_in_back_end");
}

// The back end restarts as the session signs in, and again while the porch camera's window is open.
// The engine signs in again on its schedule (10 s after the first failure, 60 s after the second)
// and gets through once the back end is back; the host's connection goes offline and online around
// the second restart; the list is in step with the back end after each (the garden camera went
// offline meanwhile), and the window stays open and receives.
TEST(ScenarioTest, TheBackEndRestartsAndTheSessionSignsInAgainOnItsSchedule) {
    ScenarioHost host(true);
    const auto passUntil = [&](size_t logins) {
        for (int i = 0; i < 1000 && host.Logins().size() < logins; ++i) host.Pass();
        return host.Logins().size();
    };
    const auto passFor = [&](int ms) {
        for (int i = 0; i < ms / 100; ++i) host.Pass();
    };
    ASSERT_EQ(passUntil(1), 1u);
    EXPECT_NE(host.Logins()[0], "OnLogin(0)");
    const uint32_t lost = host.plugin.faults.GetCounters().lost;
    passFor(9800);
    EXPECT_EQ(host.plugin.faults.GetCounters().lost, lost);  // no sign-in before its 10 s step
    passFor(300);
    EXPECT_GT(host.plugin.faults.GetCounters().lost, lost);
    ASSERT_EQ(passUntil(2), 2u);
    EXPECT_NE(host.Logins()[1], "OnLogin(0)");

    host.plugin.faults.SetDown(false);  // back, with nothing of the session
    passFor(59800);
    EXPECT_TRUE(host.plugin.login.Requests().empty());  // the next step is 60 s away
    passFor(300);
    EXPECT_EQ(host.plugin.login.Requests().size(), 1u);
    ASSERT_EQ(passUntil(3), 3u);
    EXPECT_EQ(host.Logins()[2], "OnLogin(0)");
    host.WaitForIcons();
    ASSERT_EQ(host.RunFile("back_end_restarted"), 0) << host.Output();

    host.plugin.faults.SetDown(true);
    ASSERT_EQ(host.RunText("account offline => !status 10\n"), 0) << host.Output();
    host.db.SetStatus(tests::kGardenCamera, 20);  // went offline while the back end was away
    host.plugin.faults.SetDown(false);
    EXPECT_EQ(host.RunText("account online => \"Garden camera\" status 20 tooltip \"Offline\"\n"
                           "windows => 1 device windows open\n"
                           "device-sends 9100000004 \"After the restart\" => text After the restart\n"),
              0)
        << host.Output();
    EXPECT_EQ(host.plugin.login.Requests().size(), 1u);  // the session outlived the second restart
    ExpectOutput(host, "back_end_restarted");
}

// The porch camera's window is closed while the voice clip's and the picture's media are held on
// their server: every download stops with the window, and once the server lets them go and the clock
// moves on, no completion is heard, and no path is written into a stored message.
TEST(ScenarioTest, AWindowClosedWhileItsMediaDownloadRun) {
    ScenarioHost host;
    CComPtr<devicewnd::testing::DownloadSubscriber> heard{new devicewnd::testing::DownloadSubscriber};
    host.Services().Context()->SubscribeHostEvent(IID_OF(devicewnd::IMediaDownloadEvents), GUID_NULL, nullptr,
                                                  static_cast<devicewnd::IMediaDownloadEvents*>(heard.get()));
    ASSERT_EQ(host.RunFile("window_closed_downloading"), 0) << host.Output();
    host.media.SetHold(true);
    const std::string bytes(20000, 'v');
    tests::PluginHost::OnMain([&] {
        const auto now = static_cast<uint32_t>(vx::GetClock().WallMs() / 1000);
        sim::SendDeviceMessage(host.plugin.devices, tests::kPorchCamera, sim::kVoiceMsgProperty,
                               sim::VoiceMessageBody(now, 3, sim::StageOnSmallFileServer(host.media, bytes)));
        sim::SendDeviceMessage(host.plugin.devices, tests::kPorchCamera, sim::kStructMsgProperty,
                               sim::PictureMessageBody(now + 1, "Door", false,
                                                       sim::StageOnSmallFileServer(host.media, bytes + "c"),
                                                       sim::StageOnSmallFileServer(host.media, bytes + "m")));
    });
    bool held = false;
    for (int i = 0; i < 300 && !held; ++i) {
        host.Pass();
        held = host.media.WaitForHeld(3, 1);
    }
    ASSERT_TRUE(held) << ::testing::PrintToString(heard->Heard());
    EXPECT_EQ(host.RunText("close => no device window open\n"
                           "windows => 0 device windows open\n"),
              0)
        << host.Output();

    host.media.SetHold(false);
    for (int i = 0; i < 300; ++i) host.Pass();
    for (const std::string& line : heard->Heard()) EXPECT_NE(line.rfind("complete ", 0), 0u) << line;
    const std::vector<CComPtr<IMVData>> stored = tests::StoredConversation(host.plugin, tests::kPorchCamera);
    ASSERT_EQ(stored.size(), 2u);
    for (IMVData* msg : stored) {
        for (const char* key : {devicewnd::kKeyMediaFilePath, devicewnd::kKeyCoverFilePath})
            EXPECT_TRUE(Util::Data::GetMVDataStr(msg, key).str().empty()) << key;
    }
    host.Services().Context()->UnsubscribeHostEvent(IID_OF(devicewnd::IMediaDownloadEvents),
                                                    static_cast<devicewnd::IMediaDownloadEvents*>(heard.get()));
    ExpectOutput(host, "window_closed_downloading");
}

// A step whose outcome is not the expected one stops the run there, with a line that says so.
TEST(ScenarioTest, TheRunnerStopsAtAFailingStep) {
    ScenarioHost host;
    EXPECT_EQ(host.RunText("sign-in => login 0\n"
                           "open 9100000004 => NEXMainWnd\n"
                           "windows => 2 device windows open\n"
                           "contacts => Porch\n"),
              1);
    const std::string out = host.Output();
    EXPECT_NE(out.find("\nscript: line 3: windows: expected \"2 device windows open\", the outcome was: 1 device "
                       "windows open\n  window \"Porch camera\"\nscript: stopped at line 3\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("step 3"), std::string::npos) << out;
}

}  // namespace
