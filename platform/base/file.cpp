/*
 * Implements file access on POSIX calls: a descriptor wrapper, folder creation, whole-file reads,
 * atomic replacement and a few path helpers. Interrupted opens, reads and writes are retried, and
 * partial transfers continue until done, at end of file or on an error. Whole-file reads go
 * through the wrapper, while atomic writes handle their own temporary descriptor. Failure paths
 * that log or close save errno first where the caller or the message needs it. The only shared
 * state is the test hook, guarded by a mutex.
 */
#include "platform/base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/base/log.h"

namespace vx::io {
namespace {

constexpr const char* kTag = "base.io";

// stat follows symbolic links, so a link to a folder counts as a folder.
bool IsDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Unlike CFile::Write it reports only all or nothing. A write that moves no bytes counts as
// failure, so the loop cannot spin; empty data succeeds at once.
bool WriteAll(int fd, const uint8_t* data, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

std::mutex g_faultHookMutex;
std::function<bool(const std::string&)> g_faultHook;

bool InterruptedForTest(const std::string& path) {
    // The hook runs with the mutex held, so it must not install another hook or start an atomic
    // write itself.
    std::lock_guard lock(g_faultHookMutex);
    return g_faultHook && g_faultHook(path);
}

}  // namespace

CFile::~CFile() { Close(); }

bool CFile::Open(const std::string& path, OpenMode mode, mode_t perms) {
    // Lets one object be reused without leaking its descriptor; the old file is closed even when
    // the new open fails.
    Close();
    // Keeps the descriptor from being inherited by a program started with exec.
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::Read:
            flags |= O_RDONLY;
            break;
        case OpenMode::Write:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case OpenMode::ReadWrite:
            flags |= O_RDWR | O_CREAT;
            break;
        case OpenMode::Append:
            flags |= O_WRONLY | O_CREAT | O_APPEND;
            break;
    }
    do {
        m_fd = ::open(path.c_str(), flags, perms);
    } while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0;
}

size_t CFile::Read(void* data, size_t len) {
    if (m_fd < 0) return 0;
    auto* p = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::read(m_fd, p + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file. After an error, the bytes already read are still counted
        // and returned.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t CFile::Write(const void* data, size_t len) {
    if (m_fd < 0) return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(m_fd, p + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool CFile::Seek(int64_t offset, SeekOrigin origin) {
    if (m_fd < 0) return false;
    const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    // A position before the start fails; one past the end is allowed by lseek.
    return ::lseek(m_fd, offset, whence) >= 0;
}

int64_t CFile::GetSize() const {
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return -1;
    return st.st_size;
}

bool CFile::Sync() { return m_fd >= 0 && ::fsync(m_fd) == 0; }

void CFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // Makes a second Close, or the destructor after it, do nothing.
    m_fd = -1;
}

bool CDirectory::IsExisted(const std::string& path) { return IsDir(path); }

bool CDirectory::Create(const std::string& path) {
    if (path.empty()) return false;
    // Walk the parents from the top; a part that already exists is fine.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) break;
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "mkdir(%s) failed: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    // EEXIST is also what mkdir gives when a plain file has this name, so the kind is checked
    // last.
    return IsDir(path);
}

bool ReadWholeFile(const std::string& path, CBIBuffer& out) {
    int error = 0;
    {
        CFile file;
        if (!file.Open(path, OpenMode::Read)) return false;
        const int64_t size = file.GetSize();
        if (size < 0) return false;
        CBIBuffer bytes(static_cast<size_t>(size));
        // Cleared so that a short read can be told apart: still 0 means the file ended early,
        // which is reported as EIO.
        errno = 0;
        if (file.Read(bytes.GetBuffer(), bytes.GetSize()) == bytes.GetSize()) {
            // `out` is touched only here, so a failed read leaves the caller's buffer as it was.
            // An empty file succeeds with an empty buffer.
            out = std::move(bytes);
            return true;
        }
        error = errno != 0 ? errno : EIO;  // a file that shrank while read
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "read(%s) came short: %s", path.c_str(), std::strerror(error));
    }
    errno = error;  // the caller's reason, whatever the close did
    return false;
}

bool WriteFileAtomic(const std::string& path, const CBIBuffer& bytes, mode_t perms) {
    // Kept in the target's folder because rename cannot cross file systems. mkostemp replaces the
    // six X's in place, so `temp` then holds the real name.
    std::string temp = path + ".tmpXXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "mkostemp(%s) failed: %s", temp.c_str(), std::strerror(errno));
        return false;
    }
    // The steps run in order and stop at the first failure, whose name goes into the log. fchmod
    // ignores the umask, which gives the exact permissions. The fsync must precede the rename, or
    // a crash could leave the new name on incomplete data.
    const char* failed = ::fchmod(fd, perms) != 0                            ? "fchmod"
                         : !WriteAll(fd, bytes.GetBuffer(), bytes.GetSize()) ? "write"
                         : ::fsync(fd) != 0                                  ? "fsync"
                                                                             : nullptr;
    // Saved before close can change it; it means something only when `failed` is set.
    int error = errno;
    if (::close(fd) != 0 && !failed) {
        failed = "close";
        error = errno;
    }
    if (!failed && InterruptedForTest(path)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "write of %s interrupted before its rename", path.c_str());
        ::unlink(temp.c_str());
        return false;
    }
    if (!failed && std::rename(temp.c_str(), path.c_str()) != 0) {
        failed = "rename";
        error = errno;
    }
    if (failed) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s(%s) failed: %s", failed, temp.c_str(),
                 std::strerror(error));
        ::unlink(temp.c_str());
        // Restored because logging and unlink may have changed it.
        errno = error;
        return false;
    }
    return true;
}

void SetAtomicWriteFaultHookForTest(std::function<bool(const std::string& path)> hook) {
    // Waits for a running hook to finish, so once this returns the old hook's captured variables
    // may go away.
    std::lock_guard lock(g_faultHookMutex);
    g_faultHook = std::move(hook);
}

}  // namespace vx::io

bool vxio_rename(const char* from, const char* to) {
    if (!from || !to) return false;
    // The kernel checks for the target and renames in one step, so no other process can create
    // `to` in between.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The file system cannot rename without replacing: a hard link fails on an existing target
    // just the same (files only).
    if (::link(from, to) != 0) return false;
    ::unlink(from);
    return true;
}

bool vxio_remove(const char* path) { return path && std::remove(path) == 0; }

bool vxio_exists(const char* path) {
    struct stat st;
    // Follows symbolic links, so a link whose target is gone counts as missing.
    return path && ::stat(path, &st) == 0;
}

bool vxio_fsinfo(const char* path, uint64_t* freeBytes, uint64_t* totalBytes) {
    struct statvfs st;
    if (!path || ::statvfs(path, &st) != 0) return false;
    // Counts the blocks open to unprivileged users. Widening before the multiplication matters:
    // 2,000,000 blocks of 4096 bytes are 8,192,000,000, beyond 32 bits.
    if (freeBytes) *freeBytes = uint64_t{st.f_bavail} * st.f_frsize;
    if (totalBytes) *totalBytes = uint64_t{st.f_blocks} * st.f_frsize;
    return true;
}
