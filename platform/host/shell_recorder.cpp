/*
 * Records shell requests and clipboard entries in one process-wide state, and starts a program for
 * a request when an opener is set. The public Shell functions go through Request, which records
 * under the mutex, logs, and then calls Run with a copy of the opener's name. The clipboard
 * functions only record. Readers get copies, so the lists can be examined while other threads add
 * to them.
 */
#include "platform/host/shell_recorder.h"

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/base/log.h"
#include "platform/host/mv_string.h"

extern char** environ;

namespace host {
namespace {

constexpr char kTag[] = "Shell";

struct ShellState {
    std::mutex mutex;
    std::string opener;
    std::vector<ShellRequest> requests;
    std::vector<std::wstring> clipboard;
};

ShellState& State() {
    // Never deleted, so a thread still running at process exit finds the mutex intact.
    static ShellState* state = new ShellState;  // lives until the process ends
    return *state;
}

void Run(const std::string& opener, const std::vector<std::wstring>& args) {
    std::vector<std::string> strings{opener};
    for (const std::wstring& arg : args) strings.push_back(Util::Convert::Utf8FromWS(arg));
    std::vector<char*> argv;
    // Pointers are taken only after the list of strings is complete; a later push_back could move
    // the strings and leave argv dangling.
    for (std::string& s : strings) argv.push_back(s.data());
    // The spawned program finds the end of its arguments by this null.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for a bare name and returns the error number itself, so zero
    // means started.
    if (posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "cannot start the opener %s", opener.c_str());
        return;
    }
    // The opener is not waited for; its exit is collected so no zombie is left.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

void Request(const wchar_t* verb, std::wstring arg) {
    ShellState& state = State();
    std::string opener;
    ShellRequest request{verb, {std::move(arg)}};
    {
        std::lock_guard lock(state.mutex);
        state.requests.push_back(request);
        // The name is copied out so that the process starts after the mutex is released and other
        // callers need not wait for it.
        opener = state.opener;
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "%ls %ls", verb, request.argv[0].c_str());
    if (!opener.empty()) Run(opener, request.argv);
}

void RecordClipboard(std::wstring entry) {
    std::lock_guard lock(State().mutex);
    State().clipboard.push_back(std::move(entry));
}

}  // namespace

void ShellOpenDocument(const std::wstring& path) { Request(L"open", path); }
void ShellOpenFolder(const std::wstring& folder) { Request(L"open folder", folder); }
void ShellSelectInFolder(const std::wstring& path) {
    // "/recv/sub/photo.png" hands over "/recv/sub".
    Request(L"select", std::filesystem::path(path).parent_path().wstring());
}

void SetShellOpener(std::string program) {
    std::lock_guard lock(State().mutex);
    State().opener = std::move(program);
}

std::vector<ShellRequest> RecordedShellRequests() {
    std::lock_guard lock(State().mutex);
    return State().requests;
}

std::vector<std::wstring> RecordedClipboard() {
    std::lock_guard lock(State().mutex);
    return State().clipboard;
}

// The opener stays set; a test that changed it must clear it through SetShellOpener.
void ResetShellRecords() {
    std::lock_guard lock(State().mutex);
    State().requests.clear();
    State().clipboard.clear();
}

}  // namespace host

namespace Clipboard {

bool SetFileToClipboard(const std::wstring& path, int32_t) {
    // An empty path is refused and leaves no record, while an empty text is recorded as "text ".
    if (path.empty()) return false;
    host::RecordClipboard(L"file " + path);
    return true;
}

bool SetTextToClipboard(const std::wstring& text) {
    host::RecordClipboard(L"text " + text);
    return true;
}

}  // namespace Clipboard
