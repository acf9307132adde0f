// One small-file transfer task and the callbacks it reports through. A task is owned by the
// engine's queue, then by its own thread while it runs, then destroyed on "Main"; its thread is the
// only one that touches it while it runs.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "platform/base/buffer.h"

// Progress (cookie, bytes done, bytes in all) and the one completion (cookie, result, data, data
// length, new file key). The data is the file id (upload), the saved path (file download) or the
// received bytes (buffer download), nothing after a failed download; the file key is empty after a
// download. Called on the task's thread, or on "Main" for a task that never started.
using PfnMiniFileProgress = void (*)(uint64_t cookie, int64_t done, int64_t total);
using PfnMiniFileComplete = void (*)(uint64_t cookie, int32_t result, const uint8_t* data, uint32_t len,
                                     const char* fileKey);

struct tag_st_minifile_callbacks {
    PfnMiniFileProgress pfnProgress = nullptr;
    PfnMiniFileComplete pfnComplete = nullptr;
};

// The server a task talks to, and the authorisation it presents.
struct tag_st_minifile_server {
    uint32_t dwIp = 0;  // host order
    uint16_t wPort = 0;
    std::string strAuthKey;
    std::string strPathSegment;
};

struct CMiniFileTransInfo {
    static constexpr uint32_t kUpload = 1;
    static constexpr uint32_t kDownload = 2;
    static constexpr uint32_t kMediumFile = 1;
    static constexpr uint32_t kMediumBuffer = 2;

    uint32_t dwCookie = 0;
    uint32_t dwFileType = 0;
    std::string strLocalPath;  // upload: the local file; download: where the file was saved
    std::string strFileIdA;    // file id of a file task
    CBIBuffer bufData;         // upload: the data to send; download: the data received
    std::string strFileIdB;    // file id of a buffer task
    uint32_t nDirection = kUpload;
    uint32_t nMedium = kMediumFile;
    tag_st_minifile_callbacks callbacks;
    std::string strFileKey;  // download input, upload output
    uint32_t dwKeyFlags = 0;
    uint64_t u64TinyId = 0;        // "openid"
    uint32_t dwProductId = 0;      // "subbid"
    std::string strReceiveFolder;  // where a file download is saved
    // Chosen on "Main" when the task starts; no server (port 0) means there was none to choose.
    tag_st_minifile_server server;
    std::thread thread;
};
