#include "devicewnd/text_file_save.h"

#include "platform/base/file.h"
#include "platform/host/mv_string.h"
#include "platform/host/string_table.h"
#include "platform/host/ui/scripted_dialogs.h"
#include "plugin/host_context.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr wchar_t kTagW[] = L"SaveTextAs";
// Overwrite prompt, hidden read-only box, no folder change, hook, explorer look, sizing.
constexpr uint32_t kSaveDialogFlags = 0x88002E;

std::wstring Load(const wchar_t* name) {
    return MVLoadString(name, plugin::GetPluginModuleName().c_str()).str();
}

}  // namespace

void SaveTextAs(IRDElement* owner, const std::wstring& text) {
    const std::wstring filter = Load(L"IDS_FATextFile") + L" (*.txt)|*.txt|All Files (*.*)|*.*||";
    const std::wstring name = Load(L"IDS_FAText_Default_Name");
    CMVFileDialog dialog(false, L"txt", nullptr, name.c_str(), kSaveDialogFlags, filter.c_str(), owner, 1, nullptr);
    if (dialog.DoModal() != 1) return;
    WriteTextFileUtf8(text, dialog.GetFileFullName());
}

bool WriteTextFileUtf8(const std::wstring& text, const std::wstring& path) {
    // Written beside and renamed over: a file the user chose to replace is never left half written.
    if (!vx::io::WriteFileAtomic(Util::Convert::Utf8FromWS(path), CBIBuffer(Util::Convert::Utf8FromWS(text)))) {
        NEX_LOG(2, kTagW, L"the text was not written to %ls", path.c_str());
        return false;
    }
    return true;
}

}  // namespace devicewnd
