#include "platform/host/host_files.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/host/mv_string.h"

namespace {

std::mutex g_mutex;
std::string g_strDataFolder;
std::map<std::wstring, std::string> g_prefixes;  // prefix with its ":" → real folder

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

namespace host {

void SetHostDataFolder(const std::string& folder) {
    std::lock_guard lock(g_mutex);
    g_strDataFolder = WithSlash(folder);
    g_prefixes[L"UserDataRoot:"] = g_strDataFolder + "UserData/";
    g_prefixes[L"UserDataFileRecv:"] = g_strDataFolder + "UserData/FileRecv/";
}

void AddFileSystemPrefix(const std::wstring& prefix, const std::string& folder) {
    std::lock_guard lock(g_mutex);
    g_prefixes[prefix] = WithSlash(folder);
}

}  // namespace host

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

}  // namespace FS
