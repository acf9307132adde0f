// nexsim: the simulated device back end as a server process on loopback. It answers the login of
// the accounts of a fixture file (or of its built-in accounts, below) for hosts that connect to it,
// carried as the host's CS command 985, and queues the pushes of account 10001's sensor and file
// device for the host's polls (sim/host_push_poll.h). Account 10005 is 10001's buddy: a share of
// one of 10001's devices with it ("host.buddy.share") reaches 10005's chat (sim/buddy_share.h).
//
//   nexsim [--address 127.0.0.1] [--port 0] [--port-file FILE] [--accounts FILE]
//          [--sso-port 0] [--sso-port-file FILE] [--hello-interval 20] [--files DIR] [--lan-ip A]
//          [--link-fault silent|cut] [--video-test] [--video-test-url URL] [--web-port-file FILE]
//
// The accounts file has one account a line: "account tinyid a2 d2 d2key [result]" (tickets in hex,
// "-" for none); '#' starts a comment. Port 0 lets the system choose; the port in use is printed
// and, with --port-file, written to FILE once the server listens. The second port (--sso-port) takes
// the core's own TCP connection with SSO frames and answers the same service commands, and hellos
// with the given interval in seconds; each hello is printed.
//
// The file device (file_device.h) keeps its files under --files DIR (a new temporary folder, removed
// at the end, if none is given); --lan-ip A is the address its LAN code takes as this machine's
// (apps/options.h).
//
// --video-test orders one video-quality test (an RTMP pull of a loopback stream) for the host to
// fetch with its first system-data poll after sign-in; each report of the plug-in is printed.
// --video-test-url orders the pull of that URL instead: HTTP-FLV for http, RTMP for rtmp.
// --upload-test-src and --upload-test-dst order an upload test instead: the sample FLV file at the
// first URL pushed to the RTMP URL for 6 s, with a heartbeat every 2 s.
//
// --devices N lists N more cameras on account 10001 (every other one online) and --messages N has
// the porch camera send N more texts with its first messages: the load of a large account.
//
// --link-fault makes the host link misbehave once it answered its first request (a host's login):
// "silent" answers nothing more, "cut" sends half of each later answer and holds the connection.
//
// The web server (sim/web_server.h) serves every product's icon and the CGI endpoints on a loopback
// port of the system's choosing, printed and, with --web-port-file, written to FILE; each icon
// answer is printed ("nexsim: icon 1000000202 sent" / "not modified"). Its settings CGI
// (sim/settings_cgi.h) knows the cameras' light-app settings and the porch camera's message
// settings and members; it takes any session key the host sends in its cookie (it cannot know the
// host's own) and refuses requests without one.
//
// A scripted host asks a device to send a text now with the link request "sim.device.send_text"
// (sim/sim_control.h); nexsim prints each ("nexsim: device D sends the text ...").
#include <pthread.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "apps/demo_files.h"
#include "sim/settings_cgi.h"
#include "sim/web_server.h"
#include "apps/nexsim/accounts_file.h"
#include "sim/buddy_share.h"
#include "apps/nexsim/file_device.h"
#include "sim/storage_device.h"
#include "apps/options.h"
#include "core/transport/sso_frame.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "sim/backend.h"
#include "sim/backend_big_data.h"
#include "sim/backend_devices.h"
#include "sim/backend_hello.h"
#include "sim/backend_login.h"
#include "sim/backend_read_report.h"
#include "sim/backend_small_file_auth.h"
#include "sim/device_database.h"
#include "sim/device_messages.h"
#include "sim/host_cs_command.h"
#include "sim/backend_cloud_print.h"
#include "sim/cc_message_recorder.h"
#include "sim/printer_bind_service.h"
#include "sim/sim_printer.h"
#include "sim/host_link.h"
#include "sim/host_push_poll.h"
#include "sim/sim_control.h"
#include "sim/sim_camera.h"
#include "sim/small_file_server.h"
#include "sim/sso_link.h"
#include "sim/video_test_service.h"

namespace {

constexpr uint64_t kBuiltInTinyId = 900000000000001ULL;
// A second account, the buddy 10001 shares devices with.
constexpr uint32_t kBuddyAccount = 10005;
constexpr uint64_t kBuddyTinyId = 900000000000005ULL;
// The built-in storage device (device type 9) and its product.
constexpr uint64_t kStorageDin = 9100000010ULL;
constexpr uint32_t kStorageProduct = 1000000909;
constexpr uint64_t kOwnCamera = 9100000005ULL;
constexpr uint64_t kPublicCamera = 9100000009ULL;
constexpr uint64_t kSensor = 9000000001ULL;
constexpr uint64_t kCloudPrinter = 9100000011ULL;
constexpr uint32_t kPrinterProduct = 1000000505;
constexpr uint64_t kFirstExtraDevice = 9200000000ULL;  // --devices

// 10001 signs in; 10002 is refused with result 5; 10003 gets a reply whose body cannot be read;
// 10004 is never answered.
void AddBuiltInAccounts(sim::LoginService& login) {
    login.SetAccount(10001, {kBuiltInTinyId, CBIBuffer("a2-ticket"), CBIBuffer("d2-ticket"),
                             CBIBuffer("0123456789abcdef"), 0, std::nullopt});
    sim::LoginAccount refused;
    refused.dwResult = 5;
    login.SetAccount(10002, refused);
    sim::LoginAccount damaged;
    damaged.bufRawBody = CBIBuffer{0x00, 0x01, 0x02};  // shorter than the tiny id
    login.SetAccount(10003, damaged);
    sim::LoginAccount silent;
    silent.bSilent = true;
    login.SetAccount(10004, silent);
    login.SetAccount(kBuddyAccount, {kBuddyTinyId, CBIBuffer("a2-buddy"), CBIBuffer("d2-buddy"),
                                     CBIBuffer("fedcba9876543210"), 0, std::nullopt});
}

// Account 10001 lists a lamp it administers (online), a camera it shares (offline), a photo frame
// it administers (online), the device that exchanges files with it, a second camera of the same
// product that it administers (online), and its own online camera (SDK 1.3) that answers signalling.
void AddBuiltInDevices(sim::DeviceDatabase& devices) {
    devices.AddProduct({1000000101, "Lamp", 3, 5, {}, {}, "", {}});
    devices.AddProduct({1000000202, "Camera", 2, 9, {}, {}, "", {}});
    devices.AddProduct({1000000303, "Photo frame", 11, 13, {}, {}, "", {}});
    devices.AddDevice({9100000001ULL, 1000000101, "LAMP-1", "Desk lamp", "", 10, 77, 3, 2, "", "1.3", ""});
    devices.AddDevice({9100000002ULL, 1000000202, "CAM-1", "Hall camera", "", 20});
    devices.AddDevice({apps::kFileDeviceDin, 1000000303, "FRAME-1", "Photo frame", "", 10});
    devices.List(kBuiltInTinyId, {9100000001ULL, sim::kSimAdmin, ""});
    devices.List(kBuiltInTinyId, {9100000002ULL, sim::kSimMember, "hall"});
    devices.List(kBuiltInTinyId, {apps::kFileDeviceDin, sim::kSimAdmin, ""});
    devices.AddDevice({9100000004ULL, 1000000202, "CAM-2", "Porch camera", "", 10});
    devices.List(kBuiltInTinyId, {9100000004ULL, sim::kSimAdmin, ""});
    devices.AddProduct({kStorageProduct, "Network storage", 9, 13, {}, {}, "", {}});
    devices.AddDevice({kStorageDin, kStorageProduct, "NAS-1", "Home storage", "", 10});
    devices.List(kBuiltInTinyId, {kStorageDin, sim::kSimAdmin, ""});
    devices.AddDevice({kOwnCamera, 1000000202, "CAM-3", "Study camera", "", 10, 0, 0, 0, "", "1.3", ""});
    devices.List(kBuiltInTinyId, {kOwnCamera, sim::kSimAdmin, ""});
    // A cloud printer of account 10001: its print tasks go over the small files and cloud print.
    devices.AddProduct({kPrinterProduct, "Printer", 5, 1, {}, {}, "", {}});
    devices.AddDevice({kCloudPrinter, kPrinterProduct, "PRN-1", "Office printer", "", 10});
    devices.List(kBuiltInTinyId, {kCloudPrinter, sim::kSimAdmin, ""});
    // A public camera: in no account's list, its information given over the big-data channel.
    devices.AddDevice({kPublicCamera, 1000000202, "PUB-1", "Harbour camera", "", 10});
}

}  // namespace

int main(int argc, char** argv) {
    // A peer that goes away mid-answer fails that send only, never the process.
    std::signal(SIGPIPE, SIG_IGN);
    apps::Options options("nexsim",
                          "[--address A] [--port P] [--port-file F] [--accounts F] [--sso-port P] "
                          "[--sso-port-file F] [--hello-interval S] [--files DIR] [--lan-ip A] "
                          "[--link-fault silent|cut] [--video-test] [--video-test-url U] [--web-port-file F] "
                          "[--upload-test-src U --upload-test-dst U] [--printer-targets-file F] [--devices N] "
                          "[--messages N]");
    uint64_t port = 0, ssoPort = 0, helloInterval = 0, extraDevices = 0, extraMessages = 0;
    if (!options.Parse(argc, argv,
                       {"--address", "--port", "--port-file", "--accounts", "--sso-port", "--sso-port-file",
                        "--hello-interval", "--files", "--lan-ip", "--link-fault", "--web-port-file", "--video-test-url",
                        "--upload-test-src", "--upload-test-dst", "--printer-targets-file", "--devices", "--messages"},
                       {"--video-test"}) ||
        !options.Number("--port", 0, 0, 0xFFFF, port) ||
        !options.Number("--sso-port", 0, 0, 0xFFFF, ssoPort) ||
        !options.Number("--hello-interval", 20, 0, 0xFFFFFFFF, helloInterval) ||
        !options.Number("--devices", 0, 0, 100000, extraDevices) ||
        !options.Number("--messages", 0, 0, 1000000, extraMessages) || !options.ApplyLanIp()) {
        return 2;
    }
    const std::string address = options.Text("--address", "127.0.0.1");
    const std::string portFile = options.Text("--port-file", "");
    const std::string accounts = options.Text("--accounts", "");
    const std::string ssoPortFile = options.Text("--sso-port-file", "");
    const std::string linkFault = options.Text("--link-fault", "");
    if (!linkFault.empty() && linkFault != "silent" && linkFault != "cut") {
        std::fprintf(stderr, "nexsim: --link-fault must be silent or cut\n");
        return 2;
    }

    sim::Backend backend;
    sim::LoginService login(backend);
    sim::DeviceDatabase devices(backend);
    AddBuiltInDevices(devices);
    for (uint64_t i = 0; i < extraDevices; ++i) {
        const uint64_t din = kFirstExtraDevice + i;
        devices.AddDevice({din, 1000000202, "CAM-X" + std::to_string(i), "Camera " + std::to_string(i), "",
                           i % 2 == 0 ? 10u : 20u});
        devices.List(kBuiltInTinyId, {din, sim::kSimAdmin, ""});
    }
    sim::HelloService hello(backend);
    hello.SetInterval(static_cast<uint32_t>(helloInterval));
    hello.SetObserver([helloInterval](size_t number, const sim::HelloRequest& h, bool) {
        std::printf("nexsim: hello %zu (client type %u, %s %s) answered, next in %" PRIu64 " s\n", number,
                    h.dwClientType, h.strAppName.c_str(), h.strVersion.c_str(), helloInterval);
        std::fflush(stdout);
    });
    sim::AddHostCSCommand(backend);
    sim::BigDataService bigData(backend, devices);
    sim::SimCamera ownCamera(backend, kOwnCamera);
    ownCamera.Bind(kBuiltInTinyId);
    // The own camera streams ten seconds of ffmpeg-made test pattern and tone, made aside so that
    // nexsim serves at once.
    char cameraDir[] = "/tmp/nexsim-camera-XXXXXX";
    const bool ownCameraDir = mkdtemp(cameraDir) != nullptr;
    std::jthread cameraFixture([&ownCamera, &cameraDir, ownCameraDir] {
        if (!ownCameraDir) return;
        if (auto fixture = sim::MakeCameraFixture(cameraDir, 640, 480, 250)) {
            ownCamera.SetFixture(std::move(*fixture));
            // A session that starts the camera sooner sees it silent; tests wait for this line.
            std::printf("nexsim: the study camera's media is ready\n");
            std::fflush(stdout);
        } else {
            std::printf("nexsim: no camera fixture (is ffmpeg installed?); the study camera sends no media\n");
        }
    });
    sim::VideoTestService videoTest(backend);
    videoTest.SetOnReport([](const sim::VideoTestService::Report& report) {
        std::printf("nexsim: video test report: %s\n", sim::DescribeReport(report).c_str());
        std::fflush(stdout);
    });
    if (const std::string src = options.Text("--upload-test-src", ""); !src.empty()) {
        sim::VideoTestService::Command command;
        auto* test = command.mutable_msg_videotest();
        test->set_bytes_sendback("demo");
        test->set_uint32_flow_method(1);
        test->set_uint32_protocol(1);
        test->set_uint32_upload_protocol(1);
        test->set_uint32_timeout(30000);
        test->set_str_flow_src_url(src);
        test->set_str_flow_upload_url(options.Text("--upload-test-dst", ""));
        test->set_uint32_max_upload_duration(6000);
        test->set_uint32_upload_heart_interval(2000);
        test->set_uint32_framebuf_interval(1000);
        videoTest.Order(command);
    } else if (const std::string url = options.Text("--video-test-url", "");
               options.Flag("--video-test") || !url.empty()) {
        sim::VideoTestService::Command command;
        auto* test = command.mutable_msg_videotest();
        test->set_bytes_sendback("demo");
        test->set_uint32_protocol(url.rfind("http", 0) == 0 ? 1 : 3);
        test->set_uint32_use_method(1);
        test->set_uint32_timeout(30000);
        test->set_str_url(url.empty() ? "rtmp://127.0.0.1/live/demo" : url);
        if (!url.empty()) {
            // Play as a viewer would: half a second buffered, a stall once the picture waits that long.
            test->set_uint32_jitterbuf_size(500);
            test->set_uint32_stuck_threshold(500);
        }
        videoTest.Order(command);
    }
    // Account 10001's sensor reports its temperature (property 7) once a host polls for pushes.
    sim::DeviceService deviceService(backend);
    sim::PushQueue pushes(backend);
    deviceService.SetAccount(kBuiltInTinyId);
    deviceService.AddDevice(kSensor, {});
    deviceService.SetPushSink([&pushes](uint16_t seq, const CBIBuffer& body) { pushes.Push(seq, body); });
    pushes.SetOnFirstPoll([&deviceService] {
        deviceService.PushDataPoints(kSensor, "set_data_point", {{7, "23.5", "string", "1"}});
    });
    if (accounts.empty()) {
        AddBuiltInAccounts(login);
    } else {
        std::ifstream file(accounts);
        std::string error;
        if (!file) error = "cannot read " + accounts;
        if (!file || !apps::LoadAccounts(file, accounts, login, error)) {
            std::fprintf(stderr, "nexsim: %s\n", error.c_str());
            return 2;
        }
    }

    // The signals are taken by sigwait below; every thread started from here on blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Read reports and small files; a client reaches the small-file server through its settings
    // "smallfile.port_a" and "smallfile.port_b".
    sim::ReadReportService readReport(backend);
    sim::SmallFileServer smallFiles("ftn_mini");
    sim::SmallFileAuthService smallFileAuth(backend, smallFiles);
    std::printf("nexsim small files on 127.0.0.1 ports %u and %u\n", smallFiles.PortA(), smallFiles.PortB());
    std::fflush(stdout);  // the session script reads the ports from here
    // Account 10001's photo frame.
    std::string files = options.Text("--files", "");
    const bool ownFiles = files.empty();
    if (ownFiles) {
        char tmpl[] = "/tmp/nexsim-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("nexsim: mkdtemp");
            return 1;
        }
        files = tmpl;
    }
    apps::FileDevice fileDevice(backend, deviceService, apps::kFileDeviceDin, 10001, files);
    // The storage device keeps its files under storage/ and takes what arrives in storage_recv/.
    sim::StorageDevice storage(kStorageDin, kBuiltInTinyId, files + "/storage", files + "/storage_recv", deviceService,
                               fileDevice.FileServer());
    // Its notices of waiting reports reach the host as system data, with the next poll.
    storage.SetPushNoticeSink([&videoTest](uint16_t type, uint32_t subtype, const CBIBuffer& body) {
        videoTest.QueueSysData(type, subtype, body);
    });
    // Product icons of the built-in products, for the plug-in's device list.
    sim::WebServer web;
    for (uint32_t productId : {1000000101u, 1000000202u, 1000000303u}) web.AddIcon(productId);
    web.SetReporter([](const std::string& line) {
        std::printf("nexsim: %s\n", line.c_str());
        std::fflush(stdout);
    });
    sim::SettingsCgi settingsCgi(web);
    settingsCgi.SetLightApp(1000000202, {"200001,200017", "", "", "Camera", 0, 2, 0});
    settingsCgi.SetMsgSettings(9100000004ULL, {{1, {"Motion", 1}}, {2, {"Sound", 1}}, {3, {"Offline", 0}}});
    settingsCgi.SetMembers(9100000004ULL, {{10001, 1, "nexsim"}});
    storage.ServeCgi(web, "");
    // Two printers on the local network for the plug-in's search: a supported, ready one the back
    // end answers with a QR code, and a supported one that is not registered for the cloud.
    sim::CloudPrintService cloudPrint(backend, deviceService);
    cloudPrint.SetObserver([](const sim::PrintCommand& command) {
        if (command.nCmd == 202) {
            std::printf("nexsim: print command to printer %" PRIu64 ", job %s, file type %u\n", command.u64Din,
                        command.vecTexts.at(1).c_str(), command.vecWords.at(0));
        } else {
            std::printf("nexsim: print state query of printer %" PRIu64 "\n", command.u64Din);
        }
        std::fflush(stdout);
    });
    sim::PrinterBindService printerBinds(backend);
    printerBinds.ServePage(web);
    printerBinds.SetModels({{"Jet 1", "P1", web.BaseUrl() + "/printer/tip.html", web.BaseUrl() + "/printer/tip2.html"}});
    printerBinds.SetBinding("SN-1", {sim::PrinterBindService::Answer::kStatus2, kCloudPrinter,
                                     web.BaseUrl() + "/printer/qr.png", "https://bind.invalid/printer/SN-1"});
    sim::SimPrinter readyPrinter({"Jet 1", "SN-1", "P1", "PID-1"});
    sim::SimPrinter newPrinter({"Jet 1", "SN-2", "P1", "PID-2"});
    newPrinter.SetStates("unregistered", "disconnected");
    sim::CCMessageRecorder ccMessages(backend);
    ccMessages.SetObserver([](uint64_t din, size_t bytes) {
        std::printf("nexsim: CC message to %" PRIu64 " (%zu bytes)\n", din, bytes);
        std::fflush(stdout);
    });
    std::printf("nexsim printers at %s and %s\n", readyPrinter.Address().c_str(), newPrinter.Address().c_str());
    if (const std::string targets = options.Text("--printer-targets-file", ""); !targets.empty()) {
        std::ofstream(targets + ".tmp") << readyPrinter.ProbeTarget() << "\n" << newPrinter.ProbeTarget() << "\n";
        std::rename((targets + ".tmp").c_str(), targets.c_str());
    }
    // 10001's shares reach 10005's buddy chat ("host.buddy.share", "host.buddy.poll").
    sim::BuddyShareService buddyShares(backend, devices, web.BaseUrl());
    buddyShares.SetTinyId(10001, kBuiltInTinyId);
    buddyShares.SetTinyId(kBuddyAccount, kBuddyTinyId);
    std::printf("nexsim web server (icons, CGI) at %s\n", web.BaseUrl().c_str());
    if (const std::string webPortFile = options.Text("--web-port-file", ""); !webPortFile.empty()) {
        std::ofstream(webPortFile + ".tmp") << web.Port() << "\n";
        std::rename((webPortFile + ".tmp").c_str(), webPortFile.c_str());
    }

    // From the porch camera, a device of the account's own list, so its window opens on the host.
    fileDevice.SendMessages(deviceService, smallFiles, 9100000004ULL);  // waiting for the host's first poll
    if (extraMessages != 0) {
        const auto time = static_cast<uint32_t>(vx::GetClock().WallMs() / 1000) - static_cast<uint32_t>(extraMessages / 4);
        for (uint64_t i = 0; i < extraMessages; ++i) {
            sim::SendDeviceMessage(deviceService, 9100000004ULL, sim::kTextMsgProperty,
                                   sim::TextMessageBody(time + static_cast<uint32_t>(i / 4), "message " + std::to_string(i)));
        }
        std::printf("nexsim: device 9100000004 sends %" PRIu64 " more texts\n", extraMessages);
        std::fflush(stdout);
    }
    // A scripted session's device messages, sent when the host asks, while its window is open.
    backend.SetHandler(sim::kDeviceSendsTextCmd, [&deviceService](const sim::SimRequest& request) -> std::optional<CBIBuffer> {
        const auto order = sim::ReadDeviceSendsText(request);
        if (!order) return std::nullopt;
        const auto time = static_cast<uint32_t>(vx::GetClock().WallMs() / 1000);
        sim::SendDeviceMessage(deviceService, order->first, sim::kTextMsgProperty, sim::TextMessageBody(time, order->second));
        std::printf("nexsim: device %" PRIu64 " sends the text \"%s\"\n", order->first, order->second.c_str());
        std::fflush(stdout);
        return CBIBuffer();
    });

    int code = 0;
    try {
        sim::HostLinkServer server(backend, address, static_cast<uint16_t>(port));
        if (!linkFault.empty()) {
            server.SetFault(linkFault == "silent" ? sim::HostLinkServer::Fault::kSilent
                                                  : sim::HostLinkServer::Fault::kCutAnswer);
        }
        std::printf("nexsim listening on %s:%u\n", address.c_str(), server.Port());
        std::fflush(stdout);
        if (!portFile.empty()) {
            std::ofstream(portFile + ".tmp") << server.Port() << "\n";
            std::rename((portFile + ".tmp").c_str(), portFile.c_str());
        }
        sim::SsoLinkServer ssoServer(backend, address, static_cast<uint16_t>(ssoPort), GetSSOInitialKey(),
                                     [&login](const CBIBuffer& ticket) { return login.KeyOfTicket(ticket); });
        std::printf("nexsim SSO port listening on %s:%u\n", address.c_str(), ssoServer.Port());
        std::fflush(stdout);
        if (!ssoPortFile.empty()) {
            std::ofstream(ssoPortFile + ".tmp") << ssoServer.Port() << "\n";
            std::rename((ssoPortFile + ".tmp").c_str(), ssoPortFile.c_str());
        }
        std::thread serving([&server] { server.Run(); });
        std::thread ssoServing([&ssoServer] { ssoServer.Run(); });
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.Stop();
        ssoServer.Stop();
        serving.join();
        ssoServing.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nexsim: cannot listen on %s:%" PRIu64 ": %s\n", address.c_str(), port,
                     e.what());
        code = 1;
    }
    if (ownFiles) std::filesystem::remove_all(files);
    cameraFixture.join();
    if (ownCameraDir) std::filesystem::remove_all(cameraDir);
    if (code == 0) std::printf("nexsim stopped\n");
    return code;
}
