// The file key of a file-server upload: what another client needs to download the file (its
// index, 10 MB MD5, name and size, the uploader's instance and account), as a schema-less protobuf
// message without length prefix. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "litetransfer/msg_body.h"

namespace LiteTransfer {

struct FileKey {
    vx::strutf8 strFileIndex;
    vx::stream buf10MMD5;
    vx::strutf8 strFileName;
    uint64_t uFileSize = 0;
    uint32_t dwSrcAppPid = 0;
    uint32_t dwSrcInstId = 0;
    uint64_t u64UploaderId = 0;
    uint32_t dwMode = 1;  // the mode word of the download's header
    bool operator==(const FileKey&) const = default;
};

// The key of the file-server notify `item` that the uploader `tinyId` would send under `header`.
FileKey MakeFileKey(const FtnNotifyItem& item, const PeerHeader& header, uint64_t tinyId);
std::string SerializeFileKey(const FileKey& key);
// Nothing when the bytes do not parse.
std::optional<FileKey> ParseFileKey(const uint8_t* data, uint32_t len);

}  // namespace LiteTransfer
