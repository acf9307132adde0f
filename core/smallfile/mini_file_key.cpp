/*
 * Builds and reads the text form of a file key, and turns a name into a path inside a chosen
 * folder. Encoding and decoding mirror each other through the field numbers 1 to 3, so these must
 * change together. GetFileNameFromPath only cuts text; JoinInside does the refusing, first by the
 * name and then by the joined path.
 */
#include "core/smallfile/mini_file_key.h"

#include <filesystem>
#include <vector>

#include "core/messaging/message_field_store.h"
#include "core/storage/base64.h"

namespace minifile {

std::string EncodeFileKey(const uint8_t digest[16], const std::string& name, uint64_t size, uint32_t flags) {
    MessageFieldStore key;
    key.SetBytes(1, digest, 16);
    // An empty name is left out even when its flag is set.
    if ((flags & kKeyWithName) != 0 && !name.empty()) key.SetBytes(2, name);
    if ((flags & kKeyWithSize) != 0) key.SetUInt64(3, size);
    std::string bytes;
    if (!key.SerializeToString(&bytes, false)) return {};
    // Base64 turns each started group of three bytes into four characters: 26 bytes give 4 * 9 =
    // 36, plus one spare.
    std::vector<char> text(4 * ((bytes.size() + 2) / 3) + 1);
    auto capacity = static_cast<uint32_t>(text.size());
    if (Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                     text.data(), &capacity) != 0 ||
        capacity > kMaxFileKeyText) {
        return {};
    }
    return std::string(text.data(), capacity);
}

std::optional<FileKey> DecodeFileKey(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::vector<uint8_t> bytes(text.size() + 1);
    auto capacity = static_cast<uint32_t>(bytes.size());
    if (Base64Decode(text.data(), static_cast<uint32_t>(text.size()), bytes.data(), &capacity) != 0 ||
        capacity > kMaxFileKeyText) {
        return std::nullopt;
    }
    MessageFieldStore store;
    if (!store.ParseFromArray(bytes.data(), capacity)) return std::nullopt;
    FileKey key;
    // A digest of another length is dropped without failing the key, so callers must expect an
    // empty strDigest.
    if (store.GetBytes(1).size() == 16) key.strDigest = store.GetBytes(1);
    key.strName = store.GetBytes(2);
    // Has keeps a size of 0 apart from a key that gives none.
    if (store.Has(3)) key.ddwSize = store.GetUInt64(3);
    return key;
}

std::string GetFileNameFromPath(const std::string& path) {
    size_t cut = path.rfind('\\');
    if (cut == std::string::npos) cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool IsSafeReceiveName(const std::string& name) {
    // The explicit length 3 puts the zero byte in the set; a plain literal would end before it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::optional<std::string> JoinInside(const std::string& folder, const std::string& name) {
    if (!IsSafeReceiveName(name) || folder.empty()) return std::nullopt;
    std::filesystem::path base = std::filesystem::path(folder).lexically_normal();
    // Without this, the parent of the joined path, /tmp/recv, would not equal a base of
    // /tmp/recv/.
    if (!base.has_filename()) base = base.parent_path();  // a trailing separator
    const std::filesystem::path full = (base / name).lexically_normal();
    if (full.parent_path() != base || full.filename() != name) return std::nullopt;
    return full.string();
}

std::string UpperHex(const uint8_t digest[16]) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 15]);
    }
    return out;
}

}  // namespace minifile
