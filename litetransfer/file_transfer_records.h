// The public records of the file-transfer wrapper and the flat API's file functions: a session's
// state as `QuerySessionInfo` copies it out, the caller's three callbacks, and the transfer kinds
// and the wrapper's own result codes. Plain data, copied by value.
#pragma once

#include <cstdint>

struct tag_st_sender_info;

enum FileTransferType : uint32_t {
    Upload = 1,    // to the file server
    Download = 2,  // from the file server
    CC_In = 3,     // received from a device
    CC_Out = 4,    // sent to a device
};

// Results the wrapper reports itself, besides the engine's statuses (its success, 2, reported as 0).
inline constexpr uint32_t kFileTransferResultSuccess = 0;
inline constexpr uint32_t kFileTransferResultCannotOpen = 0x40001;  // the local file cannot be opened
inline constexpr uint32_t kFileTransferResultTooLarge = 0x40002;    // a file sent to a device above 4 GiB
inline constexpr uint32_t kFileTransferResultBadFileKey = 0x40003;  // a file key that cannot be used

inline constexpr uint32_t kFileTransferPathSize = 1024;
inline constexpr uint32_t kFileKeyMaxSize = 512;
inline constexpr uint32_t kBussinessNameSize = 64;

struct FileTransferSessionInfo {
    char strFilePath[kFileTransferPathSize];  // zero-terminated, cut at a character boundary
    uint8_t bufFileKey[kFileKeyMaxSize];
    uint32_t dwFileKeyLen;
    uint32_t nTransferType;    // FileTransferType
    const uint8_t* pWithFile;  // valid while the wrapper keeps the session's record
    uint32_t dwWithFileLen;
    char strBussinessName[kBussinessNameSize];  // zero-terminated, cut at a character boundary
    uint64_t u64FileSize;
};

using PfnTransferProgress = void (*)(uint64_t sessionId, uint64_t done, uint64_t total);
using PfnTransferResult = void (*)(uint64_t sessionId, uint32_t result);
using PfnFileInCome = void (*)(uint64_t sessionId, const tag_st_sender_info* sender);

struct FileTransferCallbacks {
    PfnTransferProgress progress = nullptr;
    PfnTransferResult result = nullptr;
    PfnFileInCome fileInCome = nullptr;
};
