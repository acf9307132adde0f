// The host's selection dialogs, answered by BoxScript like every box (queued in advance, recorded,
// never waiting): the buddy selector (a framework object), the host library's file dialog and the
// shell's folder browser. What a person would choose is queued with BoxScript::QueueChoice:
// decimal account numbers for the selector, plain file system paths for the file dialog, one plain
// folder path for the folder browser. Main loop only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/ui/ui_interfaces.h"

// The buddy selector's result sink; `result` holds the chosen accounts, in the order chosen, as the
// array "0" whose items each carry one account number as "dwUin" (u32). A cancelled selector does
// not call it.
struct IBuddySelectorSink : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{4F0B7E62-93D1-4C5A-8E27-B61A0D39C84E}");
    virtual HRESULT OnBuddySelected(IMVData* result) = 0;
};

struct IRDBuddySelector : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{93A27090-C37A-4DDF-8B5D-436F470814FE}");
    virtual HRESULT SetResultSink(IBuddySelectorSink* sink) = 0;
    // Reads "strTitle" and "nMaxMemberCount" of `options` (more accounts than that cannot be
    // chosen); answers at once, through the sink. `reserved` and `modal` keep the callers' shape.
    virtual HRESULT Show(IRDElement* owner, uint32_t reserved, IMVData* options, uint32_t modal) = 0;
};

namespace ui {

class BuddySelectorObject final : public com::HostObject<IRDBuddySelector> {
public:
    HRESULT SetResultSink(IBuddySelectorSink* sink) override;
    HRESULT Show(IRDElement* owner, uint32_t reserved, IMVData* options, uint32_t modal) override;

private:
    CComPtr<IBuddySelectorSink> m_sink;
};

// The shell's folder browser: true with the chosen folder (recorded as a "folder dialog" with the
// initial folder as its text), false when cancelled.
bool ShowFolderDialog(IRDElement* owner, const std::wstring& title, const std::wstring& initialFolder,
                      std::wstring* folder);

}  // namespace ui

// No caller hands the file dialog a callback; the type keeps the constructor's shape.
struct VFileDialgCallback;

// The host library's file dialog: an open dialog (several files when the flags allow several,
// OFN_ALLOWMULTISELECT) or a save dialog. Recorded as an "open file dialog" or a "save file dialog"
// with the offered name as text, the filter as title and the flags as style. A save dialog with
// OFN_OVERWRITEPROMPT asks once (a "confirmation box", Yes or No) before it answers with a name
// that exists; No cancels the dialog.
class CMVFileDialog {
public:
    static constexpr uint32_t kOverwritePrompt = 0x2;
    static constexpr uint32_t kAllowMultiSelect = 0x200;
    CMVFileDialog(bool openFileDialog, const wchar_t* defaultExt, const wchar_t* initialFolder,
                  const wchar_t* fileName, uint32_t flags, const wchar_t* filter, IRDElement* owner,
                  uint32_t reserved, VFileDialgCallback* callback);
    // 1 (IDOK) when files were chosen, 2 (IDCANCEL) otherwise.
    int32_t DoModal();
    // The first chosen path; empty before an OK.
    std::wstring GetFileFullName() const;
    // Every chosen path, in the dialog's order.
    const std::vector<std::wstring>& GetSelectedPaths() const { return m_paths; }
    // True after an OK on a name that existed and whose replacement the user confirmed.
    bool IsOverwriteConfirmed() const { return m_bOverwriteConfirmed; }

private:
    const bool m_bOpen;
    const std::wstring m_strFileName;
    const uint32_t m_dwFlags;
    const std::wstring m_strFilter;
    std::vector<std::wstring> m_paths;
    bool m_bOverwriteConfirmed = false;
};
