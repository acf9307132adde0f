// Feeds arbitrary bytes to what the small-file transfer reads from a server and a peer: the reply
// head, the upload and download reply bodies, and a file key (as its Base64 text).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/smallfile/mini_file_body.h"
#include "core/smallfile/mini_file_http.h"
#include "core/smallfile/mini_file_key.h"
#include "platform/base/log.h"

// The log would write a line for every refused input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    size_t headLen = 0, bodyLen = 0;
    int status = 0;
    bool malformed = false;
    if (minifile::ParseReplyHead(bytes.data(), bytes.size(), &headLen, &status, &bodyLen, &malformed) &&
        headLen > bytes.size()) {
        __builtin_trap();
    }
    minifile::UploadReply upload;
    minifile::DecodeUploadReply(bytes, &upload);
    minifile::DownloadReply download;
    if (minifile::DecodeDownloadReply(bytes, &download) &&
        download.strFileData.size() > minifile::kDownloadDataArea) {
        __builtin_trap();
    }
    if (auto key = minifile::DecodeFileKey(bytes)) {
        const std::string name = minifile::GetFileNameFromPath(key->strName);
        if (auto path = minifile::JoinInside("/recv", name); path && path->rfind("/recv/", 0) != 0)
            __builtin_trap();
    }
    return 0;
}
