#include "devicewnd/folder_picker.h"

#include <algorithm>
#include <map>
#include <set>

#include "devicewnd/file_shell_helpers.h"
#include "platform/host/host_files.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr wchar_t kTag[] = L"OFN";
constexpr wchar_t kQuote = L'"';
constexpr uint32_t kIconWarning = 0x30;

// The pickers open now, by owner window: one each.
std::map<IRDElement*, FolderPicker*>& OpenPickers() {
    static std::map<IRDElement*, FolderPicker*> pickers;
    return pickers;
}

std::wstring WithSeparator(std::wstring folder) {
    if (!folder.empty() && !folder.ends_with(L'/')) folder += L'/';
    return folder;
}

// A place the user typed rather than a name in the folder shown: an absolute path, a drive or
// prefixed path, or a network path.
bool IsTypedPlace(const std::wstring& text) {
    return text.starts_with(L'/') || text.find(L':') != std::wstring::npos ||
           text.find(L"\\\\") != std::wstring::npos;
}

void WarnOnlyFolders(ui::FolderPickerDialog& dialog) {
    dialog.ShowMessageBox(plugin::LoadPluginText(L"errorFolder_MsgBox_OnlyFolder"),
                          plugin::LoadPluginText(L"OFN_ErrorMsgBox_Caption"), kIconWarning);
}

// Whether the selected folder `item` still has to be named in the name box's quoted `text`: more
// selected items start with its name than the text names already, and it is a folder.
bool ShouldAddSelectedFolder(const ui::FolderPickerDialog& dialog, const std::wstring& text,
                             const std::wstring& folder, const std::wstring& item) {
    std::set<std::wstring> names;
    int selected = 0;
    for (const std::wstring& name : dialog.SelectedItems()) {
        if (!name.empty()) names.insert(name);
        if (name.starts_with(item)) ++selected;
    }
    int entries = text.find(kQuote + item + kQuote) != std::wstring::npos ? 1 : 0;
    const std::wstring dotted = kQuote + item + L".";
    for (size_t at = text.find(dotted); at != std::wstring::npos; at = text.find(dotted, at + 1)) {
        const size_t close = text.find(kQuote, at + 1);
        if (close == std::wstring::npos) return false;
        const std::wstring candidate = text.substr(at + 1, close - at - 1);
        if (std::count(candidate.begin(), candidate.end(), L'.') <= 1 && !names.contains(candidate)) ++entries;
    }
    std::wstring path = folder + item;
    if (path.starts_with(L"OSRoot:")) path.erase(0, 7);
    NEX_LOG(3, kTag, L"sel count:%d, title count:%d, folder name:%ls", selected, entries, path.c_str());
    return selected > entries && IsExistingFolder(path);
}

// The name box's text when several items are selected: each selected folder quoted, the focused
// one and those after it first.
std::wstring QuotedSelection(const ui::FolderPickerDialog& dialog, std::wstring text) {
    if (text.find(kQuote) == std::wstring::npos) text = kQuote + text + kQuote;
    const std::wstring folder = WithSeparator(dialog.GetFolderPath());
    const std::vector<std::wstring>& items = dialog.Items();
    const std::vector<std::wstring> chosen = dialog.SelectedItems();
    bool front = false;
    for (const std::wstring& item : chosen) {
        if (dialog.FocusedItem() >= 0 && item == items[dialog.FocusedItem()]) front = true;
        const std::wstring entry = kQuote + item + kQuote + L" ";
        if (!ShouldAddSelectedFolder(dialog, text, folder, item) || text.find(entry) != std::wstring::npos) continue;
        if (front) {
            text.insert(0, entry);
            front = false;
        } else {
            text += entry;
        }
    }
    return text;
}

// A typed name checked as a folder (or an existing file) in `folder`, or as a place of its own.
bool ValidateFolderChoice(ui::FolderPickerDialog& dialog, const std::wstring& folder, std::wstring name) {
    std::replace(name.begin(), name.end(), L'\\', L'/');
    const std::wstring full = IsTypedPlace(name) ? name : folder + name;
    const std::wstring hostPath = L"OSRoot:" + full;
    NEX_LOG(2, kTag, L"before check file:%ls, folder:%ls", full.c_str(), hostPath.c_str());
    if (IsExistingFolder(full) || FS::IsFileExist(hostPath)) return true;
    WarnOnlyFolders(dialog);
    return false;
}

// The names between each pair of double quotes, in order; an unclosed quote ends the list.
std::vector<std::wstring> QuotedNames(const std::wstring& text) {
    std::vector<std::wstring> names;
    for (size_t open = text.find(kQuote); open != std::wstring::npos; open = text.find(kQuote, open + 1)) {
        const size_t close = text.find(kQuote, open + 1);
        if (close == std::wstring::npos) break;
        names.push_back(text.substr(open + 1, close - open - 1));
        open = close;
    }
    return names;
}

}  // namespace

bool FolderPicker::DoModal(IRDElement* owner, const std::wstring& initialFolder, const std::wstring& title) {
    if (!OpenPickers().emplace(owner, this).second) return false;
    // The dialog is the system's: it takes a plain path.
    std::wstring initial = IsExistingFolder(initialFolder) ? initialFolder : L"";
    if (initial.starts_with(L"OSRoot:")) initial.erase(0, 7);
    ui::FolderPickerDialog::DoModal(*this, owner, initial, title);
    if (!m_bResult) {
        m_names.clear();
        m_folder.clear();
    }
    OpenPickers().erase(owner);
    return m_bResult;
}

void FolderPicker::OnInitDialog(ui::FolderPickerDialog& dialog) {
    dialog.SetOkText(plugin::LoadPluginText(L"SelectFolder"));
    dialog.SetNameLabel(plugin::LoadPluginText(L"FolderPath"));
}

void FolderPicker::OnFolderChange(ui::FolderPickerDialog& dialog) { dialog.SetNameText(L""); }

void FolderPicker::OnSelectionChange(ui::FolderPickerDialog& dialog) {
    const std::wstring spec = dialog.GetSpec();
    NEX_LOG(2, kTag, L"GetSpec:%ls", spec.c_str());
    const size_t count = dialog.SelectedItems().size();
    if (count == 0) {
        dialog.SetNameText(L"");
    } else if (count == 1) {
        const std::wstring path = dialog.GetFilePath();
        dialog.SetNameText(path.substr(path.rfind(L'/') + 1));
    } else {
        dialog.SetNameText(QuotedSelection(dialog, spec));
    }
}

bool FolderPicker::OnFileOk(ui::FolderPickerDialog& dialog) {
    m_names.clear();
    m_bResult = true;
    const std::wstring path = dialog.GetFilePath();
    const size_t slash = path.rfind(L'/');
    std::wstring folder = slash == std::wstring::npos ? L"" : path.substr(0, slash);
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (name.find(kQuote) == std::wstring::npos) {
        m_names = {name};
    } else {
        m_names = QuotedNames(name);
    }
    m_folder = folder.empty() ? dialog.GetFolderPath() : folder;
    return true;
}

ui::FolderPickerHook::Click FolderPicker::OnOkClick(ui::FolderPickerDialog& dialog) {
    m_names.clear();
    m_bResult = true;
    std::wstring folder = dialog.GetFolderPath();
    if (folder.empty()) {
        const std::wstring path = dialog.GetFilePath();
        folder = path.substr(0, path.find(kQuote));
    }
    folder = WithSeparator(folder);
    m_folder = folder;
    std::wstring text = dialog.GetSpec();
    if (text.empty()) m_names = {text};
    if (text == L"\"\"") return Click::kDefault;
    if (IsTypedPlace(text)) {
        // The dialog goes there and stays open.
        m_names.clear();
        m_bResult = false;
        return Click::kDefault;
    }
    if (!IsExistingFolder(folder + L"/" + text)) {
        if (!IsExistingFolder(folder + L"/")) {
            WarnOnlyFolders(dialog);
            m_names.clear();
            m_bResult = false;
            return Click::kConsumed;
        }
        // No folder of that name: the folder shown is the choice.
        m_folder = folder;
        text.clear();
        m_names.clear();
    }
    if (!ValidateFolderChoice(dialog, folder, text)) {
        m_names.clear();
        m_bResult = false;
        return Click::kConsumed;
    }
    m_names.push_back(text);
    return Click::kClose;
}

}  // namespace devicewnd
