/*
 * Drives the window manager on the UI main thread against a host context, with recording windows
 * in place of the real window classes. Each manager call and each window's deletion leaves a line
 * in a shared log, so a test compares one ordered list to check both what happened and in which
 * order. Manager calls go through UiDriver::OnMain. Deletion of a closed window is posted to the
 * main loop, so a test has to run a further turn before it looks for the "deleted" line. The
 * public device test also answers the big-data request itself, through the sink that a recording
 * download has kept.
 */
#include "devicewnd/wnd_mgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicewnd/testing/close_subscriber.h"
#include "platform/host/host_context.h"
#include "platform/host/host_identity.h"
#include "platform/host/string_table.h"
#include "platform/host/testing/recording_big_data_download.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/ui_test_fixture.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

using ui::testing::UiDriver;

constexpr uint64_t kDin = 5005;
constexpr uint32_t kPublicCamera = 2;

// A window that records what the manager asks of it, as "<din> <call>" lines.
class TestWindow final : public CNEXWndBase {
public:
    // Holds the fixture's log by reference and still writes to it from its destructor, so the log
    // has to outlive every window.
    TestWindow(uint32_t kind, uint64_t din, std::vector<std::string>& log) : m_kind(kind), m_din(din), m_log(log) {}
    ~TestWindow() override { Note("deleted"); }
    // Logs the tab's button type, or "-" when there is no tab or the tab has no such value. A tab
    // that carries dwProductID adds product, serial number and name, giving for example "5005 show
    // - 1000004107 SN-9 Gate".
    HRESULT Show(uint64_t, IMVData* tab) override {
        m_bClosed = 0;
        int32_t type = 0;
        std::string line =
            "show " + (tab && SUCCEEDED(tab->GetInt("nTabBtnType", &type)) ? std::to_string(type) : "-");
        uint32_t product = 0;
        if (tab && SUCCEEDED(tab->GetDWord("dwProductID", &product))) {  // a public camera's
            line += " " + std::to_string(product) + " " +
                    Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(tab, "strSN").str()) + " " +
                    Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(tab, "strDeviceName").str());
        }
        Note(line);
        return S_OK;
    }
    BOOL IsClosed() override { return m_bClosed; }
    void ReleaseWindowElement() override { Note("release"); }
    uint32_t GetKind() override { return m_kind; }
    void RefreshTitle() override { Note("title"); }
    void GetWindowString(CMVStringW& out) override { out = L"Door"; }
    void OnNewMsg(IMVData*) override { Note("msg"); }
    void OnIMStatusChange(uint16_t status) override { Note("status " + std::to_string(status)); }
    uintptr_t GetWindowHandle() override { return 0x100 + m_din; }

    // Closes as a window does: every subscriber of the close event hears it, then the window
    // finishes its own close.
    void Close() {
        std::vector<CComPtr<IDeviceWndEvents>> sinks;
        plugin::CollectEventSubscribers(sinks, nullptr, L"OnCloseWnd");
        for (const auto& sink : sinks) sink->OnCloseWnd(m_din);
        m_bClosed = 1;
        Note("closed");
    }
    // Sets the state without firing the close event, so the manager first finds out when it next
    // looks at the window.
    void MarkClosed() { m_bClosed = 1; }

private:
    void Note(const std::string& line) { m_log.push_back(std::to_string(m_din) + " " + line); }
    const uint32_t m_kind;
    const uint64_t m_din;
    std::vector<std::string>& m_log;
    // A new window counts as closed until Show is called.
    BOOL m_bClosed = 1;
};

// Builds the manager and its host surroundings afresh for each test. The log is declared after the
// manager and so would be destroyed first, which is why TearDown gives up the manager while the
// log still exists.
class WndMgrTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        host::LoadStringTable(L"NEX", NEX_STRING_TABLE);
        ui::RegisterUiClasses(*context);
        plugin::SetHostContext(context);
        ui::BoxScript::Reset();
        UiDriver::OnMain([this] {
            mgr = CComPtr<CNEXWndMgr>(new com::ComObject<CNEXWndMgr>());
            // The factory hands ownership to the manager and keeps only a plain pointer in `made`.
            // An entry dangles once its window is deleted, so afterwards only the size of `made`
            // may be used.
            mgr->SetWindowFactory([this](uint32_t kind, uint64_t din) {
                auto window = std::make_unique<TestWindow>(kind, din, log);
                made.push_back(window.get());
                return std::unique_ptr<CNEXWndBase>(std::move(window));
            });
            mgr->Init();
            // These events make the manager a subscriber that TestWindow::Close can find; without
            // the first one a closing window would not reach it.
            const GUID events[] = {IID_OF(IDeviceWndEvents), IID_OF(INewMsgBehaviorEvent)};
            context->AddPluginObject(mgr, events);
            // A second subscriber to the close event, used to check that others still hear of a
            // close that the manager handles too.
            context->SubscribeHostEvent(IID_OF(IDeviceWndEvents), GUID_NULL, nullptr,
                                        static_cast<IDeviceWndEvents*>(heard.get()));
        });
    }
    void TearDown() override {
        UiDriver::OnMain([this] {
            // The manager is uninitialised while the fixture still holds a reference to it, and
            // the context is cleared only after that reference has gone.
            context->UninitPluginObject(mgr);
            mgr.Release();
            context->Clear();
        });
        plugin::SetHostContext(nullptr);
        UiTest::TearDown();
    }
    void Open(uint64_t din, uint32_t mode = kPublicCamera) {
        UiDriver::OnMain([&] { mgr->OpenWindow(din, nullptr, mode); });
    }
    // Runs what the main loop has queued by now.
    static void Turn() { UiDriver::OnMain([] {}); }

    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    CComPtr<CNEXWndMgr> mgr;
    CComPtr<testing::CloseSubscriber> heard{new testing::CloseSubscriber};
    std::vector<std::string> log;
    std::vector<TestWindow*> made;
};

// The second Open of the same device makes no window but shows the existing one again, hence two
// equal "show" lines. Modes 2 and 1 select the camera and the list kind.
TEST_F(WndMgrTest, OneWindowPerDeviceAndAClosedOneIsReplaced) {
    Open(kDin);
    Open(kDin);
    Open(kDin + 1, 1);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->GetKind(), kWndKindPublicCamera);
    EXPECT_EQ(made[1]->GetKind(), kWndKindPublicList);
    UiDriver::OnMain([&] { EXPECT_EQ(mgr->GetWindowHandle(kDin), 0x100 + kDin); });
    // The closed window is still in the manager when Open is called. It is swapped for a new one,
    // which is shown before the old one is deleted on the next turn, so "5005 deleted" comes last.
    made[0]->MarkClosed();
    Open(kDin);
    ASSERT_EQ(made.size(), 3u);
    Turn();
    EXPECT_EQ(log, (std::vector<std::string>{"5005 show -", "5005 show -", "5006 show -", "5005 show -",
                                             "5005 deleted"}));
}

// The window is still inside its close while the subscribers hear it: it is deleted only after.
TEST_F(WndMgrTest, AWindowClosingItselfIsDeletedOnlyAfterItsClose) {
    Open(kDin);
    UiDriver::OnMain([&] {
        made[0]->Close();
        // Still the same main loop task as the close, so the posted deletion cannot have run and
        // the window is counted as waiting.
        EXPECT_EQ(mgr->GetClosingCount(), 1u);
    });
    Turn();
    EXPECT_EQ(heard->Heard(), std::vector<std::string>{"5005"});
    EXPECT_EQ(log, (std::vector<std::string>{"5005 show -", "5005 release", "5005 closed", "5005 deleted"}));
    UiDriver::OnMain([&] { EXPECT_EQ(mgr->GetClosingCount(), 0u); });
    Open(kDin);
    EXPECT_EQ(made.size(), 2u);
}

// A wrong route or subtype fails with E_FAIL, while a well-formed message for a device without a
// window succeeds but sets neither flag. The flags have to be absent in those cases, not merely
// false, because the test asks with Has.
TEST_F(WndMgrTest, ANewMessageReachesTheOpenWindowWithSoundAndTray) {
    Open(kDin);
    struct Case {
        const wchar_t* route;
        const wchar_t* subtype;
        uint64_t din;
        HRESULT result;
        bool flags;
    };
    for (const Case& c : {Case{L"device", L"msg", kDin, S_OK, true}, Case{L"device", L"msg", kDin + 1, S_OK, false},
                          Case{L"device", L"file", kDin, E_FAIL, false}, Case{L"buddy", L"msg", kDin, E_FAIL, false}}) {
        SCOPED_TRACE(c.din);
        log.clear();
        UiDriver::OnMain([&] {
            CComPtr<IMVData> notice, behavior;
            Util::Data::CreateMVData(&notice);
            Util::Data::CreateMVData(&behavior);
            notice->SetStr("subtype", c.subtype);
            // The device id travels as decimal text, here "5005" or "5006".
            notice->SetStr("key", std::to_wstring(c.din).c_str());
            CMVBSTR route(c.route);
            EXPECT_EQ(mgr->OnNewMsgBehavior(route, notice, behavior), c.result);
            EXPECT_EQ(behavior->Has("bMsgBehavior_PlaySound"), c.flags);
            EXPECT_EQ(behavior->Has("bMsgBehavior_AddTray"), c.flags);
        });
        EXPECT_EQ(log, c.flags ? std::vector<std::string>{"5005 msg"} : std::vector<std::string>{});
    }
}

// A change is passed on when exactly one of the two statuses is 20: 20 to 10 and 10 to 20 are
// told, 20 to 20 and 10 to 30 are not, yet these still return S_OK. Kind 2 is refused even though
// its values would cross.
TEST_F(WndMgrTest, StatusChangesReachTheWindowsOnlyWhenTheyCrossOffline) {
    Open(kDin);
    struct Case {
        uint32_t kind;
        uint16_t before, now;
        HRESULT result;
        std::vector<std::string> told;
    };
    const uint32_t self = static_cast<uint32_t>(Util::Contact::GetSelfUin());
    for (const Case& c : {Case{1, 20, 10, S_OK, {"5005 status 10"}}, Case{1, 10, 20, S_OK, {"5005 status 20"}},
                          Case{1, 20, 20, S_OK, {}}, Case{1, 10, 30, S_OK, {}}, Case{2, 10, 20, E_INVALIDARG, {}}}) {
        SCOPED_TRACE(std::to_string(c.before) + "->" + std::to_string(c.now));
        log.clear();
        UiDriver::OnMain([&] {
            CComPtr<IMVData> status;
            Util::Data::CreateMVData(&status);
            status->SetWord("wStatus", c.now);
            status->SetWord("wPreviousStatus", c.before);
            EXPECT_EQ(mgr->OnIMStatusChange(c.kind, self, status), c.result);
        });
        EXPECT_EQ(log, c.told);
    }
}

TEST_F(WndMgrTest, UnbindingShowsTheBoxAndClosesTheWindow) {
    Open(kDin);
    // The answer is queued before the call, so the box finds it waiting when it is shown.
    ui::BoxScript::QueueAnswer(ui::BoxScript::kOk);
    UiDriver::OnMain([&] {
        // Type 5 returns S_OK as well, so the single box counted below is what proves that it was
        // ignored.
        EXPECT_EQ(mgr->OnAdminUnBind(kDin, 5, nullptr), S_OK);  // not an unbind of the administrator
        EXPECT_EQ(mgr->OnAdminUnBind(kDin, 2, nullptr), S_OK);
    });
    Turn();
    const std::vector<ui::ShownBox> shown = ui::BoxScript::Shown();
    ASSERT_EQ(shown.size(), 1u);
    // No message was passed in, so the text is built around the window's own string, "Door". The
    // log has no "closed" line because the manager shut the window and the window did not close
    // itself.
    EXPECT_EQ(shown[0].text, L"Door was unbound by its administrator.");
    EXPECT_EQ(shown[0].title, L"Device unbound");
    EXPECT_EQ(shown[0].style, 48u);
    EXPECT_EQ(log, (std::vector<std::string>{"5005 show -", "5005 release", "5005 deleted"}));
}

// The device information of a public device: asked for over the big-data channel, and only an
// answer that says the device asked for is a camera opens its window.
TEST_F(WndMgrTest, APublicDeviceOpensOnlyOnAGoodAnswerAboutItself) {
    const std::string good =
        R"({"dev_sn":"SN-9","device_name":"Gate","device_type":2,"din":"5005","product_id":1000004107})";
    struct Case {
        const char* name;
        uint32_t result;  // the host's
        uint64_t ret;
        std::string data;
        bool opens;
    };
    // Each refused answer departs from the good one in the point its name gives. The id must be
    // JSON text, so 5005 as a number is refused although the value matches. "business error" and
    // "download failed" carry good data, which shows that either code alone is enough to refuse
    // it. The last two go past the limits on nesting and length: 20 arrays inside an object, and
    // more than 65536 characters.
    const Case cases[] = {
        {"good", 0, 0, good, true},
        {"another device", 0, 0, R"({"device_type":2,"din":"5006","product_id":1})", false},
        {"din as a number", 0, 0, R"({"device_type":2,"din":5005})", false},
        {"not a camera", 0, 0, R"({"device_type":3,"din":"5005"})", false},
        {"business error", 0, 7, good, false},
        {"download failed", 1, 0, good, false},
        {"empty", 0, 0, "", false},
        {"no object", 0, 0, "[1]", false},
        {"too deep", 0, 0, R"({"a":)" + std::string(20, '[') + std::string(20, ']') + "}", false},
        {"too long", 0, 0, R"({"din":"5005","device_type":2,"x":")" + std::string(64 * 1024, 'x') + "\"}",
         false},
    };
    // The test keeps its own reference to each download, so the request and the stop count can
    // still be read after the manager has dropped the fetcher.
    std::vector<CComPtr<host::testing::RecordingBigDataDownload>> downloads;
    context->RegisterObjectClass(IBigDataDownload::kIid, [&](REFIID iid, void** out) {
        downloads.push_back(new host::testing::RecordingBigDataDownload);
        return downloads.back()->QueryInterface(iid, out);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        UiDriver::OnMain([&] {
            EXPECT_EQ(mgr->OpenPublicDevice(kDin), S_OK);
            ASSERT_EQ(mgr->GetPendingInfoCount(), 1u);
            CComPtr<IMVData> data;
            ASSERT_EQ(downloads.back()->request->GetData("pReqProtoMsgData", &data), S_OK);
            EXPECT_STREQ(Util::Data::GetMVDataStr(data, "str_reqdata").c_str(),
                         L"{\"cmd\":\"CommDevSvr.deviceInfo\",\"din\":\"5005\",\"needCookie\":0}");
            CComPtr<IMVData> reply;
            Util::Data::CreateMVData(&reply);
            reply->SetStr("str_rspdata", Util::Convert::Utf8ToWS(c.data).c_str());
            reply->SetStr("str_errmsg", L"");
            reply->SetUInt64("int64_ret", c.ret);
            // A local reference keeps the sink alive through OnData, during which the manager
            // drops the pending request and its fetcher.
            CComPtr<IBigDataEvents> sink = downloads.back()->sink;
            sink->OnData(reply, 0, c.result);
            EXPECT_EQ(mgr->GetPendingInfoCount(), 0u);
            EXPECT_EQ(downloads.back()->stops, 1);  // the fetcher went
        });
        EXPECT_EQ(log, c.opens ? std::vector<std::string>{"5005 show - 1000004107 SN-9 Gate"}
                               : std::vector<std::string>{});
        // Closes the window of a case that opened one, and the turn after it deletes that window,
        // so the next case starts without any. The lines this logs are removed by the clear at the
        // top of the loop.
        UiDriver::OnMain([&] { mgr->OnCloseWnd(kDin); });
        Turn();
    }
}

// Without the host's big-data channel no answer can come: nothing waits for one.
TEST_F(WndMgrTest, APublicDeviceThatCannotBeAskedForLeavesNothingWaiting) {
    UiDriver::OnMain([&] {
        // The call reports S_OK even though no download class is registered here, so the pending
        // count is what shows that nothing was started.
        EXPECT_EQ(mgr->OpenPublicDevice(kDin), S_OK);
        EXPECT_EQ(mgr->GetPendingInfoCount(), 0u);
    });
    EXPECT_TRUE(made.empty());
}

TEST_F(WndMgrTest, TheOpenCountIsMoreThanOnceFromTwo) {
    UiDriver::OnMain([&] {
        // Starts at 9 so that the first pass, which expects 0, proves that the value was really
        // written.
        uint32_t count = 9;
        EXPECT_EQ(mgr->GetOpenCount(nullptr), E_FAIL);
        // Each pass checks first and then increases, so the counts seen are 0, 1, 2 and 3, and the
        // answer turns true at 2.
        for (uint32_t expected : {0u, 1u, 2u, 3u}) {
            EXPECT_EQ(mgr->GetOpenCount(&count), S_OK);
            EXPECT_EQ(count, expected);
            EXPECT_EQ(mgr->IsOpenedMoreThanOnce(), expected >= 2 ? 1 : 0);
            mgr->IncreaseOpenCount(kDin);
        }
    });
}

}  // namespace
}  // namespace devicewnd
