// nexhost: the stand-in host program. It starts the host's services (its CS requests carried to
// nexsim over its own TCP connection as command 985), loads the plug-in (libNEX.so), creates the
// bridge, the engine and the data-point notification through their class factories in the order of
// the host's class table, and prints what its subscribers of the engine's events hear while the
// engine signs the host's account in, then the account's devices with name, status and product (as
// stored by an earlier run in the same data folder, then as fetched), then the devices of the
// plug-in's device list, each with its icon's cache file once the icon came from nexsim's icon
// server (--web-server, the base URL the string table's icon and settings templates take), then the host's contact
// list with the plug-in's device folder ("contacts:" lines) once the list came, after the account went
// offline and after it came back; with --snapshot DIR it draws that list to DIR/ContactList.png. A
// plug-in that finds the host's version (--host-version, default 20.28) too old asks it to exit: the
// session ends there with code 1. It
// reaches the core only through the plug-in, and calls into the plug-in only on its main loop, as a
// host does.
//
//   nexhost --port P [--address 127.0.0.1] [--account 10001] [--data DIR] [--wait-ms 30000] [--plugin SO]
//           [--file-device DIN] [--lan-ip A] [--web-server URL] [--log-level 1-4] [--log-stderr]
//           [--snapshot DIR] [--host-version MAJOR.MINOR] [--speech-wav DIR] [--printer-targets FILE]
//           [--messages N] [--script FILE]
//
// After the login the host readies the print tasks of the account's printers and tells the printer
// discovery of a command from the PC, then prints what its search found; --printer-targets FILE is
// the printers the search library probes (apps/nexhost/printers.h).
//
// With --messages N it polls until N device messages arrived before it opens the window of the
// device that sent them (the load of a large account, nexsim --messages).
//
// With --script FILE the session is that script's steps (script_parser.h, script_runner.h) once the
// plug-in started: a user's session through the plug-in's UI, one line per step with its outcome, the
// dumps that changed, and PNGs of the windows in --snapshot DIR (DIR/snapshots of the data folder when
// not given); the voice clips played go to --speech-wav DIR (the data folder's voice/ when not given).
// A malformed line is reported with its number before anything starts (exit 2); the first step whose
// outcome is not the expected one ends the session (exit 1).
//
// With --file-device, nexhost then sends a file to device DIN through the engine and waits for one
// from it (file_exchange.h); --lan-ip A is the address its LAN code takes as this machine's
// (apps/options.h).
//
// The log of the host, the plug-in and the core goes to nexhost.log in the data folder (its path is
// printed at the end), at the level of --log-level (the base library's when not given); with
// --log-stderr it goes to standard error instead.
//
// Exits 0 when the login (and the file exchange, if asked) succeeded, 1 when it failed or no result
// came in time, 2 on bad arguments. Whatever the link does, it ends within --wait-ms of its start
// with a "session:" line on a flushed standard output: every wait, and every round trip on the link,
// ends by then. A back end that stays silent ends the login with a time-out after the request's
// tries × time-out.

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "apps/nexhost/device_window.h"
#include "apps/nexhost/engine_subscribers.h"
#include "apps/nexhost/file_exchange.h"
#include "apps/nexhost/live_script_host.h"
#include "apps/nexhost/plugin_loader.h"
#include "apps/nexhost/printers.h"
#include "apps/nexhost/push_poller.h"
#include "apps/nexhost/script_parser.h"
#include "apps/nexhost/script_runner.h"
#include "platform/host/ui/element_painter.h"
#include "platform/host/ui/rd_api.h"
#include "apps/options.h"
#include "apps/run_folder.h"
#include "platform/base/log.h"
#include "platform/base/sync.h"
#include "platform/host/host_contact_list.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "platform/host/proto_data_source.h"
#include "platform/base/settings.h"
#include "platform/host/shell_recorder.h"
#include "platform/host/host_files.h"
#include "plugin/contact_list_ext_mgr.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"
#include "plugin/nex_engine.h"
#include "sim/host_cs_command.h"
#include "sim/host_link.h"
#include "sim/host_push_poll.h"

namespace {

using Clock = std::chrono::steady_clock;

// Where the log went; empty when it goes to standard error.
std::string g_strLogPath;

// Ends the process with a last line: the core's threads run until the process ends (a link thread
// may sit in a read of a back end that holds it), so nothing is unwound or joined under them.
[[noreturn]] void Finish(sim::RemoteBackend& backend, int code, const std::string& line) {
    if (!g_strLogPath.empty()) std::printf("nexhost: log in %s\n", g_strLogPath.c_str());
    std::printf("session: %s\n", line.c_str());
    std::fflush(stdout);
    backend.Close();
    std::_Exit(code);
}

// Every call of the host into the plug-in, from this program's own thread.
void OnMain(const std::function<void()>& block) { Util::Misc::RunOnMainLoop(block); }

// Until every CS request sent so far has its answer or time-out, or the deadline.
void WaitForCSRequests(host::HostCSService& cs, Clock::time_point deadline) {
    for (;;) {
        const host::HostCSService::Counters c = cs.GetCounters();
        if (c.sent == c.answered + c.timedOut + c.cancelled || Clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The host's own session key of this run; a secret, never printed.
std::vector<uint8_t> SessionKey() {
    std::random_device random;
    std::vector<uint8_t> key(16);
    for (uint8_t& b : key) b = static_cast<uint8_t>(random());
    return key;
}

// The sensor of nexsim's account 10001.
constexpr uint64_t kSensor = 9000000001ULL;
// nexsim's camera of account 10001 that sends messages.
constexpr uint64_t kMessagingCamera = 9100000004ULL;
constexpr uint64_t kPublicCamera = 9100000009ULL;  // in no account's list

// The account's devices as the engine lists them, each with its product's name when known.
void PrintDevices(const char* label, INEXEngine& api) {
    CComPtr<IMVArray> list;
    api.GetDeviceList(&list);
    for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
        CComPtr<IMVData> device, product;
        if (FAILED(list->GetItem(i, &device)) || !device) continue;
        uint64_t din = 0;
        uint32_t productId = 0;
        uint16_t status = 0;
        CMVBSTR name, productName;
        device->GetUInt64("u64Din", &din);
        device->GetDWord("dwPruductId", &productId);
        device->GetWord("shUserStatus", &status);
        device->GetStr("strName", &name);
        if (SUCCEEDED(api.GetProductInfo(productId, &product)) && product)
            product->GetStr("strDeviceName", &productName);
        std::printf("%s: device %" PRIu64 " \"%ls\" %s product %u \"%ls\"\n", label, din,
                    name ? static_cast<const wchar_t*>(name) : L"", status == 10 ? "online" : "offline",
                    productId, productName ? static_cast<const wchar_t*>(productName) : L"?");
    }
    std::fflush(stdout);
}

// The plug-in's device list, refreshed, with each device's icon once it came (or after a few seconds
// without, when the server failed): its cache file, else its default picture.
void PrintDeviceIcons(host::HostServices& host, Clock::time_point deadline) {
    CComPtr<IDeviceListProvider> provider;
    OnMain([&] {
        if (SUCCEEDED(host.Context()->QueryHostService(plugin::service::kDeviceList, IID_OF(IDeviceListProvider),
                                                       provider.ppv())) &&
            provider) {
            provider->Refresh();
        }
    });
    if (!provider) return;
    const Clock::time_point until = std::min(deadline, Clock::now() + std::chrono::seconds(5));
    bool arrived = false;
    while (!arrived && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        OnMain([&] {
            const std::vector<plugin::DeviceItemPtr>* items = nullptr;
            provider->GetItemList(&items);
            arrived = std::all_of(items->begin(), items->end(),
                                  [](const plugin::DeviceItemPtr& item) { return !item->m_strIconPath.empty(); });
        });
    }
    OnMain([&] {
        const std::vector<plugin::DeviceItemPtr>* items = nullptr;
        provider->GetItemList(&items);
        for (const plugin::DeviceItemPtr& item : *items) {
            const bool cached = !item->m_strIconPath.empty();
            std::printf("icon: device %" PRIu64 " \"%ls\" %s %ls\n", item->m_u64Din, item->m_strName.c_str(),
                        cached ? "cached in" : "default", cached ? FS::ConvertToPureFile(item->m_strIconPath).c_str()
                                                                  : item->m_strDefaultIconPath.c_str());
        }
    });
    std::fflush(stdout);
}

// The host's contact list as it shows now, one "contacts:" line per folder and entry.
void PrintContactList(host::HostContactList& list, const char* when) {
    std::string dump;
    OnMain([&] { dump = list.Dump(); });
    std::printf("contacts (%s):\n", when);
    size_t start = 0;
    for (size_t end; (end = dump.find('\n', start)) != std::string::npos; start = end + 1) {
        std::printf("contacts: %s\n", dump.substr(start, end - start).c_str());
    }
    std::fflush(stdout);
}

// Waits (real time, until `deadline`) until `subscriber` heard `line`.
bool WaitToHear(apps::DeviceSubscriber& subscriber, const std::string& line, Clock::time_point deadline) {
    for (;;) {
        for (const std::string& heard : subscriber.Heard()) {
            if (heard.rfind(line, 0) == 0) return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

// Draws the template's window, shown, and every other open window to one PNG each in `folder`,
// on the main loop. 0 when at least one picture was written.
int Snapshot(const std::string& folder, const std::string& window) {
    Util::Misc::InitAsyncMsgLoops(false);
    std::vector<std::string> files;
    Util::Misc::RunOnMainLoop([&] {
        CComPtr<IRDElement> root;
        CComPtr<IRDWindow> shown;
        const std::wstring path = L"NEXxtml:" + Util::Convert::Utf8ToWS(window);
        if (SUCCEEDED(Util::RD::RawCreateRDElementByXtml(path.c_str(), &root, nullptr, nullptr, 0)) &&
            SUCCEEDED(root->QueryInterface(IID_OF(IRDWindow), shown.ppv()))) {
            shown->ShowWindow(5);
        }
        files = ui::SnapshotOpenWindows(folder);
        if (root) root->Destroy();
    });
    Util::Misc::ShutdownAsyncMsgLoops();
    for (const std::string& file : files) std::printf("snapshot: %s\n", file.c_str());
    if (files.empty()) std::fprintf(stderr, "nexhost: no window to draw from \"%s\"\n", window.c_str());
    return files.empty() ? 1 : 0;
}

int main(int argc, char** argv) {
    // A peer that goes away mid-answer fails that send only, never the process.
    std::signal(SIGPIPE, SIG_IGN);
    apps::Options options("nexhost",
                          "--port P [--address A] [--account N] [--data DIR] [--wait-ms MS] [--plugin SO] "
                          "[--file-device DIN] [--lan-ip A] [--web-server URL] [--log-level 1-4] [--log-stderr] [--snapshot DIR] "
                          "[--host-version MAJOR.MINOR] [--stay-ms MS] [--speech-wav DIR] [--printer-targets FILE] "
                          "[--messages N] [--script FILE] | "
                          "--snapshot DIR [--window FILE|TEMPLATE]");
    uint64_t port = 0, account = 0, waitMs = 0, fileDevice = 0, logLevel = 0, stayMs = 0, expectedMessages = 0;
    if (!options.Parse(argc, argv,
                       {"--port", "--address", "--account", "--data", "--wait-ms", "--plugin",
                        "--file-device", "--lan-ip", "--log-level", "--snapshot", "--window", "--web-server",
                         "--host-version", "--stay-ms", "--speech-wav", "--printer-targets", "--messages", "--script"},
                       {"--log-stderr"})) {
        return 2;
    }
    // With --port the session runs and draws the contact list at its end; without, the template.
    const std::string snapshotFolder = options.Text("--snapshot", "");
    if (!snapshotFolder.empty() && options.Text("--port", "").empty()) {
        return Snapshot(snapshotFolder, options.Text("--window", "NEX.xml|NEXMainWnd"));
    }
    if (!options.Number("--file-device", 0, 0, UINT64_MAX, fileDevice) || !options.ApplyLanIp() ||
        !options.Number("--port", 0, 1, 0xFFFF, port) ||
        !options.Number("--account", 10001, 1, UINT64_MAX, account) ||
        // Above the login's 3 tries of 5 s.
        !options.Number("--wait-ms", 30000, 1, UINT32_MAX, waitMs) ||
        !options.Number("--log-level", 0, 0, VXLOG_DETAIL, logLevel) ||
        !options.Number("--stay-ms", 0, 0, UINT32_MAX, stayMs) ||
        !options.Number("--messages", 0, 0, UINT32_MAX, expectedMessages)) {
        return 2;
    }
    // The whole script is read before anything starts, so a malformed line costs no session.
    std::optional<apps::ParsedScript> script;
    if (const std::string file = options.Text("--script", ""); !file.empty()) {
        std::ifstream in(file);
        if (!in) {
            std::fprintf(stderr, "nexhost: cannot read the script %s\n", file.c_str());
            return 2;
        }
        script = apps::ParseScript(in);
        if (!script->error.empty()) {
            std::fprintf(stderr, "nexhost: script %s: %s\n", file.c_str(), script->error.c_str());
            return 2;
        }
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    const std::string address = options.Text("--address", "127.0.0.1");
    if (const std::string version = options.Text("--host-version", ""); !version.empty()) {
        vx::Settings::Instance().Set("host.version", version);
    }
    if (const std::string web = options.Text("--web-server", ""); !web.empty()) {
        vx::Settings::Instance().Set("web.icon_server", web);
        vx::Settings::Instance().Set("web.cgi_server", web);
    }
    if (logLevel != 0) vx::SetLogLevel(static_cast<int>(logLevel));
    // Opening a device's file starts this program with the path; without it requests are only recorded.
    host::SetShellOpener(vx::Settings::Instance().GetString("host.shell_opener", ""));
    const std::optional<apps::RunFolder> run = apps::OpenRunFolder(options, "nexhost");
    if (!run) return 1;
    const std::string& dataDir = run->path;
    g_strLogPath = run->log;

    sim::RemoteBackend backend(address, static_cast<uint16_t>(port));
    if (!backend.Connect()) {
        Finish(backend, 1, "cannot connect to nexsim at " + address + ":" + std::to_string(port));
    }
    std::printf("nexhost: connected to nexsim at %s:%" PRIu64 ", data folder %s\n", address.c_str(), port,
                dataDir.c_str());

    host::HostServices::Options hostOptions;
    hostOptions.strDataFolder = dataDir;
    hostOptions.strStringTable = NEX_STRING_TABLE;
    // The stored list shows as an earlier run left it: the login's answers, which change it, wait
    // until it is printed (under load the plug-in's start can take longer than their round trips).
    std::promise<void> storedShown;
    hostOptions.csLink = [link = sim::HostCSLink(backend), shown = storedShown.get_future().share()](
                             const std::string& cmd, const std::vector<uint8_t>& body) {
        shown.wait();
        return link(cmd, body);
    };
    hostOptions.u64SelfUin = account;
    // The speech engine's sound (voice clips played) as WAV files there; discarded without it.
    hostOptions.strSpeechWavFolder = options.Text("--speech-wav", script ? dataDir + "/voice" : "");
    if (!hostOptions.strSpeechWavFolder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(hostOptions.strSpeechWavFolder, error);
    }
    const std::string speechFolder = hostOptions.strSpeechWavFolder;
    // A script's talk steps put the WAV they name there.
    if (script) hostOptions.strMicrophoneWav = apps::LiveScriptHost::MicrophoneIn(dataDir);
    host::HostServices host(std::move(hostOptions));
    if (!apps::InstallPrinterSearch(dataDir, options.Text("--printer-targets", ""))) return 1;
    host.LoginSession()->SetBuffer("bufZelogin2SKey", SessionKey());
    // The contact list is there before the plug-in's extension manager starts, as in the host.
    std::unique_ptr<host::HostContactList> contacts;
    OnMain([&] { contacts = std::make_unique<host::HostContactList>(host.Context()); });

    CComPtr<apps::LoginSubscriber> logins(new apps::LoginSubscriber);
    CComPtr<apps::DeviceSubscriber> devices(new apps::DeviceSubscriber);
    // Two data-point subscribers of nexsim's sensor: one for its temperature, one for its humidity.
    CComPtr<apps::DataPointSubscriber> temperature(new apps::DataPointSubscriber);
    CComPtr<apps::DataPointSubscriber> humidity(new apps::DataPointSubscriber);
    CComPtr<apps::FileSubscriber> files(new apps::FileSubscriber);
    CComPtr<apps::MsgComeSubscriber> messages(new apps::MsgComeSubscriber);
    // A script's steps tell the session themselves.
    if (!script) {
        messages->SetEcho("event: ");
        logins->SetEcho("event: ");
        devices->SetEcho("event: ");
        files->SetEcho("event: ");
        temperature->SetEcho("event (property 7 subscriber): ");
        humidity->SetEcho("event (property 8 subscriber): ");
    }
    host.Context()->SubscribeHostEvent(IID_OF(NEXEngineEvents), GUID_NULL, nullptr,
                                       static_cast<NEXEngineEvents*>(logins.get()));
    host.Context()->SubscribeHostEvent(IID_OF(NEXDeviceEvents), GUID_NULL, nullptr,
                                       static_cast<NEXDeviceEvents*>(devices.get()));
    const std::wstring sensor = std::to_wstring(kSensor);
    host.Context()->SubscribeHostEvent(IID_OF(NEXPushEvents), GUID_NULL, apps::DataPointFilter(sensor, L"7"),
                                       static_cast<NEXPushEvents*>(temperature.get()));
    host.Context()->SubscribeHostEvent(IID_OF(NEXPushEvents), GUID_NULL, apps::DataPointFilter(sensor, L"8"),
                                       static_cast<NEXPushEvents*>(humidity.get()));
    host.Context()->SubscribeHostEvent(IID_OF(NEXFileTransferEvents), GUID_NULL, nullptr,
                                       static_cast<NEXFileTransferEvents*>(files.get()));
    host.Context()->SubscribeHostEvent(IID_OF(IDeviceMsgEvents), GUID_NULL, nullptr,
                                       static_cast<IDeviceMsgEvents*>(messages.get()));

    // The plug-in's objects in the host's order (its class table): the bridge, the engine, the
    // data-point notification.
    apps::PluginLoader plugin;
    if (!plugin.Load(options.Text("--plugin", NEX_PLUGIN_PATH), host.Context())) {
        Finish(backend, 1, "the plug-in cannot be loaded");
    }
    std::printf(
        "plugin: start-up announced by \"%ls\"\n",
        plugin.WaitForStartup(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now())).c_str());
    const CComPtr<IUnknown> engine = plugin.Object(plugin::CNEXEngine::kClsid);
    CComPtr<INEXEngine> api;
    if (engine) OnMain([&] { engine.QueryInterface(api); });
    if (!api) Finish(backend, 1, "the plug-in cannot create its engine");
    if (const CComPtr<IUnknown> manager = plugin.Object(plugin::CNEXContactListExtMgr::kClsid)) {
        OnMain([&] { contacts->Attach(manager); });
    }
    // What an earlier run stored shows before the login's fetch: the engine loads it on the logic
    // loop as it starts, and the fetch waits for the login's answer, two round trips later.
    if (Quillet::MessageLoop* logic = Util::Misc::GetLogicThreadLoop()) {
        CVXEvent loaded;
        logic->Post([&loaded] { loaded.Signal(); });
        loaded.Wait();
    }
    if (api) OnMain([&] { PrintDevices("stored", *api); });
    storedShown.set_value();
    if (script) {
        apps::LiveScriptHost scriptHost(host, *contacts, *logins, backend, plugin, speechFolder, dataDir,
                                        std::filesystem::path(options.Text("--script", "")).parent_path().string());
        apps::ScriptRunner runner(scriptHost, stdout, snapshotFolder.empty() ? dataDir + "/snapshots" : snapshotFolder);
        const int code = runner.Run(script->steps);
        Finish(backend, code, code == 0 ? "the script ran to its end" : "the script stopped at a step");
    }

    const std::string login =
        logins->WaitForFirst(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    if (login.empty()) Finish(backend, 1, "no login result within " + std::to_string(waitMs) + " ms");
    const bool ok = login == "OnLogin(0)";
    bool filesOk = true;
    if (ok && api) {
        // The login asks for the list; once fetched, the status query and the product answers follow.
        if (WaitToHear(*devices, "OnDeviceOperationRst(0,10,0,", deadline)) {
            WaitToHear(*devices, "OnDeviceOperationRst(0,11,", deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the product answers
            OnMain([&] { PrintDevices("listed", *api); });
            apps::StartPrinters(*host.Context(), plugin, *api);
            PrintDeviceIcons(host, deadline);
            PrintContactList(*contacts, "devices listed");
            if (contacts->ExitRequests() != 0) {
                Finish(backend, 1, "the plug-in asked the host to exit: host version " +
                                       vx::Settings::Instance().GetString("host.version", "20.28"));
            }
            OnMain([&] { contacts->SetAccountStatus(20); });
            PrintContactList(*contacts, "account offline");
            OnMain([&] { contacts->SetAccountStatus(10); });
            WaitForCSRequests(*host.CSService(), deadline);
            OnMain([] {});
            PrintContactList(*contacts, "account back online");
            if (!snapshotFolder.empty()) {
                OnMain([&] {
                    std::error_code error;
                    std::filesystem::create_directories(snapshotFolder, error);
                    const std::string file = snapshotFolder + "/ContactList.png";
                    if (contacts->Window() && SUCCEEDED(ui::DrawToPng(contacts->Window(), file))) {
                        std::printf("snapshot: %s\n", file.c_str());
                    }
                });
            }
        }
        apps::PushPoller poller(backend, host);
        poller.PollUntil([&] { return !temperature->Heard().empty(); },
                         std::min(deadline, Clock::now() + std::chrono::seconds(2)));
        if (expectedMessages != 0) {
            poller.PollUntil([&] { return messages->HeardCount() >= expectedMessages; }, deadline);
            std::printf("plugin: %zu device messages arrived\n", messages->HeardCount());
        }
        // The device that sent messages in the first poll: its window, on the messages tab.
        if (messages->HeardCount() != 0) {
            OnMain([] {});
            apps::ShowDeviceWindow(host.Context(), kMessagingCamera,
                                   snapshotFolder.empty() ? dataDir + "/snapshots" : snapshotFolder);
            apps::ShowPublicDevice(host.Context(), *host.BigData(), kPublicCamera, deadline);
        }
        // What the polled system data set off (a video-quality test's report) has left before the end;
        // --stay-ms gives a test that pulls a stream the time to play it.
        std::this_thread::sleep_for(std::chrono::milliseconds(stayMs));
        OnMain([] {});
        WaitForCSRequests(*host.CSService(), deadline);
        if (CComPtr<INEXEngineFileTransfer> transfer; fileDevice != 0) {
            OnMain([&] { engine.QueryInterface(transfer); });
            filesOk =
                transfer && apps::ExchangeFiles(*transfer, *files, poller, fileDevice, dataDir, deadline);
        }
    }
    uint64_t tinyId = 0;
    if (api) OnMain([&] { api->GetTinyId(&tinyId); });
    std::string line = "account " + std::to_string(account) + " login " + (ok ? "succeeded" : "failed") +
                       ", tiny id " + std::to_string(tinyId);
    if (ok && fileDevice != 0) line += filesOk ? ", files exchanged" : ", file exchange failed";
    Finish(backend, ok && filesOk ? 0 : 1, line);
}
