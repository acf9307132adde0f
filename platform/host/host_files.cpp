/*
 * Keeps one process-wide table from prefixes to real folders and resolves host paths through it.
 * The file operations convert their paths with ConvertToPureFile and treat an empty result as
 * failure before any disk access. The data folder has to be set before the built-in prefixes
 * resolve; until then such a path passes through as unknown, with its prefix left in. Lookups hold
 * the lock, while disk work runs after it is released.
 */
#include "platform/host/host_files.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/log.h"
#include "platform/host/mv_string.h"

namespace {

constexpr const char* kTag = "HostFiles";

// Not recursive, so ConvertToPureFile, which takes it, must not be called with it held.
std::mutex g_mutex;
std::string g_strDataFolder;
std::map<std::wstring, std::string> g_prefixes;  // prefix with its ":" → real folder

// An empty folder stays empty; a slash alone would name the root of the disk.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

namespace host {

// A second call moves the built-in prefixes under the new folder and leaves those added through
// AddFileSystemPrefix on their old folders.
void SetHostDataFolder(const std::string& folder) {
    std::lock_guard lock(g_mutex);
    g_strDataFolder = WithSlash(folder);
    g_prefixes[L"UserDataRoot:"] = g_strDataFolder + "UserData/";
    g_prefixes[L"UserDataFileRecv:"] = g_strDataFolder + "UserData/FileRecv/";
    g_prefixes[L"GlobalDataUsers:"] = g_strDataFolder + "Users/";
    g_prefixes[L"OSRoot:"] = "/";
}

void AddFileSystemPrefix(const std::wstring& prefix, const std::string& folder) {
    std::lock_guard lock(g_mutex);
    g_prefixes[prefix] = WithSlash(folder);
}

std::string GetHostTempFolder() {
    std::string folder;
    {
        std::lock_guard lock(g_mutex);
        if (!g_strDataFolder.empty()) folder = g_strDataFolder + "Temp/";
    }
    std::error_code ec;
    if (folder.empty()) return WithSlash(std::filesystem::temp_directory_path(ec).string());
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::string GetPluginsFolder() {
    std::lock_guard lock(g_mutex);
    return g_strDataFolder.empty() ? std::string() : g_strDataFolder + "plugins/";
}

}  // namespace host

namespace Util::FS {
// Only one separator is dropped from the name, so "a\" and "\b" give "a\b".
std::wstring CombinePath(const std::wstring& folder, const std::wstring& name) {
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    return path + (!name.empty() && name.front() == L'\\' ? name.substr(1) : name);
}
}  // namespace Util::FS

namespace Util::Sys {
bool GetSpecialFolderPath(int folderId, std::wstring& out) {
    std::lock_guard lock(g_mutex);
    if (folderId != kCsidlAppData || g_strDataFolder.empty()) return false;
    out = Util::Convert::Utf8ToWS(g_strDataFolder + "AppData");
    return true;
}
}  // namespace Util::Sys

namespace FS {

std::wstring ConvertToPureFile(const std::wstring& hostPath) {
    std::wstring rest = hostPath;
    std::wstring real;
    {
        std::lock_guard lock(g_mutex);
        for (const auto& [prefix, folder] : g_prefixes) {
            // The first matching prefix in key order wins; the ":" that ends a prefix keeps "NEX:"
            // from matching "NEXFile:".
            if (hostPath.compare(0, prefix.size(), prefix) == 0) {
                real = Util::Convert::Utf8ToWS(folder);
                rest = hostPath.substr(prefix.size());
                break;
            }
        }
    }
    for (wchar_t& c : rest) {
        if (c == L'\\') c = L'/';
    }
    // The folder already ends in "/".
    while (!real.empty() && !rest.empty() && rest.front() == L'/') rest.erase(0, 1);
    // Looks at whole parts between separators: "a/.." is refused at its second part, though it
    // would stay inside, while "a..b" passes. This has to run after the separators are turned, so
    // that a ".." written between "\" is caught as well.
    for (size_t start = 0; start <= rest.size();) {
        const size_t end = std::min(rest.find(L'/', start), rest.size());
        if (rest.compare(start, end - start, L"..") == 0 && end - start == 2) return {};
        start = end + 1;
    }
    return real + rest;
}

std::wstring GetFileSystemDirectory(const std::wstring& prefix) {
    std::lock_guard lock(g_mutex);
    auto it = g_prefixes.find(prefix);
    return it == g_prefixes.end() ? std::wstring() : Util::Convert::Utf8ToWS(it->second);
}

bool IsDirectoryExist(const std::wstring& hostPath) {
    const std::wstring real = ConvertToPureFile(hostPath);
    std::error_code ec;
    return !real.empty() && std::filesystem::is_directory(Util::Convert::Utf8FromWS(real), ec);
}

bool CreateDirectoryW(const std::wstring& hostPath) {
    const std::wstring real = ConvertToPureFile(hostPath);
    if (real.empty()) return false;
    std::error_code ec;
    const std::string path = Util::Convert::Utf8FromWS(real);
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}

bool IsFileExist(const std::wstring& hostPath) {
    const std::wstring real = ConvertToPureFile(hostPath);
    std::error_code ec;
    return !real.empty() && std::filesystem::is_regular_file(Util::Convert::Utf8FromWS(real), ec);
}

bool CopyFileW(const std::wstring& from, const std::wstring& to, bool failIfExists) {
    const std::string source = Util::Convert::Utf8FromWS(ConvertToPureFile(from));
    const std::string target = Util::Convert::Utf8FromWS(ConvertToPureFile(to));
    if (source.empty() || target.empty()) return false;
    std::error_code ec;
    if (failIfExists && std::filesystem::exists(target, ec)) return false;
    // Beside the target, so the rename stays within one folder and can replace the target in one
    // step.
    const std::string part = target + ".part";
    FILE* in = std::fopen(source.c_str(), "rb");
    // Opened only once the source is open, so a missing source leaves no partial file.
    FILE* out = in ? std::fopen(part.c_str(), "wb") : nullptr;
    bool ok = out != nullptr;
    std::vector<char> chunk(64 * 1024);
    while (ok) {
        const size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
        // Zero bytes means the end or a read error; an empty source therefore copies to an empty
        // file.
        if (n == 0) {
            ok = !std::ferror(in);
            break;
        }
        ok = std::fwrite(chunk.data(), 1, n, out) == n;
    }
    if (in) std::fclose(in);
    if (out) {
        // The earlier result stands on the right so that flush and close run even after a failed
        // write.
        ok = std::fflush(out) == 0 && ok;
        ok = std::fclose(out) == 0 && ok;
    }
    if (ok) {
        std::filesystem::rename(part, target, ec);
        ok = !ec;
    }
    if (!ok) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "cannot copy %s to %s", source.c_str(), target.c_str());
        // Without an output stream this call made no partial file, so whatever has that name is
        // left alone.
        if (out) std::filesystem::remove(part, ec);
    }
    return ok;
}

bool DeleteFileW(const std::wstring& hostPath) {
    const std::wstring real = ConvertToPureFile(hostPath);
    if (real.empty()) return false;
    const std::string path = Util::Convert::Utf8FromWS(real);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // Deleting a missing file succeeds, since only its absence afterwards counts.
    return !std::filesystem::exists(path, ec);
}

}  // namespace FS
