/*
 * Turns a text into UTF-8 and puts it in a file: SaveTextAs gets the name from the host's save
 * dialog and passes it to WriteTextFileUtf8, which resolves it to a plain path and replaces the
 * file in one step. A failed write ends in the log; SaveTextAs does not pass it on to its caller.
 */
#include "devicewnd/text_file_save.h"

#include "devicewnd/file_shell_helpers.h"
#include "platform/base/file.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"
#include "platform/host/string_table.h"
#include "plugin/host_context.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr wchar_t kTagW[] = L"SaveTextAs";

std::wstring Load(const wchar_t* name) {
    return MVLoadString(name, plugin::GetPluginModuleName().c_str()).str();
}

}  // namespace

void SaveTextAs(IRDElement* owner, const std::wstring& text) {
    // Label and pattern alternate between bars, and a double bar ends the list.
    const std::wstring filter = Load(L"IDS_FATextFile") + L" (*.txt)|*.txt|All Files (*.*)|*.*||";
    std::wstring path;
    if (!ShowSaveDialog(owner, L"txt", Load(L"IDS_FAText_Default_Name"), filter, path)) return;
    WriteTextFileUtf8(text, path);
}

bool WriteTextFileUtf8(const std::wstring& text, const std::wstring& path) {
    // An empty result counts as a failed write.
    const std::wstring plain = FS::ConvertToPureFile(path);
    // Written beside and renamed over: a file the user chose to replace is never left half written.
    if (plain.empty() ||
        !vx::io::WriteFileAtomic(Util::Convert::Utf8FromWS(plain), CBIBuffer(Util::Convert::Utf8FromWS(text)))) {
        NEX_LOG(2, kTagW, L"the text was not written to %ls", path.c_str());
        return false;
    }
    return true;
}

}  // namespace devicewnd
