/*
 * Obtains a secret from a key file and derives database keys from it. The stat result decides the
 * path: an existing file is read and checked, a missing one is created, and any other failure
 * stops before anything is written. The caller's buffer is assigned only once the same bytes are
 * known to be on disk, so no key can come from a secret that a restart would lose.
 */
#include "core/storage/storage_key.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/base/file.h"
#include "platform/base/hmac.h"
#include "platform/base/log.h"
#include "platform/base/random.h"

namespace {

constexpr const char* kTag = "smartdevice.info_storage";
constexpr size_t kSecretLen = 32;
constexpr size_t kKeyLen = 16;

}  // namespace

StorageSecret LoadOrCreateStorageSecret(const std::string& path, CBIBuffer& secret) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        CBIBuffer bytes;
        if (!vx::io::ReadWholeFile(path, bytes)) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     "InfoStrage: read(%s) of the key file failed: %s; the stores are read-only",
                     path.c_str(), std::strerror(errno));
            return StorageSecret::kUnusable;
        }
        // Length is the only check on the content, so an empty file counts as damaged too.
        if (bytes.GetSize() != kSecretLen) {
            vxsyslog(
                VXLOG_ERROR, kTag, __LINE__,
                "InfoStrage: key file %s is damaged (%zu bytes, not %zu); kept, the stores are read-only",
                path.c_str(), bytes.GetSize(), kSecretLen);
            return StorageSecret::kUnusable;
        }
        // Any group or other bit counts: 0644 & 077 = 044, so the mode is tightened. A failed
        // chmod is only logged, and the secret is still loaded.
        if ((st.st_mode & 077) != 0) {
            if (::chmod(path.c_str(), 0600) == 0) {
                vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                         "InfoStrage: key file %s was open to others; made user-only", path.c_str());
            } else {
                vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: chmod(%s) failed: %s", path.c_str(),
                         std::strerror(errno));
            }
        }
        secret = std::move(bytes);
        return StorageSecret::kLoaded;
    }
    // errno is still the one stat set. Only ENOENT shows that there is no file; after, say, EACCES
    // one may exist, and creating a new one could replace it.
    if (errno != ENOENT) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "InfoStrage: stat(%s) of the key file failed: %s; the stores are read-only", path.c_str(),
                 std::strerror(errno));
        return StorageSecret::kUnusable;
    }
    CBIBuffer fresh(kSecretLen);
    vx::RandomBytes(fresh.GetBuffer(), fresh.GetSize());
    // The atomic write logs its failing call.
    if (!vx::io::WriteFileAtomic(path, fresh, 0600)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "InfoStrage: cannot create the key file %s; retried at the next save", path.c_str());
        return StorageSecret::kNotCreated;
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "InfoStrage: created the key file %s", path.c_str());
    secret = std::move(fresh);
    return StorageSecret::kCreated;
}

CBIBuffer DeriveStorageKey(const CBIBuffer& secret, std::string_view label) {
    const auto mac =
        vx::HmacSha256(secret.Span(), {reinterpret_cast<const uint8_t*>(label.data()), label.size()});
    // The MAC has 32 bytes and the key takes the first 16. The same secret and label give the same
    // key again, so changing a label makes its existing database undecipherable.
    return CBIBuffer(mac.data(), kKeyLen);
}
