// nexhost: the stand-in host program. Until the plug-in exists it plays the host's part directly:
// it carries the core's device-net requests to nexsim over its own TCP connection, initialises the
// core, signs one account in and prints every event the core reports.
//
//   nexhost --port P [--address 127.0.0.1] [--account 10001] [--data DIR] [--wait-ms 30000]
//
// Exits 0 when the login succeeded, 1 when it failed or no result came in time, 2 on bad arguments.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/device_sdk_api.h"
#include "core/testing/recording_listener.h"
#include "sim/fake_host_channel.h"
#include "sim/host_link.h"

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
    std::string address = "127.0.0.1";
    std::string dataDir;
    unsigned long port = 0;
    unsigned long long account = 10001;
    unsigned long waitMs = 30000;  // above the login's 3 tries of 5 s
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--address" && hasValue) {
            address = argv[++i];
        } else if (arg == "--port" && hasValue) {
            port = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--account" && hasValue) {
            account = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--data" && hasValue) {
            dataDir = argv[++i];
        } else if (arg == "--wait-ms" && hasValue) {
            waitMs = std::strtoul(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr,
                         "usage: nexhost --port P [--address A] [--account N] [--data DIR] [--wait-ms MS]\n");
            return 2;
        }
    }
    if (port == 0 || port > 0xFFFF || account == 0) {
        std::fprintf(stderr, "nexhost: a port (1-65535) and a non-zero account are needed\n");
        return 2;
    }
    if (dataDir.empty()) {
        char tmpl[] = "/tmp/nexhost-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("nexhost: mkdtemp");
            return 1;
        }
        dataDir = tmpl;
    }

    sim::RemoteBackend backend(address, static_cast<uint16_t>(port));
    if (!backend.Connect()) {
        std::fprintf(stderr, "nexhost: cannot connect to nexsim at %s:%lu\n", address.c_str(), port);
        return 1;
    }
    std::printf("nexhost: connected to nexsim at %s:%lu, data folder %s\n", address.c_str(), port,
                dataDir.c_str());

    // The host's calling order: Initialize, InitFileTransfer, the device-net channel, Login.
    PrintingListener listener;
    DeviceSdkApi::Initialize(dataDir, &listener);
    DeviceSdkApi::InitFileTransfer();
    sim::FakeHostChannel host(backend);
    DeviceSdkApi::Login(account);

    const std::string login = listener.WaitFor("OnLogin(", std::chrono::milliseconds(waitMs));
    if (login.empty()) {
        std::printf("session: no login result within %lu ms\n", waitMs);
        return 1;
    }
    const bool ok = login.rfind("OnLogin(0,", 0) == 0;
    std::printf("session: account %llu login %s, tiny id %llu\n", account, ok ? "succeeded" : "failed",
                static_cast<unsigned long long>(DeviceSdkApi::GetTinyId()));
    std::fflush(stdout);
    // The core's threads run until the process ends; leave without unwinding under them.
    std::_Exit(ok ? 0 : 1);
}
