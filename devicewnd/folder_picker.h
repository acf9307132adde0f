// Choosing a folder with the host's open dialog: the record of one pick and the handlers that make
// the dialog answer with a folder (the selected subfolder, or the folder shown) instead of a file.
// One picker per owner window at a time. Host main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/host/ui/folder_picker_dialog.h"

namespace devicewnd {

class FolderPicker final : public ui::FolderPickerHook {
public:
    // True when a folder was chosen; then Folder() and Names() hold it. False at once when `owner`
    // has a picker open already.
    bool DoModal(IRDElement* owner, const std::wstring& initialFolder, const std::wstring& title);
    // The folder the choice was made in, and the names chosen in it (one, possibly empty).
    const std::wstring& Folder() const { return m_folder; }
    const std::vector<std::wstring>& Names() const { return m_names; }

    void OnInitDialog(ui::FolderPickerDialog& dialog) override;
    void OnFolderChange(ui::FolderPickerDialog& dialog) override;
    void OnSelectionChange(ui::FolderPickerDialog& dialog) override;
    Click OnOkClick(ui::FolderPickerDialog& dialog) override;
    bool OnFileOk(ui::FolderPickerDialog& dialog) override;

private:
    std::wstring m_folder;
    std::vector<std::wstring> m_names;
    bool m_bResult = false;
};

}  // namespace devicewnd
