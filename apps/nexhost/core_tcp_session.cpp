/*
 * Runs one login straight against the core's flat API: server settings first, then start-up, the
 * file folders and the login, each step in that order. The calling thread then blocks in the
 * listener until an event beginning with OnLogin( is heard or the wait ends, while other events
 * are printed as they come.
 */
#include "apps/nexhost/core_tcp_session.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "core/device_sdk_api.h"
#include "core/testing/recording_listener.h"
#include "platform/base/settings.h"

namespace apps {
namespace {

class PrintingListener : public core::testing::RecordingListener {
protected:
    void OnEvent(const std::string& event) override {
        std::printf("event: %s\n", event.c_str());
        // Flushed per event, so the line shows at once even when standard output is a pipe.
        std::fflush(stdout);
    }
};

}  // namespace

int RunCoreTcpSession(const std::string& address, uint16_t tcpPort, uint64_t account,
                      const std::string& dataDir, uint64_t waitMs, uint64_t stayMs) {
    vx::Settings::Instance().Set("server.address", address);
    vx::Settings::Instance().Set("server.port", std::to_string(tcpPort));
    std::printf("nexhost: the core signs in over its own TCP channel to %s:%u\n", address.c_str(), tcpPort);
    static auto* listener = new PrintingListener;  // the core keeps it until the process ends
    DeviceSdkApi::Initialize(dataDir, listener);
    DeviceSdkApi::InitFileTransfer((dataDir + "/recv").c_str(), (dataDir + "/thumb").c_str());
    DeviceSdkApi::Login(account);
    const std::string login = listener->WaitFor("OnLogin(", std::chrono::milliseconds(waitMs));
    // The comma makes the whole first argument 0. A wait that ended without a result leaves the
    // text empty, which fails this test too and is told apart only in the printed line.
    const bool ok = login.rfind("OnLogin(0,", 0) == 0;
    if (ok && stayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stayMs));
    std::printf("session: account %" PRIu64 " login %s, tiny id %" PRIu64 "\n", account,
                login.empty() ? "had no result"
                : ok          ? "succeeded"
                              : "failed",
                DeviceSdkApi::GetTinyId());
    std::fflush(stdout);
    return ok ? 0 : 1;
}

}  // namespace apps
