// The back end's file-server control ("im_msg.device_dataline", the 0x346 requests): apply upload,
// apply download, upload success and delete, each answered with loopback addresses (127.0.0.1 and
// the HTTP port set here; the HTTP file server itself is another peer). The request is read from
// the client's raw CS message by hand (root 1 = {1 head = {1 type block, 2 address block}, 2 body
// block = {2 request bytes}}) and answered {1: {1: result}, 2: reply bytes}. Uploaded files get the
// ids "file-1", "file-2", ... Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/buffer.h"
#include "sim/backend.h"

namespace sim {

inline constexpr const char* kFileServerCommand = "im_msg.device_dataline";

// One request the file server answered, as read from the wire.
struct FileServerRequest {
    uint32_t dwCmd = 0;  // 1700 apply upload, 1200 apply download, 800 upload success, 900 delete
    uint32_t dwSeq = 0;
    uint64_t u64Sender = 0;
    uint64_t u64Receiver = 0;
    uint64_t u64FileSize = 0;
    std::string strFileName;
    std::string strFileId;  // the file index or file id the request names
    std::string strSha1;    // an apply upload's SHA-1, the key its HTTP upload names the file by
};

class FileServerService {
public:
    // Registers "im_msg.device_dataline" in `backend`.
    explicit FileServerService(Backend& backend);

    // The port the answers name for the HTTP upload and download.
    void SetHttpPort(uint16_t port);
    // Called with each apply upload once it has its file id, before its answer goes out, so a test
    // can have the file's download ready before anyone can ask for it. Runs with the service's lock
    // held: it must not call back into the service. Returns once no call into the old one runs.
    void SetOnApplyUpload(std::function<void(const FileServerRequest&)> hook);
    // The reply bytes (RspBody) to request bytes (ReqBody); nothing for a request it cannot read.
    // Devices reach the file server through here.
    std::optional<CBIBuffer> Answer(const CBIBuffer& request);

    std::vector<FileServerRequest> Requests() const;
    uint32_t GetMalformedCount() const;

private:
    std::optional<CBIBuffer> HandleDataline(const SimRequest& request);

    mutable std::mutex m_mutex;
    uint16_t m_wHttpPort = 0;
    std::function<void(const FileServerRequest&)> m_onApplyUpload;
    uint32_t m_dwNextFileId = 1;
    std::vector<FileServerRequest> m_vecRequests;
    uint32_t m_dwMalformed = 0;
};

}  // namespace sim
