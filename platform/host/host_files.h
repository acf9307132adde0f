// The host's file-system names: host paths start with a prefix ("UserDataRoot:", "UserDataFileRecv:",
// a plug-in's "<module>:") and use "\"; the host maps each prefix into its data folder and "\" to
// "/". The special folders (application data, id 26) live there too. The host sets the data folder
// at start-up and the plug-in's prefix when it loads the plug-in. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace host {
// Sets the data folder; the built-in prefixes map to "<folder>/UserData/" and
// "<folder>/UserData/FileRecv/", application data to "<folder>/AppData/".
void SetHostDataFolder(const std::string& folder);
// Adds (or replaces) a prefix such as "NEX:" mapped to a real folder.
void AddFileSystemPrefix(const std::wstring& prefix, const std::string& folder);
// The real folder for the host's temporary files, with a trailing "/": "<data folder>/Temp/"
// (created when missing), or the system's temporary folder before the host set a data folder.
std::string GetHostTempFolder();
// The real folder that holds the plug-ins' folders ("<data folder>/plugins/"), empty before the
// host set a data folder.
std::string GetPluginsFolder();
}  // namespace host

namespace Util::FS {
// `folder` and `name` joined with one "\" between them.
std::wstring CombinePath(const std::wstring& folder, const std::wstring& name);
}  // namespace Util::FS

namespace Util::Sys {
inline constexpr int kCsidlAppData = 26;
// The real folder of a special folder id; false for ids the host does not know or with no data folder.
bool GetSpecialFolderPath(int folderId, std::wstring& out);
}  // namespace Util::Sys

namespace FS {
// The real path of a host path: its prefix replaced by the folder and "\" turned into "/". A path
// without a known prefix only has its separators turned; a ".." part gives an empty path, so no
// host path leads out of its folder.
std::wstring ConvertToPureFile(const std::wstring& hostPath);
// The real folder of a prefix ("UserDataRoot:"), with a trailing "/"; empty for an unknown prefix.
std::wstring GetFileSystemDirectory(const std::wstring& prefix);
bool IsDirectoryExist(const std::wstring& hostPath);
// Creates the folder and its parents; true when it exists afterwards.
bool CreateDirectoryW(const std::wstring& hostPath);
// True for a regular file.
bool IsFileExist(const std::wstring& hostPath);
// Copies `from` over `to` (unless `failIfExists` and `to` exists). The copy is written to
// "<to>.part" and renamed over `to` once every byte is written and flushed, so a failed copy leaves
// `to` as it was; false (with a log line) on any failure.
bool CopyFileW(const std::wstring& from, const std::wstring& to, bool failIfExists);
// True when the file is gone afterwards.
bool DeleteFileW(const std::wstring& hostPath);
}  // namespace FS
