/*
 * Runs a simulated device that exchanges files with one account, beside the loopback file server
 * that carries them. The constructor ties the control service to the HTTP side through a callback,
 * then starts a watcher thread. That thread polls the service's requests and the peer's sessions,
 * prints what is new since its last pass, and sends the device's own file after the first
 * successful receipt. The destructor stops and joins the thread before it drops the callback,
 * which refers to this object.
 */
#include "apps/nexsim/file_device.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>

#include "apps/demo_files.h"
#include "litetransfer/tasks/task_status.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/clock.h"
#include "sim/device_messages.h"

namespace apps {
namespace {

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

const char* CommandName(uint32_t cmd) {
    switch (cmd) {
        case 1700:
            return "apply upload";
        case 1200:
            return "apply download";
        case 800:
            return "upload success";
        case 900:
            return "delete";
    }
    return "request";
}

}  // namespace

// Members are built in the order the class declares them, so m_http exists before m_control and
// m_peer and outlives both.
FileDevice::FileDevice(sim::Backend& backend, sim::DeviceService& devices, uint64_t din, uint64_t account,
                       const std::string& folder)
    : m_u64Din(din),
      m_u64Account(account),
      m_strFolder(folder),
      m_control(backend),
      m_peer(din, folder + "/device", devices, m_control) {
    // Directories that already exist are accepted; another failure throws here, while no watcher
    // thread is running yet.
    for (const char* sub : {"/device", "/server", "/outbox"})
        std::filesystem::create_directories(folder + sub);
    m_control.SetHttpPort(m_http.Port());
    // Each upload goes to a file of its own, ready for download under its file id before the apply's
    // answer names that id.
    m_control.SetOnApplyUpload([this](const sim::FileServerRequest& r) {
        const std::string copy = m_strFolder + "/server/" + r.strFileId;
        // The upload is matched by SHA-1 and size and lands at the very path the download below
        // serves, so no copying step lies between them.
        m_http.ExpectUploadToFile(r.strSha1, r.u64FileSize, copy);
        vx::strutf8 rkey;
        LiteTransfer::ToHex(vx::stream(std::string_view("dkey-" + r.strFileId)), rkey);
        m_http.AddDownloadFile(rkey, "", copy);
    });
    std::printf("nexsim: device %" PRIu64 " takes files into %s/device, file server on 127.0.0.1:%u\n", din,
                folder.c_str(), m_http.Port());
    std::fflush(stdout);
    // Started last, because Watch reads m_control and m_peer as soon as it runs.
    m_watcher = std::thread([this] { Watch(); });
}

void FileDevice::SendMessages(sim::DeviceService& devices, sim::SmallFileServer& smallFiles, uint64_t from) {
    // Sent a minute before the account signs in, so whatever the device sends later is newer (a
    // message of the same second would sort by its random number).
    const auto time = static_cast<uint32_t>(vx::GetClock().WallMs() / 1000) - 60;
    std::string clip = "#!AMR\n", photo = "photo of the front door", cover = "cover of the front door";
    // The explicit length 13 takes the bytes as counted rather than as a terminated string. With
    // the 6-byte header the clip comes to 6 + 50 * 13 = 656 bytes.
    for (int i = 0; i < 50; ++i)
        clip += std::string("\x3c\x48\xf5\x1f\x96\x66\x79\xe1\xe0\x01\xe7\xcf\xf0", 13);
    // All media are staged before the first message goes out, since the voice and picture bodies
    // are built from what staging returns.
    const sim::DeviceMedia voice = sim::StageOnSmallFileServer(smallFiles, clip);
    const sim::DeviceMedia pictureCover =
        sim::StageOnFileServer(m_http, from, "frame-cover", "cover.jpg", cover);
    const sim::DeviceMedia picture =
        sim::StageOnFileServer(m_http, from, "frame-photo", "door.jpg", photo);
    sim::SendDeviceMessage(devices, from, sim::kTextMsgProperty,
                           sim::TextMessageBody(time, "Hello from the frame"));
    sim::SendDeviceMessage(devices, from, sim::kVoiceMsgProperty, sim::VoiceMessageBody(time, 1, voice));
    sim::SendDeviceMessage(devices, from, sim::kStructMsgProperty,
                           sim::PictureMessageBody(time, "Front door", false, pictureCover, picture));
    std::printf("nexsim: device %" PRIu64 " sends a text, a voice clip (%s) and a picture (frame-photo)\n",
                from, voice.strValue.c_str());
    std::fflush(stdout);
}

FileDevice::~FileDevice() {
    // Watch tests the flag once a pass, so the join can last for the rest of a pass and its 50 ms
    // sleep. The join must come before m_watcher is destroyed, as destroying a joinable
    // std::thread terminates the program.
    m_bStop = true;
    m_watcher.join();
    // The callback captures this and uses m_http and m_strFolder, so it is removed while both
    // still exist.
    m_control.SetOnApplyUpload({});
}

void FileDevice::PrintFileServer(const sim::FileServerRequest& r) const {
    std::printf("nexsim: file server %s of %s", CommandName(r.dwCmd), r.strFileId.c_str());
    if (r.dwCmd == 1700) std::printf(" \"%s\" (%" PRIu64 " bytes)", r.strFileName.c_str(), r.u64FileSize);
    std::printf(", sent by %" PRIu64 "\n", r.u64Sender);
}

// Runs on the watcher thread. If the file can't be written nothing is sent, and Watch doesn't try
// again because it has already set its flag.
void FileDevice::SendOwnFile() {
    const std::string path = kDeviceDemoFile.WriteInto(m_strFolder + "/outbox");
    if (path.empty()) {
        std::printf("nexsim: device %" PRIu64 " cannot write its own file\n", m_u64Din);
        return;
    }
    const uint64_t id = m_peer.SendFile(m_u64Account, path);
    std::printf("nexsim: device %" PRIu64 " sends \"%s\" (%" PRIu64 " bytes) to %" PRIu64 ", session %" PRIu64
                "\n",
                m_u64Din, kDeviceDemoFile.name, kDeviceDemoFile.size, m_u64Account, id);
}

void FileDevice::Watch() {
    size_t requestsShown = 0;
    struct Shown {
        size_t progress = 0;
        size_t status = 0;
    };
    // Holds how many events of each session are already printed. With status at 2 and three
    // entries in vecStatus, the next pass prints only index 2.
    std::map<uint64_t, Shown> shown;  // by session id
    bool sent = false;
    while (!m_bStop) {
        const auto requests = m_control.Requests();
        // Relies on Requests() keeping earlier entries in place, as requestsShown is an index into
        // the list.
        for (; requestsShown < requests.size(); ++requestsShown) PrintFileServer(requests[requestsShown]);
        for (const auto& events : m_peer.Sessions()) {
            const LiteTransfer::Session& s = events.session;
            // try_emplace leaves an existing entry alone, so the counters carry over between
            // passes; a new session starts at zero for both.
            auto [it, isNew] = shown.try_emplace(s.uSessionID);
            // Sending sessions get no "new" line here, as SendOwnFile prints its own.
            if (isNew && !s.bSend) {
                std::printf("nexsim: device %" PRIu64 " session %" PRIu64 " new: \"%s\" (%" PRIu64
                            " bytes) from %" PRIu64 "\n",
                            m_u64Din, s.uSessionID, BaseName(s.strSrcPath.c_str()).c_str(), s.uSrcSize,
                            s.header.u64SrcId);
            }
            for (; it->second.progress < events.vecProgress.size(); ++it->second.progress) {
                const auto [done, total] = events.vecProgress[it->second.progress];
                std::printf("nexsim: device %" PRIu64 " session %" PRIu64 " progress %" PRIu64 "/%" PRIu64
                            "\n",
                            m_u64Din, s.uSessionID, done, total);
            }
            for (; it->second.status < events.vecStatus.size(); ++it->second.status) {
                const uint32_t status = events.vecStatus[it->second.status];
                const bool ok = status == TaskStatus_Suc_2;
                std::printf("nexsim: device %" PRIu64 " session %" PRIu64 " %s with status %u (%s)", m_u64Din,
                            s.uSessionID, s.bSend ? "sent" : "received", status, ok ? "success" : "failed");
                // What the device took in shows which twin carried it; a sender's two may both succeed.
                if (ok && !s.bSend) {
                    // The error_code overload doesn't throw when the file is missing; it returns
                    // the largest uintmax_t, which is why 0 is printed in that case.
                    std::error_code error;
                    const std::string landed = m_strFolder + "/device/" + BaseName(s.strSrcPath.c_str());
                    const uintmax_t bytes = std::filesystem::file_size(landed, error);
                    std::printf(" %s, %ju bytes in %s",
                                events.uCarrier == 1 ? "over the LAN" : "by the file server",
                                error ? 0 : bytes, landed.c_str());
                }
                std::printf("\n");
                // Only a received file triggers the reply, so the success of the device's own
                // sending can't start another.
                if (ok && !s.bSend && !sent) {
                    sent = true;
                    SendOwnFile();
                }
            }
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace apps
