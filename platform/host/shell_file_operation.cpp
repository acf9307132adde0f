/*
 * Copies or moves a list of files one by one, with a rename as the step that puts each file at its
 * target. A move tries the rename directly and falls back to a copy when the target is on another
 * file system. A copy goes to a ".copying" file beside the target first, then takes the same
 * rename. One file's failure is logged and the rest still run.
 */
#include "platform/host/shell_file_operation.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/base/log.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"

namespace host {
namespace {

constexpr char kTag[] = "Shell";

// A rename that never replaces what is there unless told to.
bool RenameInto(const std::string& from, const std::string& to, bool replace, int& error) {
    // RENAME_NOREPLACE lets the kernel check and rename in one step, failing with EEXIST when the
    // target is there.
    const int rc = replace ? ::rename(from.c_str(), to.c_str())
                           : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    error = rc == 0 ? 0 : errno;
    return rc == 0;
}

bool CopyOne(const std::wstring& source, const std::wstring& target, bool replace) {
    const std::string to = Util::Convert::Utf8FromWS(target);
    std::error_code ec;
    // This early test only spares a pointless copy; the rename below has the final say if a target
    // appears meanwhile.
    if (!replace && std::filesystem::exists(to, ec)) return false;
    // FS::CopyFileW writes "<to>.part" whole before it goes in place; the final step must not replace.
    const std::wstring part = target + L".copying";
    if (!FS::CopyFileW(source, part, true)) return false;
    int error = 0;
    if (RenameInto(Util::Convert::Utf8FromWS(part), to, replace, error)) return true;
    std::filesystem::remove(Util::Convert::Utf8FromWS(part), ec);
    return false;
}

bool MoveOne(const std::wstring& source, const std::wstring& target, bool replace) {
    int error = 0;
    if (RenameInto(Util::Convert::Utf8FromWS(source), Util::Convert::Utf8FromWS(target), replace, error)) return true;
    // Only EXDEV leads to a copy; an existing target or a missing source ends the move here.
    if (error != EXDEV) return false;
    // Another file system: copy whole, then drop the source.
    if (!CopyOne(source, target, replace)) return false;
    std::error_code ec;
    std::filesystem::remove(Util::Convert::Utf8FromWS(source), ec);
    return true;
}

}  // namespace

bool ShellFileOperation(const std::vector<std::wstring>& sources, const std::vector<std::wstring>& targets,
                        bool move, bool replace) {
    // Unequal lists are refused before any file is touched; two empty lists succeed.
    if (sources.size() != targets.size()) return false;
    bool all = true;
    for (size_t i = 0; i < sources.size(); ++i) {
        const bool ok = move ? MoveOne(sources[i], targets[i], replace) : CopyOne(sources[i], targets[i], replace);
        if (!ok) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "%s of %s to %s failed", move ? "move" : "copy",
                     Util::Convert::Utf8FromWS(sources[i]).c_str(), Util::Convert::Utf8FromWS(targets[i]).c_str());
        }
        // The file's work is done before this line, so an earlier failure cannot skip it.
        all = all && ok;
    }
    return all;
}

}  // namespace host
