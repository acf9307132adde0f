// nexhost: the stand-in host program. It loads the plug-in (libNEX.so) and shows its start-up
// announcement; until the plug-in's engine exists it still plays the engine's part directly: it
// carries the core's device-net requests to nexsim over its own TCP connection, initialises the
// core, signs one account in, prints every event the core reports and lists the account's devices
// (stored from an earlier run in the same data folder, then as fetched).
//
//   nexhost --port P [--address 127.0.0.1] [--account 10001] [--data DIR] [--wait-ms 30000] [--plugin SO]
//
// Exits 0 when the login succeeded, 1 when it failed or no result came in time, 2 on bad arguments;
// whatever the link does, it ends with a "session:" line on a flushed standard output. A back end
// that stays silent ends the login with a time-out after the request's tries × time-out.
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/nexhost/plugin_loader.h"
#include "apps/options.h"
#include "core/device_sdk_api.h"
#include "core/testing/recording_listener.h"
#include "sim/fake_host_channel.h"
#include "sim/host_link.h"

namespace {

// Ends the process with a last line: the core's threads run until the process ends (a link thread
// may sit in a read of a silent back end), so nothing is unwound or joined under them.
[[noreturn]] void Finish(sim::RemoteBackend& backend, int code, const std::string& line) {
    std::printf("session: %s\n", line.c_str());
    std::fflush(stdout);
    backend.Close();
    std::_Exit(code);
}

class PrintingListener : public core::testing::RecordingListener {
public:
    // Each received data point on a line of its own, then the event as recorded.
    void OnRecv(const tag_st_dp_source* source, const char* apiName, uint32_t apiNameLen,
                const tag_st_data_point* points, uint32_t count) override {
        for (uint32_t i = 0; points && i < count; ++i) {
            const tag_st_dp_buf& value = points[i].bufValueData;
            std::printf("data point from device %" PRIu64 ": property %u = %.*s\n",
                        source ? source->ddwFromDin : 0, points[i].dwPropertyId,
                        static_cast<int>(value.pBuf ? value.dwLen : 0),
                        value.pBuf ? reinterpret_cast<const char*>(value.pBuf) : "");
        }
        RecordingListener::OnRecv(source, apiName, apiNameLen, points, count);
    }

protected:
    void OnEvent(const std::string& event) override {
        std::printf("event: %s\n", event.c_str());
        std::fflush(stdout);
    }
};

void PrintDevices(const char* label, const std::vector<tag_st_device_info>& devices) {
    for (const tag_st_device_info& device : devices) {
        tag_st_product_info product;
        const bool known = DeviceSdkApi::GetProductInfo(device.dwProductId, &product);
        std::printf("%s: device %" PRIu64 " \"%s\" %s product %u \"%s\"\n", label, device.u64Din,
                    device.strName.c_str(), device.dwUserStatus == kUserStatusOnline ? "online" : "offline",
                    device.dwProductId, known ? product.strDeviceName.c_str() : "?");
    }
    std::fflush(stdout);
}

// The account's devices: first as the data folder holds them from an earlier run, then as the back
// end lists them once the fetch, the status query and the product answers are in.
void ListDevices(PrintingListener& listener, uint64_t account, std::chrono::milliseconds wait) {
    DeviceSdkApi::LoadProductInfoList();
    DeviceSdkApi::LoadLocalInfo();
    std::vector<tag_st_device_info> devices;
    DeviceSdkApi::GetDeviceList(&devices);  // the stored list; the first read also starts the fetch
    PrintDevices("stored", devices);
    const std::string fetched = listener.WaitFor("OnDeviceOperationRst(0,10,", wait);
    if (fetched != "OnDeviceOperationRst(0,10,0,0)") return;
    devices.clear();
    DeviceSdkApi::GetDeviceList(&devices);
    if (!devices.empty()) listener.WaitFor("OnDeviceOperationRst(0,11,", wait);
    for (const tag_st_device_info& device : devices) {
        listener.WaitFor("OnDeviceOperationRst(" + std::to_string(device.dwProductId) + ",5,", wait);
    }
    devices.clear();
    DeviceSdkApi::GetDeviceList(&devices);
    std::printf("account %" PRIu64 " lists %zu devices\n", account, devices.size());
    PrintDevices("listed", devices);
}

}  // namespace

int main(int argc, char** argv) {
    apps::Options options("nexhost",
                          "--port P [--address A] [--account N] [--data DIR] [--wait-ms MS] [--plugin SO]");
    uint64_t port = 0, account = 0, waitMs = 0;
    if (!options.Parse(argc, argv, {"--port", "--address", "--account", "--data", "--wait-ms", "--plugin"}) ||
        !options.Number("--port", 0, 1, 0xFFFF, port) ||
        !options.Number("--account", 10001, 1, UINT64_MAX, account) ||
        // Above the login's 3 tries of 5 s.
        !options.Number("--wait-ms", 30000, 1, UINT32_MAX, waitMs)) {
        return 2;
    }
    const std::string address = options.Text("--address", "127.0.0.1");
    std::string dataDir = options.Text("--data", "");
    if (dataDir.empty()) {
        char tmpl[] = "/tmp/nexhost-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("nexhost: mkdtemp");
            return 1;
        }
        dataDir = tmpl;
    }

    apps::PluginLoader plugin;
    if (!plugin.Load(options.Text("--plugin", NEX_PLUGIN_PATH))) return 1;
    std::printf("plugin: start-up announced by \"%ls\"\n",
                plugin.WaitForStartup(std::chrono::seconds(10)).c_str());

    sim::RemoteBackend backend(address, static_cast<uint16_t>(port));
    if (!backend.Connect()) {
        Finish(backend, 1, "cannot connect to nexsim at " + address + ":" + std::to_string(port));
    }
    std::printf("nexhost: connected to nexsim at %s:%" PRIu64 ", data folder %s\n", address.c_str(), port,
                dataDir.c_str());

    // The host's calling order: Initialize, InitFileTransfer, the device-net channel, Login.
    PrintingListener listener;
    DeviceSdkApi::Initialize(dataDir, &listener);
    DeviceSdkApi::InitFileTransfer((dataDir + "/recv").c_str(), (dataDir + "/thumb").c_str());
    sim::FakeHostChannel host(backend);
    DeviceSdkApi::Login(account);

    const std::string login = listener.WaitFor("OnLogin(", std::chrono::milliseconds(waitMs));
    if (login.empty()) Finish(backend, 1, "no login result within " + std::to_string(waitMs) + " ms");
    const bool ok = login.rfind("OnLogin(0,", 0) == 0;
    if (ok) ListDevices(listener, account, std::chrono::milliseconds(waitMs));
    Finish(backend, ok ? 0 : 1,
           "account " + std::to_string(account) + " login " + (ok ? "succeeded" : "failed") + ", tiny id " +
               std::to_string(DeviceSdkApi::GetTinyId()));
}
