/*
 * Answers file-control requests for upload, download, upload success and delete without storing a
 * file. HandleDataline unwraps the client's message and passes the inner bytes to Answer, which
 * can also be called directly and does the actual work. Answer picks the route by command, fills
 * in a reply and records the request. One mutex guards the port, the hook, the file id counter and
 * the records, so set the port before the first upload or download whose reply is to be used.
 */
#include "sim/backend_file_server.h"

#include "platform/base/log.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.backend_file_server";
constexpr const char* kLoopback = "127.0.0.1";

enum : uint32_t {
    kCmdApplyUpload = 1700,
    kCmdApplyDownload = 1200,
    kCmdUploadSucc = 800,
    kCmdDelete = 900,
};

// The request's sub-message field, and its reply's command and field.
struct Route {
    uint32_t dwCmd;
    uint32_t dwReqField;
    uint32_t dwRspCmd;
    uint32_t dwRspField;
};
// In each row the reply command is the request command plus 10, and the reply travels in the same
// field number as the request. Answer relies on both when it unpacks and wraps.
constexpr Route kRoutes[] = {
    {kCmdApplyUpload, 19, 1710, 19},
    {kCmdApplyDownload, 14, 1210, 14},
    {kCmdUploadSucc, 10, 810, 10},
    {kCmdDelete, 11, 910, 11},
};

CBIBuffer Bytes(const std::string& text) { return CBIBuffer(std::string_view(text)); }

}  // namespace

FileServerService::FileServerService(Backend& backend) {
    backend.SetHandler(kFileServerCommand, [this](const SimRequest& r) { return HandleDataline(r); });
}

void FileServerService::SetHttpPort(uint16_t port) {
    std::lock_guard lock(m_mutex);
    m_wHttpPort = port;
}

// Answer keeps the mutex while it runs the hook, so this swap waits for a running call to finish.
void FileServerService::SetOnApplyUpload(std::function<void(const FileServerRequest&)> hook) {
    std::lock_guard lock(m_mutex);
    m_onApplyUpload = std::move(hook);
}

// Each step runs only if the one before found its sub-message, so a gap at any level ends in the
// single "no answer" path. The type block must carry 0x231 and 7. A message turned away before
// Answer is logged but not added to the malformed count, which Answer keeps. No lock may be held
// here, because Answer takes the mutex itself.
std::optional<CBIBuffer> FileServerService::HandleDataline(const SimRequest& request) {
    auto root = ParseMessage(request.bufBody);
    auto message = root ? SubMessage(*root, 1) : std::nullopt;
    auto head = message ? SubMessage(*message, 1) : std::nullopt;
    auto type = head ? SubMessage(*head, 1) : std::nullopt;
    auto bodyBlock = message ? SubMessage(*message, 2) : std::nullopt;
    const WireField* body = bodyBlock ? Find(*bodyBlock, 2, true) : nullptr;
    std::optional<CBIBuffer> answer;
    if (type && body && VarintOf(*type, 1) == 0x231 && VarintOf(*type, 2) == 7)
        answer = Answer(body->bufBytes);
    if (!answer) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "malformed device_dataline seq[%u]: no answer",
                 request.dwSeqWord);
        return std::nullopt;
    }
    CBIBuffer resultBlock;
    PutVarintField(resultBlock, 1, 0);
    CBIBuffer reply;
    PutBytesField(reply, 1, resultBlock);
    PutBytesField(reply, 2, *answer);
    return reply;
}

std::optional<CBIBuffer> FileServerService::Answer(const CBIBuffer& requestBytes) {
    auto fields = ParseMessage(requestBytes);
    // Unreadable bytes become command 0, which has no route, so they end in the same rejection as
    // an unknown command, and fields is dereferenced only when a route was found.
    const uint32_t cmd = fields ? static_cast<uint32_t>(VarintOf(*fields, 1)) : 0;
    const Route* route = nullptr;
    for (const Route& r : kRoutes) {
        if (r.dwCmd == cmd) route = &r;
    }
    auto sub = route ? SubMessage(*fields, route->dwReqField) : std::nullopt;
    // Held to the end, so that file ids are handed out in the same order as the requests are
    // recorded.
    std::lock_guard lock(m_mutex);
    if (!sub) {
        ++m_dwMalformed;
        return std::nullopt;
    }
    FileServerRequest seen;
    seen.dwCmd = cmd;
    seen.dwSeq = static_cast<uint32_t>(VarintOf(*fields, 2));
    seen.u64Sender = VarintOf(*sub, 10);
    CBIBuffer answer;
    PutVarintField(answer, 10, 0);  // return code
    switch (cmd) {
        case kCmdApplyUpload: {
            seen.u64Receiver = VarintOf(*sub, 20);
            seen.u64FileSize = VarintOf(*sub, 30);
            seen.strFileName = TextOf(*sub, 40);
            seen.strSha1 = TextOf(*sub, 60);
            // The key is derived from the id: the first upload gets "file-1" and "ukey-file-1",
            // and the counter moves on to 2.
            seen.strFileId = "file-" + std::to_string(m_dwNextFileId++);
            PutBytesField(answer, 60, Bytes(kLoopback));
            PutVarintField(answer, 80, m_wHttpPort);
            PutBytesField(answer, 90, Bytes(seen.strFileId));
            PutBytesField(answer, 100, Bytes("ukey-" + seen.strFileId));
            PutVarintField(answer, 110, 0);
            // The request joins m_vecRequests only after the switch, so the hook sees it before
            // Requests() lists it.
            if (m_onApplyUpload) m_onApplyUpload(seen);
            break;
        }
        case kCmdApplyDownload: {
            // The id is not looked up: whatever the request names is echoed in the key, "file-1"
            // giving "dkey-file-1".
            seen.strFileId = TextOf(*sub, 20);
            CBIBuffer info;
            PutBytesField(info, 10, Bytes("dkey-" + seen.strFileId));
            PutBytesField(info, 20, Bytes(kLoopback));
            PutVarintField(info, 40, m_wHttpPort);
            PutBytesField(answer, 30, info);
            PutBytesField(answer, 40, CBIBuffer());
            break;
        }
        case kCmdUploadSucc: {
            seen.u64Receiver = VarintOf(*sub, 20);
            seen.strFileId = TextOf(*sub, 30);
            CBIBuffer info;
            PutBytesField(info, 6, Bytes(seen.strFileId));
            PutBytesField(answer, 30, info);
            break;
        }
        case kCmdDelete: {
            seen.u64Receiver = VarintOf(*sub, 20);
            seen.strFileId = TextOf(*sub, 40);
            break;
        }
    }
    CBIBuffer reply;
    PutVarintField(reply, 1, route->dwRspCmd);
    // The sequence is echoed so that the caller can match the reply to its request.
    PutVarintField(reply, 2, seen.dwSeq);
    PutBytesField(reply, route->dwRspField, answer);
    m_vecRequests.push_back(std::move(seen));
    return reply;
}

std::vector<FileServerRequest> FileServerService::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_vecRequests;
}

uint32_t FileServerService::GetMalformedCount() const {
    std::lock_guard lock(m_mutex);
    return m_dwMalformed;
}

}  // namespace sim
