// nexsim's file-capable device and the file server it shares with the account: the file server's
// control requests and its HTTP side on loopback (each upload kept as a file and offered for
// download under its file id), and a device with a lite transfer engine of its own. A watcher
// prints the device's transfers and the file server's requests as "nexsim: ..." lines; once the
// device has received a file, it sends its own (kDeviceDemoFile) to the account, once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "sim/backend.h"
#include "sim/backend_devices.h"
#include "sim/backend_file_server.h"
#include "sim/device_transfer_peer.h"
#include "sim/ftn_http_server.h"
#include "sim/small_file_server.h"

namespace apps {

class FileDevice {
public:
    // Registers the file server in `backend` and the device `din` in `devices`. The device sends to
    // `account`; files live under `folder` (device/ receives, server/ holds the file server's copies,
    // outbox/ the device's own file).
    FileDevice(sim::Backend& backend, sim::DeviceService& devices, uint64_t din, uint64_t account,
               const std::string& folder);
    ~FileDevice();
    FileDevice(const FileDevice&) = delete;
    FileDevice& operator=(const FileDevice&) = delete;

    // A conversation with the account: a text, a voice clip on the small-file server and a picture
    // (cover and photo) on this device's file server, pushed as message data points of device `from`.
    void SendMessages(sim::DeviceService& devices, sim::SmallFileServer& smallFiles, uint64_t from);
    // The file server, for the other devices that exchange files with the account.
    sim::FileServerService& FileServer() { return m_control; }

private:
    void Watch();  // on m_watcher
    void PrintFileServer(const sim::FileServerRequest& request) const;
    void SendOwnFile();

    const uint64_t m_u64Din;
    const uint64_t m_u64Account;
    const std::string m_strFolder;
    sim::FtnHttpServer m_http;
    sim::FileServerService m_control;
    sim::DeviceTransferPeer m_peer;
    std::atomic<bool> m_bStop{false};
    std::thread m_watcher;
};

}  // namespace apps
