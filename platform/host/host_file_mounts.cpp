/*
 * Turns host paths into real ones and runs disk operations on them, with a table of mounts kept
 * beside the prefix table of host_files.cpp. Each operation that touches the disk by path first
 * goes through RealPath and gives up on an empty result. A mount must succeed before paths under
 * its prefix resolve, because AddFileSystem is what publishes the prefix for later lookups.
 * HostFile carries one open stream from Open to Close, and the path helpers work on text alone.
 */
#include "platform/host/host_file_mounts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/base/log.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"

namespace {

constexpr const char* kTag = "HostFiles";

// Guards g_mounts. AddFileSystem holds it while host::AddFileSystemPrefix takes the prefix table's
// own mutex, so code holding that other one must not call in here.
std::mutex g_mutex;
std::map<std::wstring, std::string> g_mounts;  // prefix → the database's real folder

// Empty for an empty path or one with a ".." part, which is why callers test for it before
// touching the disk.
std::string RealPath(const std::wstring& hostPath) { return Util::Convert::Utf8FromWS(FS::ConvertToPureFile(hostPath)); }

size_t LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

}  // namespace

namespace FS {

bool AddFileSystem(uint32_t type, const std::wstring& backing, const std::wstring& prefix, uint32_t, uint32_t,
                   uint32_t) {
    const std::string folder = RealPath(backing);
    // A backing path without a known prefix would land wherever the process happens to run.
    if (type != kFileSystemDatabase || folder.empty() || folder.front() != '/' || prefix.empty() ||
        prefix.back() != L':') {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "cannot mount %s as type %u", Util::Convert::Utf8FromWS(prefix).c_str(),
                 type);
        return false;
    }
    std::lock_guard lock(g_mutex);
    // The real paths are compared as text, so the same folder written with a trailing separator
    // counts as a different database.
    if (auto it = g_mounts.find(prefix); it != g_mounts.end()) return it->second == folder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "cannot make the database %s", folder.c_str());
        return false;
    }
    g_mounts[prefix] = folder;
    host::AddFileSystemPrefix(prefix, folder);
    return true;
}

// Built-in prefixes such as "UserDataRoot:" are not in g_mounts and give false.
bool IsFileSystemExist(const std::wstring& prefix) {
    std::lock_guard lock(g_mutex);
    return g_mounts.count(prefix) != 0;
}

bool RemoveDirectoryW(const std::wstring& hostPath) {
    const std::string path = RealPath(hostPath);
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    // Judged by the outcome, so a folder that was never there counts as removed too.
    return !std::filesystem::exists(path, ec);
}

bool MoveFileW(const std::wstring& from, const std::wstring& to) {
    const std::string source = RealPath(from);
    const std::string target = RealPath(to);
    std::error_code ec;
    if (source.empty() || target.empty() || std::filesystem::exists(target, ec)) return false;
    // link + unlink: a name that appeared meanwhile is never replaced.
    if (::link(source.c_str(), target.c_str()) != 0) {
        std::filesystem::rename(source, target, ec);  // another file system: no other way
        return !ec;
    }
    std::filesystem::remove(source, ec);
    return true;
}

bool ReplaceFileW(const std::wstring& from, const std::wstring& to) {
    const std::string source = RealPath(from);
    const std::string target = RealPath(to);
    if (source.empty() || target.empty()) return false;
    std::error_code ec;
    std::filesystem::rename(source, target, ec);
    return !ec;
}

bool GetFileStatus(const std::wstring& hostPath, FileStatus& out) {
    const std::string path = RealPath(hostPath);
    struct stat st {};
    // The caller's struct is written only after this check, so a failed call leaves its values
    // alone.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out.u64Size = static_cast<uint64_t>(st.st_size);
    out.nModifyTime = st.st_mtime;
    return true;
}

bool HostFile::Open(const std::wstring& hostPath, uint32_t flags) {
    Close();
    const std::string path = RealPath(hostPath);
    if (path.empty()) return false;
    if (flags == kOpenCreate) {
        m_pFile = std::fopen(path.c_str(), "wbx");
    } else if (flags == kOpenRead) {
        m_pFile = std::fopen(path.c_str(), "rb");
    } else if (flags == kOpenWrite) {
        m_pFile = std::fopen(path.c_str(), "r+b");
        if (!m_pFile) m_pFile = std::fopen(path.c_str(), "w+b");
    }
    return m_pFile != nullptr;
}

bool HostFile::ReadAll(std::vector<uint8_t>& out) {
    out.clear();
    if (!m_pFile || std::fseek(m_pFile, 0, SEEK_SET) != 0) return false;
    uint8_t chunk[16 * 1024];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, m_pFile);
        out.insert(out.end(), chunk, chunk + n);
        // A short read means the end or an error, and ferror tells which. A file of exactly 16384
        // bytes takes a second pass that reads 0.
        if (n < sizeof chunk) return !std::ferror(m_pFile);
    }
}

bool HostFile::Write(const uint8_t* data, size_t length) {
    return m_pFile && (length == 0 || std::fwrite(data, 1, length, m_pFile) == length);
}

bool HostFile::Truncate(uint64_t length) {
    // Buffered bytes go out first, or they would land after the cut. After a Write of 5 bytes and
    // Truncate(2), the position moves from 5 to 2, so the next write leaves no gap.
    return m_pFile && std::fflush(m_pFile) == 0 && ::ftruncate(::fileno(m_pFile), static_cast<off_t>(length)) == 0 &&
           std::fseek(m_pFile, 0, SEEK_END) == 0;
}

bool HostFile::Close() {
    if (!m_pFile) return true;
    bool ok = std::fflush(m_pFile) == 0 && ::fsync(::fileno(m_pFile)) == 0;
    // fclose stands on the left so that it runs even when flushing failed.
    ok = std::fclose(m_pFile) == 0 && ok;
    m_pFile = nullptr;
    return ok;
}

}  // namespace FS

namespace Util::FS {

std::wstring GetFileName(const std::wstring& path) {
    const size_t sep = LastSeparator(path);
    return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

std::wstring GetFileSuffix(const std::wstring& path) {
    const std::wstring name = GetFileName(path);
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos || dot == 0 ? std::wstring() : name.substr(dot + 1);
}

std::wstring GetParentPath(const std::wstring& path) {
    const size_t sep = LastSeparator(path);
    return sep == std::wstring::npos ? std::wstring() : path.substr(0, sep);
}

std::wstring GetFileNameWithoutSuffix(const std::wstring& path) {
    const std::wstring name = GetFileName(path);
    const std::wstring suffix = GetFileSuffix(name);
    // For "report.pdf" this keeps 10 - 3 - 1 = 6 characters, the 1 being the dot.
    return suffix.empty() ? name : name.substr(0, name.size() - suffix.size() - 1);
}

}  // namespace Util::FS

namespace Util::Sys {
std::wstring GetGlobalDataUsersDir() { return L"GlobalDataUsers:"; }
}  // namespace Util::Sys
