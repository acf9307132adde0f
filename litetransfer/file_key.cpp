/*
 * Builds the key of an uploaded file and turns it into bytes and back through a MessageFieldStore,
 * which addresses values by number alone. Writer and reader share one set of field numbers, and
 * each must use the same type for a number as the other.
 */
#include "litetransfer/file_key.h"

#include "core/messaging/message_field_store.h"

namespace LiteTransfer {
namespace {

// These numbers are the format itself: changing one makes keys serialized earlier read wrongly.
enum : uint32_t {
    kFieldFileIndex = 1,
    kFieldMD5 = 2,
    kFieldFileName = 3,
    kFieldFileSize = 4,
    kFieldSrcAppPid = 5,
    kFieldSrcInstId = 6,
    kFieldUploader = 7,
    kFieldMode = 8,
};

}  // namespace

FileKey MakeFileKey(const FtnNotifyItem& item, const PeerHeader& header, uint64_t tinyId) {
    FileKey key;
    key.strFileIndex = item.strFileIndex;
    key.buf10MMD5 = item.buf10MMD5;
    key.strFileName = item.strFileName;
    key.uFileSize = item.uFileSize;
    key.dwSrcAppPid = header.dwSrcAppPid;
    key.dwSrcInstId = header.dwSrcInstId;
    key.u64UploaderId = tinyId;
    // Fixed at 1; neither the item nor the header supplies a mode.
    key.dwMode = 1;
    return key;
}

std::string SerializeFileKey(const FileKey& key) {
    MessageFieldStore store;
    store.SetBytes(kFieldFileIndex, key.strFileIndex);
    store.SetBytes(kFieldMD5, key.buf10MMD5.GetBuffer(), static_cast<uint32_t>(key.buf10MMD5.GetSize()));
    store.SetBytes(kFieldFileName, key.strFileName);
    store.SetUInt64(kFieldFileSize, key.uFileSize);
    store.SetUInt32(kFieldSrcAppPid, key.dwSrcAppPid);
    store.SetUInt32(kFieldSrcInstId, key.dwSrcInstId);
    store.SetUInt64(kFieldUploader, key.u64UploaderId);
    store.SetUInt32(kFieldMode, key.dwMode);
    std::string out;
    // ParseFileKey hands its whole input to the store, so no length prefix may precede the
    // message.
    store.SerializeToString(&out, false);
    return out;
}

std::optional<FileKey> ParseFileKey(const uint8_t* data, uint32_t len) {
    MessageFieldStore store;
    // Only unparsable bytes are refused; no field is checked for presence.
    if (!store.ParseFromArray(data, len)) return std::nullopt;
    FileKey key;
    key.strFileIndex = store.GetBytes(kFieldFileIndex);
    key.buf10MMD5 = vx::stream(std::string_view(store.GetBytes(kFieldMD5)));
    key.strFileName = store.GetBytes(kFieldFileName);
    key.uFileSize = store.GetUInt64(kFieldFileSize);
    key.dwSrcAppPid = store.GetUInt32(kFieldSrcAppPid);
    key.dwSrcInstId = store.GetUInt32(kFieldSrcInstId);
    key.u64UploaderId = store.GetUInt64(kFieldUploader);
    // Replaces the struct's default of 1 with whatever the store returns.
    key.dwMode = store.GetUInt32(kFieldMode);
    return key;
}

}  // namespace LiteTransfer
