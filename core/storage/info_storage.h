// The core's persistent data: a common database shared by every account (product information) and
// one database per account (login tickets, device list), each a bundle tree read whole when opened,
// kept in memory and written back whole, enciphered, when its owner saves it. Files live in
// "<root>/Info" (folder 0700, files 0600); keys derive from the per-install key file.
//
// Nothing stored is lost: a file that does not read is moved aside ("<file>.unreadable-<UTC time>",
// the newest few kept) before a save replaces it; a damaged key file, or a data folder that cannot
// be made user-only, makes the stores read-only for the process; a key file that could not be
// written is written at the next save.
//
// Thread-safe: every operation holds the store's lock, and a section is reached only through a
// callback that runs under it, so no pointer into a tree outlives the lock. Callbacks must not call
// back into the store. Only one account's database is open at a time; an operation on another
// account first saves the open one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/storage/storage_key.h"
#include "platform/base/buffer.h"
#include "platform/base/bundle.h"

class InfoStorage {
public:
    using SectionReader = std::function<void(const CBIBundle& section)>;
    using SectionWriter = std::function<void(CBIBundle& section)>;

    // The section `name2` inside the section `name1` of the common database. The getters call
    // `read` and return true only when both levels exist (nothing is created); the get-or-add
    // operations first add the levels that are missing.
    bool GetCommonSection(std::string_view name1, std::string_view name2, const SectionReader& read);
    bool GetOrAddCommonSection(std::string_view name1, std::string_view name2, const SectionWriter& edit);
    // False when the database has no tree, key or path, or cannot be serialised or written.
    bool SaveCommonDB();

    // The same in the database of `account` (its store name: letters and digits only, so that it is
    // a plain file name; anything else fails with a log line).
    bool GetUserSection(const bi_str_utf8& account, std::string_view name1, std::string_view name2,
                        const SectionReader& read);
    bool GetOrAddUserSection(const bi_str_utf8& account, std::string_view name1, std::string_view name2,
                             const SectionWriter& edit);
    bool SaveUserDB(const bi_str_utf8& account);

private:
    friend InfoStorage* GetInfoStorage();
    InfoStorage();

    // Creates the folders and reads the key file once the core has a root folder.
    bool PrepareLocked();
    bool OpenCommonLocked();
    // Makes `account`'s database the open one, saving and releasing another account's first.
    bool UseAccountLocked(const bi_str_utf8& account);
    bool SaveUserLocked();
    // Sets `unreadable` when the file holds bytes that do not give a tree.
    std::unique_ptr<CBIBundle> ReadTree(const std::string& path, const CBIBuffer& key,
                                        bool& unreadable) const;
    // Writes a tree over its file, first moving an unreadable file aside.
    bool SaveTreeLocked(const CBIBundle* tree, const CBIBuffer& key, const std::string& path,
                        bool& unreadable);
    // Writes the key file when an earlier attempt failed, and derives the open databases' keys.
    void RetryKeyFileLocked();

    std::mutex m_mutex;
    std::string m_strInfoDir;
    std::string m_strKeyPath;
    CBIBuffer m_bufSecret;
    StorageSecret m_eSecret = StorageSecret::kNotCreated;
    bool m_bReadOnly = false;  // no save may touch the folder in this process

    std::string m_strCommonDBPath;
    CBIBuffer m_bufCommonKey;
    std::unique_ptr<CBIBundle> m_pCommonDB;
    bool m_bCommonUnreadable = false;

    bi_str_utf8 m_strUin;
    std::string m_strUserDBPath;
    CBIBuffer m_bufUserKey;
    std::unique_ptr<CBIBundle> m_pUserDB;
    bool m_bUserUnreadable = false;
};

// The process-wide store, created on first use and never destroyed.
InfoStorage* GetInfoStorage();
