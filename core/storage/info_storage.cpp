/*
 * Keeps two bundle trees in memory, the common one and that of the account in use, and backs each
 * with an enciphered file. A public call takes the mutex, then OpenCommonLocked or
 * UseAccountLocked makes sure the right tree is loaded, and ReadSection, EditSection or
 * SaveTreeLocked works on it. PrepareLocked must have fixed the folder and the secret before a key
 * can be derived or a file read. A tree whose file could not be read starts empty with a flag,
 * which makes SaveTreeLocked set the file aside first; edits reach the disk only through a save or
 * a switch of account.
 */
#include "core/storage/info_storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "core/hub.h"
#include "core/storage/storage_key.h"
#include "platform/base/cipher.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTag = "smartdevice.info_storage";
constexpr const char* kCommonName = "CommonInfo";
constexpr const char* kKeyFile = ".keyfile";

// Store names are decimal account numbers or upper-case hex; anything else could leave the info
// folder or land on the common database's file.
bool IsStoreName(const bi_str_utf8& account) {
    return !account.empty() && account != kCommonName &&
           std::all_of(account.begin(), account.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
           });
}

// An empty read makes this a plain test whether both levels exist; a null tree counts as missing.
bool ReadSection(const CBIBundle* tree, std::string_view name1, std::string_view name2,
                 const InfoStorage::SectionReader& read) {
    const CBIBundle* outer = tree ? tree->GetSection(name1) : nullptr;
    const CBIBundle* inner = outer ? outer->GetSection(name2) : nullptr;
    if (!inner) return false;
    if (read) read(*inner);
    return true;
}

// A name that holds a value of another kind is left alone rather than replaced by a section.
CBIBundle* GetOrAdd(CBIBundle& parent, std::string_view name) {
    if (CBIBundle* section = parent.GetSection(name)) return section;
    if (parent.Has(name)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: %.*s holds no section",
                 static_cast<int>(name.size()), name.data());
        return nullptr;
    }
    return parent.AddSection(name);
}

bool EditSection(CBIBundle* tree, std::string_view name1, std::string_view name2,
                 const InfoStorage::SectionWriter& edit) {
    CBIBundle* outer = tree ? GetOrAdd(*tree, name1) : nullptr;
    CBIBundle* inner = outer ? GetOrAdd(*outer, name2) : nullptr;
    if (!inner) return false;
    if (edit) edit(*inner);
    return true;
}

// Copies kept for each database file, the one just made included.
constexpr size_t kKeepUnreadable = 3;

// "20260101T000000Z" from the system's wall clock.
std::string UtcStamp() {
    const time_t seconds = static_cast<time_t>(vx::GetClock().WallMs() / 1000);
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// The names of the unreadable copies of `path`, oldest first: the stamp sorts by time, and a
// same-second suffix sorts after its plain stamp.
std::vector<std::string> UnreadableCopies(const std::string& path) {
    const fs::path file(path);
    const std::string prefix = file.filename().string() + ".unreadable-";
    std::vector<std::string> copies;
    std::error_code error;
    // A folder that cannot be opened gives an empty list, not an exception. The prefix is matched
    // from the first character, so copies of 142.db are not taken for those of 42.db.
    for (const auto& entry : fs::directory_iterator(file.parent_path(), error)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) copies.push_back(entry.path().string());
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

// Moves `path` to "<path>.unreadable-<UTC time>[-NNN]" (never over another file, and named to sort
// after every earlier copy) and removes all but the newest few copies. False when the file stays.
bool MoveAside(const std::string& path) {
    std::vector<std::string> copies = UnreadableCopies(path);
    const std::string base = path + ".unreadable-" + UtcStamp();
    std::string aside = base;
    // With a newest copy stamped "...T000000Z" and the same second now, the name becomes
    // "...Z-002", and the next time "...Z-003". Three digits with leading zeros keep the order by
    // text equal to the order by number.
    for (int n = 2; n < 1000 && !copies.empty() && aside <= copies.back(); ++n) {
        char suffix[8];
        std::snprintf(suffix, sizeof(suffix), "-%03d", n);
        aside = base + suffix;
    }
    if (!vxio_rename(path.c_str(), aside.c_str())) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: rename(%s, %s) failed: %s", path.c_str(),
                 aside.c_str(), std::strerror(errno));
        return false;
    }
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: %s did not read; moved aside to %s before the save",
             path.c_str(), aside.c_str());
    copies.push_back(aside);
    // The addition avoids size() - 3, which would wrap for fewer than three copies. With four
    // copies only index 0, the oldest, goes; a failed unlink is logged and does not undo the move.
    for (size_t i = 0; i + kKeepUnreadable < copies.size(); ++i) {
        if (::unlink(copies[i].c_str()) != 0) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: unlink(%s) failed: %s", copies[i].c_str(),
                     std::strerror(errno));
        }
    }
    return true;
}

}  // namespace

// Opening may fail here when the root folder is not set yet; the result is dropped because each
// later call on the common database tries again.
InfoStorage::InfoStorage() {
    std::lock_guard lock(m_mutex);
    OpenCommonLocked();
}

bool InfoStorage::PrepareLocked() {
    // A set m_strInfoDir marks the preparation as done. It is assigned only after the folder
    // checks, so a failure before that is tried again by the next call.
    if (!m_strInfoDir.empty()) return true;
    const std::string root = GetRootFolder();
    if (root.empty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: the core has no data folder yet");
        return false;
    }
    const std::string infoDir = root + "/Info";
    if (!vx::io::CDirectory::Create(root) || !vx::io::CDirectory::Create(infoDir)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: cannot prepare %s", infoDir.c_str());
        return false;
    }
    // A folder that is user-only already is used as it is (it may sit on a read-only mount); one
    // that others may enter is never written to.
    struct stat st {};
    if (::stat(infoDir.c_str(), &st) != 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: stat(%s) failed: %s", infoDir.c_str(),
                 std::strerror(errno));
        return false;
    }
    // Any bit for group or others counts: 0755 & 077 is 055 and needs the chmod, 0700 gives 0.
    // When the chmod fails, reading goes on and only saves are refused.
    if ((st.st_mode & 077) != 0 && ::chmod(infoDir.c_str(), 0700) != 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: chmod(%s) failed: %s; the stores are read-only",
                 infoDir.c_str(), std::strerror(errno));
        m_bReadOnly = true;
    }
    m_strInfoDir = infoDir;
    // A relative setting (the default among them) names a file in the info folder.
    std::string keyPath = vx::Settings::Instance().GetString("storage.key_file", kKeyFile);
    if (keyPath.empty()) keyPath = kKeyFile;
    if (keyPath.front() != '/') keyPath = m_strInfoDir + "/" + keyPath;
    m_strKeyPath = keyPath;
    // Without a secret the keys stay empty: every file reads as empty and no save succeeds.
    m_eSecret = LoadOrCreateStorageSecret(m_strKeyPath, m_bufSecret);
    if (m_eSecret == StorageSecret::kUnusable) m_bReadOnly = true;
    return true;
}

void InfoStorage::RetryKeyFileLocked() {
    // Only a key file that could not be created is worth another try; a loaded or new secret must
    // stay as it is, since the keys in use come from it.
    if (m_eSecret != StorageSecret::kNotCreated || m_bReadOnly || m_strKeyPath.empty()) return;
    m_eSecret = LoadOrCreateStorageSecret(m_strKeyPath, m_bufSecret);
    if (m_eSecret == StorageSecret::kUnusable) m_bReadOnly = true;
    if (m_bufSecret.IsEmpty()) return;
    // Databases opened without a secret have empty keys, which SaveTreeLocked refuses, so they are
    // derived now. One opened later gets its key when it is opened.
    if (m_pCommonDB) m_bufCommonKey = DeriveStorageKey(m_bufSecret, kCommonName);
    if (m_pUserDB) m_bufUserKey = DeriveStorageKey(m_bufSecret, m_strUin);
}

bool InfoStorage::SaveTreeLocked(const CBIBundle* tree, const CBIBuffer& key, const std::string& path,
                                 bool& unreadable) {
    if (m_bReadOnly) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: the stores are read-only; %s is not saved",
                 path.c_str());
        return false;
    }
    if (!tree || key.IsEmpty() || path.empty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: nothing to save to %s (tree %d, key %d)",
                 path.c_str(), tree != nullptr, !key.IsEmpty());
        return false;
    }
    CBIBuffer plain;
    CBIBuffer sealed;
    // Encoding comes first, so a tree that cannot be serialised or enciphered leaves the file on
    // disk untouched, unreadable or not.
    if (!tree->Serialize(plain) || plain.IsEmpty() || !ek_symmetry_encrypt2(plain, &key, sealed)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: cannot encode %s", path.c_str());
        return false;
    }
    if (unreadable) {
        // While the unread file is still in place the save stops rather than overwrite it. If it
        // is gone although the move failed, there is nothing left to keep and the save goes on.
        if (!MoveAside(path) && vxio_exists(path.c_str())) return false;
        // Cleared before the write: the path is free now, so a further try after a failed write
        // has nothing to move.
        unreadable = false;
    }
    // The atomic write logs its failing call; the old file stays whole.
    if (!vx::io::WriteFileAtomic(path, sealed, 0600)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: save of %s failed; the old file is kept",
                 path.c_str());
        return false;
    }
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "InfoStrage: saved %s (%zu bytes)", path.c_str(),
             sealed.GetSize());
    return true;
}

bool InfoStorage::OpenCommonLocked() {
    // ReadTree returns an empty tree for a file it cannot read, so the file is read once and later
    // calls use the tree in memory.
    if (m_pCommonDB) return true;
    if (!PrepareLocked()) return false;
    m_strCommonDBPath = m_strInfoDir + "/" + kCommonName + ".db";
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "InfoStrage: commDBPath = %s", m_strCommonDBPath.c_str());
    m_bufCommonKey = m_bufSecret.IsEmpty() ? CBIBuffer() : DeriveStorageKey(m_bufSecret, kCommonName);
    m_pCommonDB = ReadTree(m_strCommonDBPath, m_bufCommonKey, m_bCommonUnreadable);
    return true;
}

bool InfoStorage::UseAccountLocked(const bi_str_utf8& account) {
    if (!IsStoreName(account)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: refused an account text of %zu bytes",
                 account.size());
        return false;
    }
    // No reread for the account already open: that would drop its unsaved edits.
    if (m_pUserDB && m_strUin == account) return true;
    if (m_pUserDB) {
        // The save needs the old tree, key and path, so it runs before they are cleared. Its
        // result does not hold up the switch: if it fails, the edits go with the tree.
        SaveUserLocked();
        m_pUserDB.reset();
        m_strUin.clear();
        m_strUserDBPath.clear();
        m_bufUserKey.Clear();
        m_bUserUnreadable = false;
    }
    if (!PrepareLocked()) return false;
    m_strUin = account;
    m_strUserDBPath = m_strInfoDir + "/" + account + ".db";
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "InfoStrage: userDBPath = %s", m_strUserDBPath.c_str());
    m_bufUserKey = m_bufSecret.IsEmpty() ? CBIBuffer() : DeriveStorageKey(m_bufSecret, account);
    m_pUserDB = ReadTree(m_strUserDBPath, m_bufUserKey, m_bUserUnreadable);
    return true;
}

std::unique_ptr<CBIBundle> InfoStorage::ReadTree(const std::string& path, const CBIBuffer& key,
                                                 bool& unreadable) const {
    std::unique_ptr<CBIBundle> tree = bi_create_bundler();
    // The file problems below end in an empty tree, so this flag is the caller's only sign that
    // bytes on disk were not understood.
    unreadable = false;
    CBIBuffer sealed;
    if (!vx::io::ReadWholeFile(path, sealed)) {
        // A file that does not exist is a normal first run and sets no flag. The test relies on
        // errno as ReadWholeFile left it.
        if (errno != ENOENT) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: read(%s) failed: %s; it reads as empty",
                     path.c_str(), std::strerror(errno));
            unreadable = vxio_exists(path.c_str());
        }
        return tree;
    }
    // A file of zero bytes holds nothing to keep, so it is not flagged and the next save simply
    // replaces it.
    if (sealed.IsEmpty()) return tree;
    CBIBuffer plain;
    if (key.IsEmpty() || !ek_symmetry_decrypt2(sealed, &key, plain)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: %s does not decipher (%s); it reads as empty",
                 path.c_str(),
                 key.IsEmpty()                          ? "no key"
                 : m_eSecret == StorageSecret::kCreated ? "the key file was missing and is new"
                                                        : "damaged, or another account's");
        unreadable = true;
        return tree;
    }
    if (!tree->Load(plain)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: %s holds a damaged tree; it reads as empty",
                 path.c_str());
        // Starts over, so that nothing a failed Load may have put into the tree is served or
        // saved.
        tree = bi_create_bundler();
        unreadable = true;
    }
    return tree;
}

bool InfoStorage::SaveUserLocked() {
    // Runs before the save, since a key file written only now is what gives m_bufUserKey its
    // value.
    RetryKeyFileLocked();
    return SaveTreeLocked(m_pUserDB.get(), m_bufUserKey, m_strUserDBPath, m_bUserUnreadable);
}

bool InfoStorage::GetCommonSection(std::string_view name1, std::string_view name2,
                                   const SectionReader& read) {
    std::lock_guard lock(m_mutex);
    return OpenCommonLocked() && ReadSection(m_pCommonDB.get(), name1, name2, read);
}

bool InfoStorage::GetOrAddCommonSection(std::string_view name1, std::string_view name2,
                                        const SectionWriter& edit) {
    std::lock_guard lock(m_mutex);
    return OpenCommonLocked() && EditSection(m_pCommonDB.get(), name1, name2, edit);
}

bool InfoStorage::SaveCommonDB() {
    std::lock_guard lock(m_mutex);
    if (!OpenCommonLocked()) return false;
    RetryKeyFileLocked();
    return SaveTreeLocked(m_pCommonDB.get(), m_bufCommonKey, m_strCommonDBPath, m_bCommonUnreadable);
}

bool InfoStorage::GetUserSection(const bi_str_utf8& account, std::string_view name1, std::string_view name2,
                                 const SectionReader& read) {
    // Even a read switches accounts: when another one is open, this call writes that one's file
    // before it reads the new one.
    std::lock_guard lock(m_mutex);
    return UseAccountLocked(account) && ReadSection(m_pUserDB.get(), name1, name2, read);
}

bool InfoStorage::GetOrAddUserSection(const bi_str_utf8& account, std::string_view name1,
                                      std::string_view name2, const SectionWriter& edit) {
    std::lock_guard lock(m_mutex);
    return UseAccountLocked(account) && EditSection(m_pUserDB.get(), name1, name2, edit);
}

bool InfoStorage::SaveUserDB(const bi_str_utf8& account) {
    std::lock_guard lock(m_mutex);
    return UseAccountLocked(account) && SaveUserLocked();
}

InfoStorage* GetInfoStorage() {
    // A local static is initialised once even when several threads make the first call together.
    static InfoStorage* storage = new InfoStorage;  // lives until the process ends
    return storage;
}
