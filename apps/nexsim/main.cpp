// nexsim: the simulated device back end as a server process on loopback. It answers the login of
// the accounts of a fixture file (or of its built-in accounts, below) for hosts that connect to it.
//
//   nexsim [--address 127.0.0.1] [--port 0] [--port-file FILE] [--accounts FILE]
//
// The accounts file has one account a line: "account tinyid a2 d2 d2key [result]" (tickets in hex,
// "-" for none); '#' starts a comment. Port 0 lets the system choose; the port in use is printed
// and, with --port-file, written to FILE once the server listens.
#include <pthread.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "apps/nexsim/accounts_file.h"
#include "apps/options.h"
#include "platform/base/log.h"
#include "sim/backend.h"
#include "sim/backend_login.h"
#include "sim/backend_read_report.h"
#include "sim/backend_small_file_auth.h"
#include "sim/device_database.h"
#include "sim/host_link.h"
#include "sim/small_file_server.h"

namespace {

// 10001 signs in; 10002 is refused with result 5; 10003 gets a reply whose body cannot be read;
// 10004 is never answered.
void AddBuiltInAccounts(sim::LoginService& login) {
    login.SetAccount(10001, {900000000000001ULL, CBIBuffer("a2-ticket"), CBIBuffer("d2-ticket"),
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
}

// Account 10001 lists a lamp it administers (online) and a camera it shares (offline).
void AddBuiltInDevices(sim::DeviceDatabase& devices) {
    constexpr uint64_t kTinyId = 900000000000001ULL;
    devices.AddProduct({1000000101, "Lamp", 3, 5, {}, {}, "", {}});
    devices.AddProduct({1000000202, "Camera", 7, 9, {}, {}, "", {}});
    devices.AddDevice({9100000001ULL, 1000000101, "LAMP-1", "Desk lamp", "", 10, 77, 3, 2, "", "1.3", ""});
    devices.AddDevice({9100000002ULL, 1000000202, "CAM-1", "Hall camera", "", 20});
    devices.List(kTinyId, {9100000001ULL, sim::kSimAdmin, ""});
    devices.List(kTinyId, {9100000002ULL, sim::kSimMember, "hall"});
}

}  // namespace

int main(int argc, char** argv) {
    apps::Options options("nexsim", "[--address A] [--port P] [--port-file F] [--accounts F]");
    uint64_t port = 0;
    if (!options.Parse(argc, argv, {"--address", "--port", "--port-file", "--accounts"}) ||
        !options.Number("--port", 0, 0, 0xFFFF, port)) {
        return 2;
    }
    const std::string address = options.Text("--address", "127.0.0.1");
    const std::string portFile = options.Text("--port-file", "");
    const std::string accounts = options.Text("--accounts", "");

    sim::Backend backend;
    sim::LoginService login(backend);
    sim::DeviceDatabase devices(backend);
    AddBuiltInDevices(devices);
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

    try {
        sim::HostLinkServer server(backend, address, static_cast<uint16_t>(port));
        std::printf("nexsim listening on %s:%u\n", address.c_str(), server.Port());
        std::fflush(stdout);
        if (!portFile.empty()) {
            std::ofstream(portFile + ".tmp") << server.Port() << "\n";
            std::rename((portFile + ".tmp").c_str(), portFile.c_str());
        }
        std::thread serving([&server] { server.Run(); });
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.Stop();
        serving.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nexsim: cannot listen on %s:%" PRIu64 ": %s\n", address.c_str(), port,
                     e.what());
        return 1;
    }
    std::printf("nexsim stopped\n");
    return 0;
}
