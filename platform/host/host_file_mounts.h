// The host's mounted databases and the file operations the plug-in's stores use: a database
// (type 4) mounted under a prefix of its own ("TaskInfo3:"), any number at once; folders in a mount
// (made, removed with their content); files opened with the host's flags (0x1000 create, 2 read,
// 0x1002 write), read whole, written, truncated; a file's status; a move that never replaces; and the
// path helpers on "\" paths. A database is a folder at its backing path; a mount is a prefix of the
// host's file names (host_files.h), so every operation there works inside a mount. Thread-safe;
// a HostFile is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace FS {

inline constexpr uint32_t kFileSystemDatabase = 4;
// Mounts the database at host path `backing` under `prefix` (ending in ":"), creating the database
// when missing. A prefix already mounted keeps its database: true only when it is the same one.
// Only type 4 is known. The further words are the host's and are not used.
bool AddFileSystem(uint32_t type, const std::wstring& backing, const std::wstring& prefix, uint32_t, uint32_t,
                   uint32_t);
bool IsFileSystemExist(const std::wstring& prefix);
// Removes the folder with everything in it; true when it is gone afterwards.
bool RemoveDirectoryW(const std::wstring& hostPath);
// Renames `from` to `to`; false when `to` exists or the rename fails (nothing moved then).
bool MoveFileW(const std::wstring& from, const std::wstring& to);
// Renames `from` over `to`, replacing it in one step.
bool ReplaceFileW(const std::wstring& from, const std::wstring& to);

struct FileStatus {
    uint64_t u64Size = 0;
    int64_t nModifyTime = 0;  // seconds
};
// Status of a regular file; false when there is none. "OSRoot:" before an absolute path names it as is.
bool GetFileStatus(const std::wstring& hostPath, FileStatus& out);

inline constexpr uint32_t kOpenCreate = 0x1000;
inline constexpr uint32_t kOpenRead = 2;
inline constexpr uint32_t kOpenWrite = 0x1002;

class HostFile {
public:
    HostFile() = default;
    ~HostFile() { Close(); }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // kOpenCreate makes an empty file (failing when one exists), kOpenRead opens one for reading,
    // kOpenWrite opens or makes one for writing at its start.
    bool Open(const std::wstring& hostPath, uint32_t flags);
    // The whole content from the start; false on a read error.
    bool ReadAll(std::vector<uint8_t>& out);
    bool Write(const uint8_t* data, size_t length);
    bool Truncate(uint64_t length);
    // Flushes to the disk; false when a byte did not reach it.
    bool Close();

private:
    FILE* m_pFile = nullptr;
};

}  // namespace FS

namespace Util::FS {
// The part after the last "\" or "/".
std::wstring GetFileName(const std::wstring& path);
// The file name's part after its last "."; empty when it has none (or only a leading one).
std::wstring GetFileSuffix(const std::wstring& path);
// The path up to its last "\" or "/", without that separator; empty for a bare name.
std::wstring GetParentPath(const std::wstring& path);
// The file name without "." and its suffix.
std::wstring GetFileNameWithoutSuffix(const std::wstring& path);
}  // namespace Util::FS

namespace Util::Sys {
// "GlobalDataUsers:", the host folder that holds every account's data, ending in its prefix's ":".
std::wstring GetGlobalDataUsersDir();
}  // namespace Util::Sys
