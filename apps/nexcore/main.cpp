// nexcore: the device service core on its own, signing one account in over the core's own TCP
// channel to nexsim's SSO port, with its SSO frames and hellos. The plug-in's engine always signs in
// over the host's connection, as the real host has it, so nexhost (a host and nothing else) never
// shows this road; this program drives the core's flat API directly and prints every event the
// core reports.
//
//   nexcore --port P [--address 127.0.0.1] [--account 10001] [--data DIR] [--wait-ms 30000] [--stay-ms 0]
//           [--log-stderr]
//
// After a successful login it stays --stay-ms so hellos go back and forth. The core's log goes to
// nexcore.log in the data folder (its path printed at the end), or with --log-stderr to standard error. Exits
// 0 when the login succeeded, 1 when it failed or no result came within --wait-ms, 2 on bad arguments; it
// ends with a "session:" line on a flushed standard output.

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "apps/options.h"
#include "apps/run_folder.h"
#include "core/device_sdk_api.h"
#include "core/testing/recording_listener.h"
#include "platform/base/settings.h"

namespace {

class PrintingListener : public core::testing::RecordingListener {
protected:
    void OnEvent(const std::string& event) override {
        std::printf("event: %s\n", event.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // A peer that goes away mid-answer fails that send only, never the process.
    std::signal(SIGPIPE, SIG_IGN);
    apps::Options options("nexcore",
                          "--port P [--address A] [--account N] [--data DIR] [--wait-ms MS] [--stay-ms MS] "
                          "[--log-stderr]");
    uint64_t port = 0, account = 0, waitMs = 0, stayMs = 0;
    if (!options.Parse(argc, argv, {"--port", "--address", "--account", "--data", "--wait-ms", "--stay-ms"},
                       {"--log-stderr"}) ||
        !options.Number("--port", 0, 1, 0xFFFF, port) ||
        !options.Number("--account", 10001, 1, UINT64_MAX, account) ||
        !options.Number("--wait-ms", 30000, 1, UINT32_MAX, waitMs) ||
        !options.Number("--stay-ms", 0, 0, 600000, stayMs)) {
        return 2;
    }
    const std::string address = options.Text("--address", "127.0.0.1");
    const std::optional<apps::RunFolder> run = apps::OpenRunFolder(options, "nexcore");
    if (!run) return 1;
    const std::string& dataDir = run->path;

    vx::Settings::Instance().Set("server.address", address);
    vx::Settings::Instance().Set("server.port", std::to_string(port));
    std::printf("nexcore: the core signs in over its own TCP channel to %s:%" PRIu64 "\n", address.c_str(),
                port);
    static auto* listener = new PrintingListener;  // the core keeps it until the process ends
    DeviceSdkApi::Initialize(dataDir, listener);
    DeviceSdkApi::InitFileTransfer((dataDir + "/recv").c_str(), (dataDir + "/thumb").c_str());
    DeviceSdkApi::Login(account);
    const std::string login = listener->WaitFor("OnLogin(", std::chrono::milliseconds(waitMs));
    const bool ok = login.rfind("OnLogin(0,", 0) == 0;
    if (ok && stayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stayMs));
    if (!run->log.empty()) std::printf("nexcore: log in %s\n", run->log.c_str());
    std::printf("session: account %" PRIu64 " login %s, tiny id %" PRIu64 "\n", account,
                login.empty() ? "had no result"
                : ok          ? "succeeded"
                              : "failed",
                DeviceSdkApi::GetTinyId());
    std::fflush(stdout);
    // The core's threads run until the process ends: nothing is unwound under them.
    std::_Exit(ok ? 0 : 1);
}
