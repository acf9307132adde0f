// Files and folders of the base library. Paths are UTF-8 with '/'. Every call reports failure in
// its result (with a log line for what the caller cannot see itself); none throws.
// A CFile is used by one thread at a time; the free functions are thread-safe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/buffer.h"

namespace vx::io {

enum class OpenMode {
    Read,       // existing file
    Write,      // created, or truncated when it exists
    ReadWrite,  // created when missing, never truncated
    Append,     // created when missing; every write goes to the end
};

enum class SeekOrigin { Begin, Current, End };

class CFile {
public:
    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Closes any file open before. New files get `perms` (less the umask).
    bool Open(const std::string& path, OpenMode mode, mode_t perms = 0644);
    // Both move as many bytes as they can: fewer than asked only at the end of the file or on
    // an error.
    size_t Read(void* data, size_t len);
    size_t Write(const void* data, size_t len);
    bool Seek(int64_t offset, SeekOrigin origin);
    // -1 when no file is open.
    int64_t GetSize() const;
    // Writes the file's data through to the disk.
    bool Sync();
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

class CDirectory {
public:
    // True when `path` is an existing folder.
    static bool IsExisted(const std::string& path);
    // Creates the folder and any missing parents; true when it exists afterwards.
    static bool Create(const std::string& path);
};

bool ReadWholeFile(const std::string& path, CBIBuffer& out);
// Writes `bytes` to a temporary file beside `path`, syncs it and renames it over `path`, so the
// file holds either its old or its new content whatever happens. The file gets `perms` exactly.
bool WriteFileAtomic(const std::string& path, const CBIBuffer& bytes, mode_t perms = 0644);

// Test only: `hook` (empty: none) sees the target of every atomic write just before its rename;
// when it returns true the write stops there and fails, leaving the old file as a crash would.
void SetAtomicWriteFaultHookForTest(std::function<bool(const std::string& path)> hook);

}  // namespace vx::io

// Never replaces an existing target (as the base library's rename does on its home platform):
// fails when `to` exists.
bool vxio_rename(const char* from, const char* to);
// Removes a file or an empty folder.
bool vxio_remove(const char* path);
bool vxio_exists(const char* path);
// Free and total bytes of the volume holding `path`. On failure the outputs stay as they were;
// either may be null.
bool vxio_fsinfo(const char* path, uint64_t* freeBytes, uint64_t* totalBytes = nullptr);
