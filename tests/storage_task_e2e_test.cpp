// Storage tasks end to end: the plug-in's task manager in the stand-in host, driven through
// INEXTaskMgr as a storage page drives it, against the simulated storage device: requests on data
// point 90002 through the engine and the back end's routing, the device's answers and reports by the
// data-point route and by the push route with the get-data-point CGI, and the files of both legs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/base/md5.h"
#include "platform/base/settings.h"
#include "platform/host/host_subscriber.h"
#include "plugin/plugin_helpers.h"
#include "sim/backend_file_server.h"
#include "sim/ftn_http_server.h"
#include "sim/storage_device.h"
#include "sim/web_server.h"
#include "tests/history_page.h"
#include "tests/plugin_host.h"
#include "webbridge/nex_task_interfaces.h"
#include "webbridge/nex_task_mgr.h"

namespace {

// The session key has to be the same on both sides: SetUp puts it in the host's login session and
// also hands it to the device's CGI on the web server.
constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000077ULL;
constexpr uint64_t kStorage = 9000000901ULL;
const std::string kSessionKey = "session-key-of-the-test";

// Turns each callback into one text line of kind, key and value, such as "status K 6" for a task
// K, so that tests can compare order and number of events as plain strings.
class TaskHeard final : public host::Subscriber<INEXTaskNotify> {
public:
    TaskHeard() : Subscriber({L"OnTaskTransferProgress", L"OnTaskTransferComplete", L"OnTaskStatuschange"}) {}
    // The numbers after the type are left out of the line, so two progress events of one task and
    // type read the same; tests count them and don't look at amounts.
    HRESULT OnTaskTransferProgress(uint64_t, const CMVStringW*, const CMVStringW* key, int32_t type, uint64_t,
                                   uint64_t, double) override {
        Hear("progress " + Util::Convert::Utf8FromWS(key->str()) + " " + std::to_string(type));
        return S_OK;
    }
    HRESULT OnTaskTransferComplete(uint64_t, const CMVStringW*, const CMVStringW* key, int32_t error) override {
        Hear("complete " + Util::Convert::Utf8FromWS(key->str()) + " " + std::to_string(error));
        return S_OK;
    }
    HRESULT OnTaskStatuschange(uint64_t, const CMVStringW*, const CMVStringW* key, int16_t status) override {
        Hear("status " + Util::Convert::Utf8FromWS(key->str()) + " " + std::to_string(status));
        return S_OK;
    }
};

// Reads the file in binary, so that no byte is translated before hashing. A path that can't be
// opened gives the MD5 of no bytes, not an error, so the tests wait for a task's success before
// they compare.
std::string Md5Of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return vx::ToHex(vx::Md5({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
}

// Test bodies run on a thread of their own, while the task manager is used on the host's main
// loop. Every call on tasks therefore goes through host.OnMain, either in the test itself or in
// one of the helpers.
class StorageTaskE2ETest : public ::testing::Test {
protected:
    // Joins the peers before the host starts: server address and port, account, session key,
    // device and subscriber come first, and the task manager is asked for only once the host has
    // started and settled.
    void SetUp() override {
        vx::Settings::Instance().Set("web.cgi_server", web.BaseUrl());
        files.SetHttpPort(http.Port());
        host.AddAccount(kAccount, kTinyId);
        host.host->LoginSession()->SetBuffer("bufZelogin2SKey", {kSessionKey.begin(), kSessionKey.end()});
        device = std::make_unique<sim::StorageDevice>(kStorage, kTinyId, host.dir.Path() + "/nas",
                                                      host.dir.Path() + "/nas_recv", host.devices, files);
        device->ServeCgi(web, kSessionKey);
        // The back end's notice of new values goes to the host's connection as system data.
        device->SetPushNoticeSink(host.HostSysDataSink());
        host.host->Context()->SubscribeHostEvent(IID_OF(INEXTaskNotify), GUID_NULL, nullptr,
                                                 static_cast<INEXTaskNotify*>(heard.get()));
        host.Start();
        host.Settle();
        host.OnMain([this] {
            host.objects->Object(webbridge::CNEXTaskMgr::kClsid).QueryInterface(tasks);
        });
        // Checked out here because a fatal assertion returns only from the function it stands in;
        // inside the lambda it would not end SetUp.
        ASSERT_TRUE(tasks);
    }
    void TearDown() override {
        // The pointer is let go on the loop it was obtained and used on. Release also clears it,
        // so the member's destructor, which runs on the test's thread, has nothing left to
        // release.
        host.OnMain([this] { tasks.Release(); });
    }
    // Waits in real time (the peers run on threads of their own over loopback) until `done`.
    bool WaitFor(const std::function<bool()>& done) {
        // At most 1500 rounds of 10 ms, so at least 15 s of real time before giving up, in which
        // the manual clock moves by 1500 * 20 = 30000 ms. As done already runs on the main loop,
        // conditions call Status and not StatusNow.
        for (int i = 0; i < 1500; ++i) {
            host.clock->Advance(20);  // the transfers' own short timers
            bool ok = false;
            host.OnMain([&] { ok = done(); });
            if (ok) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // On the main loop.
    int16_t Status(const std::wstring& key) {
        // Stays -1 if the call writes no status, which matches none of the states the tests
        // expect.
        int16_t status = -1;
        tasks->GetTaskStatus(kStorage, L"admin", key, &status);
        return status;
    }
    // From the test's thread.
    int16_t StatusNow(const std::wstring& key) {
        int16_t status = -1;
        host.OnMain([&] { status = Status(key); });
        return status;
    }
    // Gives the new task's key, or an empty string if no task was made. It enters the main loop by
    // itself, so it is called from the test's thread.
    std::wstring AddDownload(const wchar_t* remote) {
        webbridge::NASTaskMap out;
        host.OnMain([&] {
            tasks->AddDownloadTasks(kStorage, L"admin", Util::Convert::Utf8ToWS(local), {{remote, 0, 0}}, &out);
        });
        return out.empty() ? std::wstring() : out.begin()->first;
    }
    // What the subscriber heard of `key`, each line without the key: "status 6", "progress 1", ...
    std::vector<std::string> HeardOf(const std::wstring& key) {
        // The spaces on both sides make the whole key match, not a key that merely starts with it.
        // For "status K 6" the match is at 6, which leaves "status" before it and "6" after it:
        // "status 6".
        const std::string k = " " + Util::Convert::Utf8FromWS(key) + " ";
        std::vector<std::string> lines;
        for (const std::string& line : heard->Heard()) {
            const size_t at = line.find(k);
            if (at != std::string::npos) lines.push_back(line.substr(0, at) + " " + line.substr(at + k.size()));
        }
        return lines;
    }
    void Put(const std::string& devicePath, const std::string& content) {
        const std::string path = device->ResolveInRoot(devicePath);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The stream is a temporary, closed at the end of the statement, so the content is on disk
        // before a test asks the device for it.
        std::ofstream(path, std::ios::binary) << content;
    }

    // Members are built in this order and destroyed in reverse: files needs host.backend and local
    // needs host.dir, so host stands before both, and the device goes before the servers and the
    // host it was given.
    sim::WebServer web;
    tests::PluginHost host{kAccount};
    sim::FileServerService files{host.backend};
    sim::FtnHttpServer http;
    std::unique_ptr<sim::StorageDevice> device;
    CComPtr<TaskHeard> heard{new TaskHeard};
    CComPtr<INEXTaskMgr> tasks;
    // The fixture only names this folder. Tests that place files in it create it first.
    std::string local = host.dir.Path() + "/downloads";
};

// The first download is cancelled while the device stalls. Then both keys are named as failing, so
// the failure has a chance to overwrite the cancelled state as well as the running one.
TEST_F(StorageTaskE2ETest, AFailedStartFailsTheRunningDownloadAndLeavesTheCancelledOne) {
    sim::StorageDevice::Switches switches;
    switches.bStall = true;
    device->SetSwitches(switches);
    const std::wstring cancelled = AddDownload(L"docs\\a.bin");
    host.OnMain([&] { tasks->CancelTask(kStorage, L"admin", cancelled); });
    // Changes only the local copy; the device keeps the plain stall until the next SetSwitches.
    // The second key has to be known before both can be handed over, and the retry comes after
    // that.
    switches.failTasks = {Util::Convert::Utf8FromWS(cancelled)};
    const std::wstring running = AddDownload(L"docs\\b.bin");
    switches.failTasks.insert(Util::Convert::Utf8FromWS(running));
    device->SetSwitches(switches);
    host.OnMain([&] { tasks->RetryTask(kStorage, L"admin", running); });
    ASSERT_TRUE(WaitFor([&] { return Status(running) == NEXTask::TaskStatus_Failed; }));
    EXPECT_EQ(StatusNow(cancelled), NEXTask::TaskStatus_Cancel);
    const std::vector<std::string> requests = device->Requests();
    // Three requests are certain: the start of a.bin, the cancel's control and the start of b.bin.
    // The retry may add another, hence "at least". The control is expected second, at index 1.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_NE(requests[1].find("\"subid\":1002"), std::string::npos) << requests[1];
}

TEST_F(StorageTaskE2ETest, ThePushRouteFetchesOneValueMoreThanAreOutstanding) {
    sim::StorageDevice::Switches switches;
    switches.bPushRoute = true;
    // No task has the key "none", and nothing is put at docs/missing.bin.
    switches.failTasks = {"none"};
    device->SetSwitches(switches);
    const std::wstring key = AddDownload(L"docs\\missing.bin");  // answered as failed
    ASSERT_TRUE(WaitFor([&] { return Status(key) == NEXTask::TaskStatus_Failed; }));
    const std::vector<uint32_t> fetches = device->Fetches();
    // Fatal, since the checks below read the first element. It also shows that the answer was
    // fetched, not delivered by the data-point route.
    ASSERT_FALSE(fetches.empty());
    EXPECT_EQ(fetches[0], 1u);
    EXPECT_EQ(web.CgiRequests()[0].find(kSessionKey), std::string::npos) << "the key stays out of the URL";
}

TEST_F(StorageTaskE2ETest, ARemotePathThatLeavesTheFolderMakesNoTask) {
    // None of these ends in a name a file could be saved under, so AddDownload finds no task and
    // returns the empty string.
    for (const wchar_t* remote : {L"dir\\..", L"..", L""}) EXPECT_EQ(AddDownload(remote), L"");
    // These do end in a usable name, so two outcomes are accepted: no task at all, or a task whose
    // file name is plain, without any part of the path that led out of the folder.
    for (const wchar_t* remote : {L"a/../../x", L"..\\..\\x", L"C:x"}) {
        const std::wstring key = AddDownload(remote);
        webbridge::NASTaskMap all;
        host.OnMain([&] {
            uint32_t f = 0, s = 0, c = 0;
            tasks->QueryTaskList(kStorage, L"admin", 0, &all, &f, &s, &c);
        });
        if (key.empty()) continue;
        const std::wstring name = webbridge::GetTaskStr(all[key], webbridge::task_key::kFileName);
        EXPECT_TRUE(webbridge::IsPlainFileName(name)) << Util::Convert::Utf8FromWS(name);
    }
}

TEST_F(StorageTaskE2ETest, ADownloadLandsBesideTheFilesOfItsName) {
    std::string content;
    // The i / 97 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 31 * 256 + 2, cut to 2. A block written twice or in the wrong place thus changes the
    // hash.
    for (int i = 0; i < 200000; ++i) content.push_back(static_cast<char>(i * 31 + i / 97));
    Put("docs/report.pdf", content);
    std::filesystem::create_directories(local);
    // With both report.pdf and report (1).pdf taken, the first free name is report (2).pdf, which
    // is where the download is looked for.
    std::ofstream(local + "/report.pdf") << "one";
    std::ofstream(local + "/report (1).pdf") << "two";
    const std::wstring key = AddDownload(L"docs\\report.pdf");
    ASSERT_TRUE(WaitFor([&] { return Status(key) == NEXTask::TaskStatus_Success; })) << StatusNow(key);
    EXPECT_EQ(Md5Of(local + "/report (2).pdf"), Md5Of(device->ResolveInRoot("docs/report.pdf")));
    const std::string k = Util::Convert::Utf8FromWS(key);
    std::vector<std::string> statuses;
    for (const std::string& line : heard->Heard()) {
        // rfind from position 0 is a starts-with test. The expected statuses have one digit, so
        // the last character is the status.
        if (line.rfind("status " + k, 0) == 0) statuses.push_back(line.substr(line.size() - 1));
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"6", "7"}));
}

}  // namespace

namespace {

TEST_F(StorageTaskE2ETest, TwoUploadsReachTheDeviceWhole) {
    std::string image, archive;
    // The two files differ in length and pattern, so contents swapped between the tasks would fail
    // the hash checks.
    for (int i = 0; i < 150000; ++i) image.push_back(static_cast<char>(i * 7 + i / 13));
    for (int i = 0; i < 90000; ++i) archive.push_back(static_cast<char>(i * 11 + i / 7));
    std::filesystem::create_directories(local);
    std::ofstream(local + "/photo.png", std::ios::binary) << image;
    std::ofstream(local + "/backup.zip", std::ios::binary) << archive;
    webbridge::NASTaskMap out;
    host.OnMain([&] {
        tasks->AddUploadTasks(kStorage, L"admin", L"/photos",
                              {Util::Convert::Utf8ToWS(local + "/photo.png"), Util::Convert::Utf8ToWS(local + "/backup.zip")},
                              &out);
    });
    ASSERT_EQ(out.size(), 2u);
    // Waits in the order of the keys, not of finishing. That is enough, as a task that is done
    // early still reads as successful when its turn comes.
    for (const auto& [key, record] : out) {
        ASSERT_TRUE(WaitFor([&] { return Status(key) == NEXTask::TaskStatus_Success; })) << StatusNow(key);
        const std::string k = Util::Convert::Utf8FromWS(key);
        std::vector<std::string> statuses;
        for (const std::string& line : heard->Heard()) {
            if (line.rfind("status " + k, 0) == 0) statuses.push_back(line.substr(line.size() - 1));
        }
        // The device's report may overtake the account's end of the first leg; 7 stays then.
        const bool inOrder = statuses == std::vector<std::string>{"4", "7"} || statuses == std::vector<std::string>{"7"};
        EXPECT_TRUE(inOrder) << k << " heard " << statuses.size() << " status changes";
    }
    EXPECT_EQ(Md5Of(device->ResolveInRoot("photos/photo.png")), Md5Of(local + "/photo.png"));
    EXPECT_EQ(Md5Of(device->ResolveInRoot("photos/backup.zip")), Md5Of(local + "/backup.zip"));
    // Each finished upload says so in the device's conversation.
    const std::vector<CComPtr<IMVData>> conversation = tests::StoredConversation(host, kStorage);
    // The uploads may finish in either order, so the messages are compared without order; a
    // multiset still shows one that was stored twice.
    std::multiset<std::string> said;
    std::string name;
    host.OnMain([&] {
        for (const CComPtr<IMVData>& message : conversation) {
            said.insert(Util::Convert::Utf8FromWS(plugin::GetMsgPreviewText(message)));
        }
        name = Util::Convert::Utf8FromWS(plugin::GetDeviceDisplayName(kStorage));
    });
    EXPECT_EQ(said, (std::multiset<std::string>{"photo.png was uploaded to " + name + ".",
                                                "backup.zip was uploaded to " + name + "."}));
}

// One call cancels a download the device has not started sending and an upload it has not
// reported: both are cancelled, and the device hears one task control naming both.
TEST_F(StorageTaskE2ETest, OneCallCancelsADownloadWaitingOnTheDeviceAndAnUploadItHolds) {
    sim::StorageDevice::Switches switches;
    // The stall holds both tasks open: the download stays on the device's leg and the upload stays
    // unreported, so the cancel meets each of them unfinished.
    switches.bStall = true;
    device->SetSwitches(switches);
    Put("docs/a.bin", "download me");
    std::filesystem::create_directories(local);
    std::ofstream(local + "/up.bin", std::ios::binary) << std::string(50000, 'u');
    const std::wstring download = AddDownload(L"docs\\a.bin");
    webbridge::NASTaskMap out;
    host.OnMain([&] {
        tasks->AddUploadTasks(kStorage, L"admin", L"/in", {Util::Convert::Utf8ToWS(local + "/up.bin")}, &out);
    });
    ASSERT_EQ(out.size(), 1u);
    const std::wstring upload = out.begin()->first;
    ASSERT_TRUE(WaitFor([&] { return Status(upload) == NEXTask::TaskStatus_UploadSer2Dev; })) << StatusNow(upload);
    ASSERT_EQ(StatusNow(download), NEXTask::TaskStatus_DownDev2Ser);
    // Taken once both tasks are waiting on the device, so that a request beyond this count comes
    // from the cancel.
    const size_t before = device->Requests().size();
    // Operation 2 is the cancel, given both keys in one call.
    host.OnMain([&] { tasks->OperateTasks(kStorage, L"admin", 2, {download, upload}); });
    // Both read as cancelled as soon as the call returns, before the device's request is waited
    // for.
    EXPECT_EQ(StatusNow(download), NEXTask::TaskStatus_Cancel);
    EXPECT_EQ(StatusNow(upload), NEXTask::TaskStatus_Cancel);
    ASSERT_TRUE(WaitFor([&] { return device->Requests().size() > before; }));
    // Gives a second control, if one were sent per task, time to show up before the exact count is
    // checked.
    host.clock->Advance(200);
    const std::vector<std::string> requests = device->Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const std::string& control = requests.back();
    EXPECT_NE(control.find("\"subid\":1002"), std::string::npos) << control;
    for (const std::wstring& key : {download, upload})
        EXPECT_NE(control.find(Util::Convert::Utf8FromWS(key)), std::string::npos) << control;
}

// The device's own leg of a download is reported twice on the way; a report that repeats or does
// not grow the progress is no news to the page.
TEST_F(StorageTaskE2ETest, RepeatedOrFlatProgressOfTheDevicesLegIsHeardOnce) {
    std::string content;
    for (int i = 0; i < 90000; ++i) content.push_back(static_cast<char>(i * 13 + i / 101));
    Put("docs/clip.bin", content);
    // Two growing reports and the leg's end make 3 events. If the second report doesn't grow, only
    // the first and the end are heard, which makes 2. Sending each report twice changes neither
    // count.
    struct Case {
        const char* what;
        bool repeat, flat;
        size_t progressBeforeSending;  // events until the device starts sending: its reports, then its end
    } cases[] = {
        {"growing", false, false, 3},
        {"each report twice", true, false, 3},
        {"not growing", false, true, 2},
        {"not growing, each twice", true, true, 2},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so no switch carries over from the case before.
        sim::StorageDevice::Switches switches;
        switches.bRepeatProgress = c.repeat;
        switches.bFlatProgress = c.flat;
        device->SetSwitches(switches);
        // Without this the next download would land beside the last one under a numbered name, and
        // the hash check would read the earlier case's clip.bin.
        std::filesystem::remove_all(local);
        std::filesystem::create_directories(local);
        const std::wstring key = AddDownload(L"docs\\clip.bin");
        ASSERT_TRUE(WaitFor([&] { return Status(key) == NEXTask::TaskStatus_Success; })) << c.what;
        EXPECT_EQ(Md5Of(local + "/clip.bin"), Md5Of(device->ResolveInRoot("docs/clip.bin"))) << c.what;
        // The subscriber keeps its lines over all four cases; picking by key leaves those of this
        // case's task.
        const std::vector<std::string> lines = HeardOf(key);
        const auto sending = std::find(lines.begin(), lines.end(), "status 6");
        ASSERT_NE(sending, lines.end()) << c.what;
        // Counts only up to "status 6", as the progress after it belongs to the second leg, whose
        // number of events is not fixed here.
        const auto progress = std::count_if(lines.begin(), sending, [](const std::string& l) {
            return l.rfind("progress ", 0) == 0;
        });
        EXPECT_EQ(static_cast<size_t>(progress), c.progressBeforeSending) << c.what;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "status 7"), 1) << c.what;
    }
}

}  // namespace

