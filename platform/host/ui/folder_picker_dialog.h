// The host's open dialog as a folder picker uses it: a file dialog listing only the subfolders of
// the folder shown, whose owner hooks the notifications a person's actions raise (folder changed,
// selection changed, the OK button, the dialog's own acceptance). The person is scripted like every
// box (BoxScript::QueueChoice, recorded as a "folder picker" with the initial folder as text): each
// value is one action, built with the helpers below; a value that is none of them opens that folder
// and, when no value presses OK or cancel, OK is pressed after the last. A dialog still open when
// the actions run out is cancelled. The native window classes and controls behind the notifications
// are not reproduced: the list and the name box are always there. Main loop only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/ui/ui_interfaces.h"

namespace ui {

class FolderPickerDialog;

// What the owner does with the notifications; each runs on the main loop inside DoModal.
class FolderPickerHook {
public:
    // The OK button's click: swallowed, passed on to the dialog's own handling (a typed place is
    // opened, anything else is accepted through OnFileOk), or the dialog is closed.
    enum class Click { kConsumed, kDefault, kClose };
    virtual void OnInitDialog(FolderPickerDialog& dialog) = 0;
    virtual void OnFolderChange(FolderPickerDialog& dialog) = 0;
    virtual void OnSelectionChange(FolderPickerDialog& dialog) = 0;
    virtual Click OnOkClick(FolderPickerDialog& dialog) = 0;
    // The dialog's own acceptance; false keeps the dialog open.
    virtual bool OnFileOk(FolderPickerDialog& dialog) = 0;

protected:
    ~FolderPickerHook() = default;
};

// The actions a script gives, one value each.
std::wstring PickerOpen(const std::wstring& folder);
// Clicks one item (the selection becomes it; an empty name clears the selection).
std::wstring PickerSelect(const std::wstring& name);
// Adds one item to the selection, as a click with the control key.
std::wstring PickerAddToSelection(const std::wstring& name);
std::wstring PickerType(const std::wstring& text);
std::wstring PickerOk();
std::wstring PickerCancel();

class FolderPickerDialog {
public:
    // Runs the queued actions against `hook`; 1 when the dialog accepted through OnFileOk, else 2.
    // An initial folder that is no folder opens the user's home folder.
    static int32_t DoModal(FolderPickerHook& hook, IRDElement* owner, const std::wstring& initialFolder,
                           const std::wstring& title);

    IRDElement* Owner() const { return m_owner; }
    // The folder shown, without a final "/".
    std::wstring GetFolderPath() const { return m_folder; }
    // The folder joined with the one selected item, else with the name box's text.
    std::wstring GetFilePath() const;
    // The name box's text.
    std::wstring GetSpec() const { return m_name; }
    void SetNameText(std::wstring text) { m_name = std::move(text); }
    // The list (the folder's subfolders by name), the selected items in list order, the focused one.
    const std::vector<std::wstring>& Items() const { return m_items; }
    std::vector<std::wstring> SelectedItems() const;
    // -1 when no item has the focus.
    int32_t FocusedItem() const { return m_focused; }
    void SetOkText(std::wstring text) { m_okText = std::move(text); }
    void SetNameLabel(std::wstring text) { m_nameLabel = std::move(text); }
    const std::wstring& OkText() const { return m_okText; }
    const std::wstring& NameLabel() const { return m_nameLabel; }
    // The system's message box on the dialog window (scripted, recorded as a "message box").
    int32_t ShowMessageBox(const std::wstring& text, const std::wstring& caption, uint32_t style);

private:
    FolderPickerDialog(FolderPickerHook& hook, IRDElement* owner) : m_hook(hook), m_owner(owner) {}
    // False when `folder` is no folder (logged; the dialog stays where it is).
    bool Open(const std::wstring& folder);
    void Select(const std::wstring& name, bool add);
    // Runs one action; false once the dialog has ended.
    bool Act(const std::wstring& action);
    bool PressOk();

    FolderPickerHook& m_hook;
    IRDElement* const m_owner;
    std::wstring m_folder, m_name, m_okText, m_nameLabel;
    std::vector<std::wstring> m_items;
    std::vector<bool> m_selected;
    int32_t m_focused = -1;
    int32_t m_result = 2;
};

}  // namespace ui
