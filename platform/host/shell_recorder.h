// The desktop shell and the clipboard as the plug-in reaches them: opening a document, opening a
// folder, showing a file in its folder, and putting a file on the clipboard. Nothing here goes
// through a shell string: every request is an argument vector, recorded for tests, and handed to a
// program only when the host names an opener (nexhost's "shell opener" setting; by default requests
// are only recorded). The opener is started as `<opener> <path>`, never waited for. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct ShellRequest {
    std::wstring verb;               // "open", "open folder" or "select"
    std::vector<std::wstring> argv;  // what the opener is started with, the opener not included
    bool operator==(const ShellRequest&) const = default;
};

// Plain paths (no host prefix). "open" hands the document itself, "open folder" the folder, "select"
// the folder holding the file (the file manager shows that folder).
void ShellOpenDocument(const std::wstring& path);
void ShellOpenFolder(const std::wstring& folder);
void ShellSelectInFolder(const std::wstring& path);
// Empty (the default): record only.
void SetShellOpener(std::string program);
std::vector<ShellRequest> RecordedShellRequests();
// What was put on the clipboard, in order: "file <path>" or "text <text>".
std::vector<std::wstring> RecordedClipboard();
// Forgets both records.
void ResetShellRecords();

}  // namespace host

namespace Clipboard {
// Puts one plain file path on the clipboard; `flag` keeps the callers' shape (1: a copy).
bool SetFileToClipboard(const std::wstring& path, int32_t flag);
bool SetTextToClipboard(const std::wstring& text);
}  // namespace Clipboard
