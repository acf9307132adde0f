// What the bubbles' menu commands do with a message's file: show it in the file manager, save
// copies of it under names or into a folder the user picks (the copy runs on a worker thread), and
// hand it to the host's upload features. Paths come in and go out as host paths ("OSRoot:" before
// a plain path). Host main thread only; the copy's completion comes back on the main loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host/ui/ui_interfaces.h"

namespace devicewnd {

// Shows the folder holding the file with the file selected; "/" and "\" both separate.
bool SelectFileInExplorer(const std::wstring& path);
// One file: a save dialog for it; several: the folder picker. Then the copy (or move) starts; true
// when it started. A name that exists is replaced only after the dialog's question was answered
// yes; into a folder nothing that exists there is replaced.
bool SaveFilesTo(IRDElement* owner, const std::vector<std::wstring>& files, std::wstring* folder,
                 std::wstring* file, bool bMove);
// The save dialog for `source` (filter by its suffix, its name offered unless `defaultName`); true
// with `path` when a name was confirmed, and `confirmedReplace` telling whether it exists and
// its replacement was confirmed.
bool ShowSaveAsDialog(IRDElement* owner, bool bMove, const std::wstring& defaultName, const std::wstring& source,
                      std::wstring& path, bool* confirmedReplace = nullptr);
// The host's save dialog as the bubbles show it (the overwrite question included); true with the
// host path of the confirmed name and `confirmedReplace` as above.
bool ShowSaveDialog(IRDElement* owner, const std::wstring& defaultExt, const std::wstring& name,
                    const std::wstring& filter, std::wstring& path, bool* confirmedReplace = nullptr);
// The folder picker; true with the subfolder chosen, or with the folder shown (ending in "/") when
// no single subfolder was.
bool ShowSelectFolderDialog(IRDElement* owner, const std::wstring& initialFolder, const std::wstring& title,
                            std::wstring& path);
// The copy or move itself, blocking (bAsync false) or on a worker (true); `bReplace` only when the
// user confirmed replacing the one target.
bool CopyOrMoveFiles(const std::vector<std::wstring>& files, const std::wstring& destination, bool bDestIsFile,
                     bool bMove, bool bAsync, bool bReplace = false);
// Starts the copy on a worker thread; `done` (optional) hears on the main loop whether every file
// arrived.
void StartFileCopy(const std::vector<std::wstring>& files, const std::wstring& destination, bool bDestIsFile,
                   bool bMove, bool bReplace = false, std::function<void(bool)> done = {});
bool UploadFileToHost(const std::wstring& path);
bool UploadPhotoToHost(const std::wstring& path, uint32_t owner);
// True for an existing directory; a leading "OSRoot:" is dropped.
bool IsExistingFolder(const std::wstring& path);

}  // namespace devicewnd
