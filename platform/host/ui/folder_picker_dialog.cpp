/*
 * Plays a scripted run of actions against a folder list held in memory, telling the owner's hook
 * about each step that counts. DoModal fetches the script from BoxScript, opens the first folder,
 * then hands the values one by one to Act until it returns false; the answer is then in m_result.
 * Act passes the work to Open, Select or PressOk. Open and Select finish their changes before they
 * call the hook, so the hook can query the dialog from inside a notification and see the new
 * state.
 */
#include "platform/host/ui/folder_picker_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/base/log.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/ui_thread.h"

namespace ui {
namespace {

constexpr char kTag[] = "UI";
constexpr wchar_t kOpen[] = L"open:", kSelect[] = L"select:", kAdd[] = L"select+:", kType[] = L"type:";
constexpr wchar_t kOkAction[] = L"ok", kCancelAction[] = L"cancel";

// `rest` is written only on a match. The order in which Act tries "select:" and "select+:" is
// free, since the two differ at their seventh character and neither is a prefix of the other.
bool TakePrefix(const std::wstring& action, const wchar_t* prefix, std::wstring& rest) {
    const std::wstring p(prefix);
    if (action.compare(0, p.size(), p) != 0) return false;
    rest = action.substr(p.size());
    return true;
}

std::string Utf8(const std::wstring& text) { return Util::Convert::Utf8FromWS(text); }

bool IsFolder(const std::wstring& path) {
    std::error_code ec;
    // The error_code overload answers false for a missing or unreadable path where the other one
    // would throw.
    return !path.empty() && std::filesystem::is_directory(Utf8(path), ec);
}

std::wstring HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? Util::Convert::Utf8ToWS(home) : L"/";
}

}  // namespace

std::wstring PickerOpen(const std::wstring& folder) { return kOpen + folder; }
std::wstring PickerSelect(const std::wstring& name) { return kSelect + name; }
std::wstring PickerAddToSelection(const std::wstring& name) { return kAdd + name; }
std::wstring PickerType(const std::wstring& text) { return kType + text; }
std::wstring PickerOk() { return kOkAction; }
std::wstring PickerCancel() { return kCancelAction; }

int32_t FolderPickerDialog::DoModal(FolderPickerHook& hook, IRDElement* owner, const std::wstring& initialFolder,
                                    const std::wstring& title) {
    AssertUiThread("FolderPickerDialog::DoModal");
    BoxScript::Answer answer = BoxScript::ShowDialog(L"folder picker", initialFolder, title, 0);
    // Leaves before a dialog exists, so a cancelled box raises no notification at all, not even
    // OnInitDialog.
    if (answer.code != BoxScript::kOk) return BoxScript::kCancel;
    // Looks at the whole script, not just its end: {"select:b"} gets an "ok" appended, while
    // {"ok", "select:b"} stays as it is even if that OK leaves the dialog open.
    const bool ends = std::any_of(answer.values.begin(), answer.values.end(),
                                  [](const std::wstring& v) { return v == kOkAction || v == kCancelAction; });
    if (!ends) answer.values.push_back(kOkAction);

    FolderPickerDialog dialog(hook, owner);
    // Runs ahead of the first Open, so the hook finds an empty folder path and an empty list here.
    hook.OnInitDialog(dialog);
    if (!dialog.Open(initialFolder)) dialog.Open(HomeFolder());
    for (const std::wstring& action : answer.values) {
        if (!dialog.Act(action)) return dialog.m_result;
    }
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "folder picker: still open after the last action, cancelled");
    return BoxScript::kCancel;
}

std::wstring FolderPickerDialog::GetFilePath() const {
    const std::vector<std::wstring> selected = SelectedItems();
    // With none or several items selected the name box decides. In "/base" with two selected and
    // no text the result is "/base/".
    const std::wstring name = selected.size() == 1 ? selected[0] : m_name;
    return m_folder + (m_folder.ends_with(L'/') ? L"" : L"/") + name;
}

std::vector<std::wstring> FolderPickerDialog::SelectedItems() const {
    std::vector<std::wstring> selected;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_selected[i]) selected.push_back(m_items[i]);
    }
    return selected;
}

int32_t FolderPickerDialog::ShowMessageBox(const std::wstring& text, const std::wstring& caption, uint32_t style) {
    return BoxScript::Show(L"message box", text, caption, style, BoxScript::kOk);
}

bool FolderPickerDialog::Open(const std::wstring& folder) {
    // Tested before any member changes, so a refused folder keeps the old list and selection and
    // the hook hears nothing.
    if (!IsFolder(folder)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "folder picker: \"%s\" is no folder", Utf8(folder).c_str());
        return false;
    }
    // Stops at one character so that the root survives: "/base//" becomes "/base", "/" stays "/".
    std::wstring shown = folder;
    while (shown.size() > 1 && shown.ends_with(L'/')) shown.pop_back();
    m_folder = shown;
    m_items.clear();
    std::error_code ec;
    // A folder that cannot be opened for reading yields an empty list, and Open still succeeds.
    for (const auto& entry : std::filesystem::directory_iterator(Utf8(shown), ec)) {
        if (entry.is_directory(ec)) m_items.push_back(Util::Convert::Utf8ToWS(entry.path().filename().string()));
    }
    // Directory order is unspecified; sorting makes the item indexes, and so the focus reported,
    // repeatable.
    std::sort(m_items.begin(), m_items.end());
    // m_selected runs parallel to m_items and must be resized with it, because both are read by
    // the same index.
    m_selected.assign(m_items.size(), false);
    m_focused = -1;
    m_hook.OnFolderChange(*this);
    return true;
}

void FolderPickerDialog::Select(const std::wstring& name, bool add) {
    if (!add) m_selected.assign(m_items.size(), false);
    m_focused = -1;
    if (!name.empty()) {
        const auto it = std::find(m_items.begin(), m_items.end(), name);
        // An unknown name ends without a notification; by now the focus is reset and, without
        // `add`, the selection is cleared.
        if (it == m_items.end()) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "folder picker: no item \"%s\" in the list", Utf8(name).c_str());
            return;
        }
        m_focused = static_cast<int32_t>(it - m_items.begin());
        m_selected[m_focused] = true;
    }
    m_hook.OnSelectionChange(*this);
}

bool FolderPickerDialog::Act(const std::wstring& action) {
    std::wstring rest;
    if (action == kCancelAction) {
        m_result = BoxScript::kCancel;
        return false;
    }
    if (action == kOkAction) return PressOk();
    if (TakePrefix(action, kSelect, rest)) {
        Select(rest, false);
    } else if (TakePrefix(action, kAdd, rest)) {
        Select(rest, true);
    } else if (TakePrefix(action, kType, rest)) {
        m_name = rest;
    } else {
        // A folder that fails to open does not end the script; the next action runs on the folder
        // still shown.
        Open(TakePrefix(action, kOpen, rest) ? rest : action);
    }
    return true;
}

bool FolderPickerDialog::PressOk() {
    // The hook answers before the name box is examined. kClose ends with the cancel code although
    // OK was pressed.
    switch (m_hook.OnOkClick(*this)) {
        case FolderPickerHook::Click::kConsumed:
            return true;
        case FolderPickerHook::Click::kClose:
            m_result = BoxScript::kCancel;
            return false;
        case FolderPickerHook::Click::kDefault:
            break;
    }
    // A typed absolute path is a place to go to, not a choice; the dialog stays open.
    if (m_name.starts_with(L'/')) {
        // Text that led nowhere stays in the box. After a move it is cleared once OnFolderChange
        // has run, so a name the hook sets there goes too.
        if (Open(m_name)) m_name.clear();
        return true;
    }
    // Only text without a leading "/" gets here: "/a:b" was already tried as a folder, "x:y" keeps
    // the dialog open without asking OnFileOk.
    if (m_name.find(L':') != std::wstring::npos) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "folder picker: \"%s\" is no place here", Utf8(m_name).c_str());
        return true;
    }
    if (!m_hook.OnFileOk(*this)) return true;
    m_result = BoxScript::kOk;
    return false;
}

}  // namespace ui
