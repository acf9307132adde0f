#include "core/storage/info_storage.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/hub.h"
#include "core/storage/storage_key.h"
#include "platform/base/cipher.h"
#include "platform/base/file.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace {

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

bool SaveTree(const CBIBundle* tree, const CBIBuffer& key, const std::string& path) {
    if (!tree || key.IsEmpty() || path.empty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: nothing to save to %s (tree %d, key %d)",
                 path.c_str(), tree != nullptr, !key.IsEmpty());
        return false;
    }
    CBIBuffer plain;
    CBIBuffer sealed;
    if (!tree->Serialize(plain) || plain.IsEmpty() || !ek_symmetry_encrypt2(plain, &key, sealed)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: cannot encode %s", path.c_str());
        return false;
    }
    if (!vx::io::WriteFileAtomic(path, sealed, 0600)) return false;
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "InfoStrage: saved %s (%zu bytes)", path.c_str(),
             sealed.GetSize());
    return true;
}

}  // namespace

InfoStorage::InfoStorage() {
    std::lock_guard lock(m_mutex);
    OpenCommonLocked();
}

bool InfoStorage::PrepareLocked() {
    if (!m_strInfoDir.empty()) return true;
    const std::string root = GetRootFolder();
    if (root.empty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: the core has no data folder yet");
        return false;
    }
    const std::string infoDir = root + "/Info";
    if (!vx::io::CDirectory::Create(root) || !vx::io::CDirectory::Create(infoDir) ||
        ::chmod(infoDir.c_str(), 0700) != 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: cannot prepare %s", infoDir.c_str());
        return false;
    }
    m_strInfoDir = infoDir;
    // A relative setting (the default among them) names a file in the info folder.
    std::string keyPath = vx::Settings::Instance().GetString("storage.key_file", kKeyFile);
    if (keyPath.empty()) keyPath = kKeyFile;
    if (keyPath.front() != '/') keyPath = m_strInfoDir + "/" + keyPath;
    // Without a secret the keys stay empty: every file reads as empty and no save succeeds.
    LoadOrCreateStorageSecret(keyPath, m_bufSecret, m_bSecretCreated);
    return true;
}

bool InfoStorage::OpenCommonLocked() {
    if (m_pCommonDB) return true;
    if (!PrepareLocked()) return false;
    m_strCommonDBPath = m_strInfoDir + "/" + kCommonName + ".db";
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "InfoStrage: commDBPath = %s", m_strCommonDBPath.c_str());
    m_bufCommonKey = m_bufSecret.IsEmpty() ? CBIBuffer() : DeriveStorageKey(m_bufSecret, kCommonName);
    m_pCommonDB = ReadTree(m_strCommonDBPath, m_bufCommonKey);
    return true;
}

bool InfoStorage::UseAccountLocked(const bi_str_utf8& account) {
    if (!IsStoreName(account)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "InfoStrage: refused an account text of %zu bytes",
                 account.size());
        return false;
    }
    if (m_pUserDB && m_strUin == account) return true;
    if (m_pUserDB) {
        SaveUserLocked();
        m_pUserDB.reset();
        m_strUin.clear();
        m_strUserDBPath.clear();
        m_bufUserKey.Clear();
    }
    if (!PrepareLocked()) return false;
    m_strUin = account;
    m_strUserDBPath = m_strInfoDir + "/" + account + ".db";
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "InfoStrage: userDBPath = %s", m_strUserDBPath.c_str());
    m_bufUserKey = m_bufSecret.IsEmpty() ? CBIBuffer() : DeriveStorageKey(m_bufSecret, account);
    m_pUserDB = ReadTree(m_strUserDBPath, m_bufUserKey);
    return true;
}

std::unique_ptr<CBIBundle> InfoStorage::ReadTree(const std::string& path, const CBIBuffer& key) const {
    std::unique_ptr<CBIBundle> tree = bi_create_bundler();
    CBIBuffer sealed;
    if (!vx::io::ReadWholeFile(path, sealed)) {
        if (vxio_exists(path.c_str())) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "InfoStrage: cannot read %s; it reads as empty",
                     path.c_str());
        }
        return tree;
    }
    if (sealed.IsEmpty()) return tree;
    CBIBuffer plain;
    if (key.IsEmpty() || !ek_symmetry_decrypt2(sealed, &key, plain)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "InfoStrage: %s does not decipher (%s); it reads as empty",
                 path.c_str(),
                 key.IsEmpty()      ? "no key"
                 : m_bSecretCreated ? "the key file was missing and is new"
                                    : "damaged, or another account's");
        return tree;
    }
    if (!tree->Load(plain)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "InfoStrage: %s holds a damaged tree; it reads as empty",
                 path.c_str());
    }
    return tree;
}

bool InfoStorage::SaveUserLocked() { return SaveTree(m_pUserDB.get(), m_bufUserKey, m_strUserDBPath); }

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
    return OpenCommonLocked() && SaveTree(m_pCommonDB.get(), m_bufCommonKey, m_strCommonDBPath);
}

bool InfoStorage::GetUserSection(const bi_str_utf8& account, std::string_view name1, std::string_view name2,
                                 const SectionReader& read) {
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
    static InfoStorage* storage = new InfoStorage;  // lives until the process ends
    return storage;
}
