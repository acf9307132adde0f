/*
 * Saves, shows and uploads message files, turning host paths into plain ones before the shell and
 * file functions see them and putting the prefix back on what the dialogs return. SaveFilesTo asks
 * for the target first, a name for one file or a folder for several, and then calls StartFileCopy.
 * That runs CopyOrMoveFiles on a worker thread, the same function a blocking caller uses directly.
 * The worker posts a completion to the main loop, which reports the result and destroys the thread
 * object.
 */
#include "devicewnd/file_shell_helpers.h"

#include <filesystem>
#include <memory>

#include "devicewnd/folder_picker.h"
#include "platform/base/log.h"
#include "platform/host/host_file_mounts.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"
#include "platform/host/mv_thread_model.h"
#include "platform/host/mv_timer.h"
#include "platform/host/shell_file_operation.h"
#include "platform/host/shell_recorder.h"
#include "platform/host/ui/scripted_dialogs.h"
#include "platform/host/upload_recorders.h"
#include "plugin/host_context.h"
#include "plugin/plugin_helpers.h"

namespace devicewnd {
namespace {

// Seven characters long; IsExistingFolder compares and cuts by that number, so both must change
// together.
constexpr wchar_t kOSRoot[] = L"OSRoot:";
// Overwrite prompt, hidden read-only box, no folder change, hook, explorer look, sizing.
constexpr uint32_t kSaveDialogFlags = 0x88002E;

std::wstring Plain(const std::wstring& hostPath) { return FS::ConvertToPureFile(hostPath); }

// One copy on its own thread; it tells the main loop when it is done, and the main loop deletes it.
class FileCopyThread final : public CMVThreadModel {
public:
    // Takes its arguments by value, as the copy outlives the call that started it and the caller's
    // strings may be gone by then.
    FileCopyThread(std::vector<std::wstring> files, std::wstring destination, bool bDestIsFile, bool bMove,
                   bool bReplace, std::function<void(bool)> done)
        : m_files(std::move(files)),
          m_strDestination(std::move(destination)),
          m_bDestIsFile(bDestIsFile),
          m_bMove(bMove),
          m_bReplace(bReplace),
          m_done(std::move(done)) {}

    static void Start(std::unique_ptr<FileCopyThread> thread);

private:
    class Completion;
    void Run() override;

    const std::vector<std::wstring> m_files;
    const std::wstring m_strDestination;
    const bool m_bDestIsFile, m_bMove, m_bReplace;
    const std::function<void(bool)> m_done;
    // Thread and completion own each other from Start on; Run breaks this circle by moving the
    // reference out before posting it.
    CComPtr<IMVAsyncCallback> m_completion;
    // Written by the worker before the completion is posted and read only in the completion's
    // callback, so it has no lock.
    bool m_bOk = false;
};

// Holds the thread object until the main loop runs it, then deletes it (which joins the worker, a
// moment from its end).
class FileCopyThread::Completion final : public com::HostObject<IMVAsyncCallback> {
public:
    HRESULT OnAsyncCallback(uint32_t) override {
        // Taking the thread into a local destroys it when this call ends, after m_done has run,
        // even if somebody still holds the completion. A second call would find nothing to do.
        std::unique_ptr<FileCopyThread> thread = std::move(m_thread);
        if (thread && thread->m_done) thread->m_done(thread->m_bOk);
        return S_OK;
    }
    std::unique_ptr<FileCopyThread> m_thread;
};

void FileCopyThread::Start(std::unique_ptr<FileCopyThread> thread) {
    CComPtr<Completion> completion(new Completion);
    // The raw pointer is taken before the unique_ptr moves into the completion. Both links must be
    // in place before StartThread, because Run may reach its end before Start returns.
    FileCopyThread* raw = thread.get();
    raw->m_completion = completion.get();
    completion->m_thread = std::move(thread);
    raw->StartThread();
}

void FileCopyThread::Run() {
    // bAsync must be false here: with true, this call would start another thread that does the
    // same, without end.
    m_bOk = CopyOrMoveFiles(m_files, m_strDestination, m_bDestIsFile, m_bMove, false, m_bReplace);
    // The completion owns this object: after this call nothing of it may be touched. Without a main
    // loop the last reference goes here, and the object with it, on this thread.
    CComPtr<IMVAsyncCallback> completion = std::move(m_completion);
    if (FAILED(MVTimer::SetAsyncCallback(completion, 0))) {
        vxsyslog(VXLOG_WARNING, "OFN", __LINE__, "no main loop for the copy's completion");
    }
}

}  // namespace

bool SelectFileInExplorer(const std::wstring& path) {
    // The host's path conversion turns "\\" into "/" as well.
    host::ShellSelectInFolder(Plain(path));
    return true;
}

// Returns false before any copy starts when the list is empty or the dialog is cancelled; the out
// parameters are then left as they were. A true result says only that the copy began, not that it
// succeeded.
bool SaveFilesTo(IRDElement* owner, const std::vector<std::wstring>& files, std::wstring* folder, std::wstring* file,
                 bool bMove) {
    if (files.empty()) return false;
    if (files.size() == 1) {
        std::wstring chosen;
        bool replace = false;
        if (!ShowSaveAsDialog(owner, bMove, L"", files[0], chosen, &replace)) return false;
        if (file) *file = chosen;
        // Passes on the answer to the dialog's overwrite question, so the worker replaces an
        // existing file only after a yes.
        StartFileCopy(files, chosen, true, bMove, replace);
        return true;
    }
    const std::wstring title = plugin::LoadPluginText(bMove ? L"selectFolderDlgTitle_for_Move" : L"selectFolderDlgTitle");
    std::wstring chosen;
    if (!ShowSelectFolderDialog(owner, L"0", title, chosen)) return false;
    // The picker returns a path without the prefix, while callers expect a host path: "/out/"
    // becomes "OSRoot:/out/".
    chosen = kOSRoot + chosen;
    if (folder) *folder = chosen;
    StartFileCopy(files, chosen, false, bMove);
    return true;
}

bool ShowSaveAsDialog(IRDElement* owner, bool, const std::wstring& defaultName, const std::wstring& source,
                      std::wstring& path, bool* confirmedReplace) {
    const std::wstring ext = Util::FS::GetFileSuffix(source);
    // Label and pattern alternate, split by "|" and closed by "||". The suffix "png" gives "png
    // Files(*.png)|*.png" before the general entry; a source without a suffix gets the general
    // entry alone.
    const std::wstring filter =
        ext.empty() ? L"All Files (*.*)|*.*||"
                    : ext + L" Files(*." + ext + L")|*." + ext + L"|All Files (*.*)|*.*||";
    const std::wstring name = defaultName.empty() ? Util::FS::GetFileName(source) : defaultName;
    return ShowSaveDialog(owner, ext, name, filter, path, confirmedReplace);
}

bool ShowSaveDialog(IRDElement* owner, const std::wstring& defaultExt, const std::wstring& name,
                    const std::wstring& filter, std::wstring& path, bool* confirmedReplace) {
    CMVFileDialog dialog(false, defaultExt.c_str(), nullptr, name.c_str(), kSaveDialogFlags, filter.c_str(), owner,
                         1, nullptr);
    // Only a result of 1 confirms; otherwise path and confirmedReplace keep the caller's values.
    if (dialog.DoModal() != 1) return false;
    path = kOSRoot + dialog.GetFileFullName();
    if (confirmedReplace) *confirmedReplace = dialog.IsOverwriteConfirmed();
    return true;
}

bool ShowSelectFolderDialog(IRDElement* owner, const std::wstring& initialFolder, const std::wstring& title,
                            std::wstring& path) {
    FolderPicker picker;
    if (!picker.DoModal(owner, initialFolder, title)) return false;
    // Joined without a separator, as the folder already ends in one: "/home/" and "pics" give
    // "/home/pics". With no name chosen the shown folder itself is the result.
    path = picker.Folder() + (picker.Names().empty() ? L"" : picker.Names()[0]);
    return true;
}

// Builds two lists matched by index, one target for each source, and hands them to the shell
// operation in one call.
bool CopyOrMoveFiles(const std::vector<std::wstring>& files, const std::wstring& destination, bool bDestIsFile,
                     bool bMove, bool bAsync, bool bReplace) {
    if (bAsync) {
        StartFileCopy(files, destination, bDestIsFile, bMove, bReplace);
        return true;
    }
    const std::wstring dest = Plain(destination);
    std::vector<std::wstring> sources, targets;
    for (const std::wstring& file : files) {
        sources.push_back(Plain(file));
        if (bDestIsFile) {
            targets.push_back(dest);
        } else {
            // Avoids a double slash: "/out" and "/out/" both lead to "/out/a.png". The empty test
            // comes first because back() needs at least one character.
            const bool separated = !dest.empty() && dest.back() == L'/';
            targets.push_back(dest + (separated ? L"" : L"/") + Util::FS::GetFileName(sources.back()));
        }
    }
    // Into a folder nothing is confirmed, so nothing there is replaced.
    return host::ShellFileOperation(sources, targets, bMove, bDestIsFile && bReplace);
}

void StartFileCopy(const std::vector<std::wstring>& files, const std::wstring& destination, bool bDestIsFile,
                   bool bMove, bool bReplace, std::function<void(bool)> done) {
    FileCopyThread::Start(
        std::make_unique<FileCopyThread>(files, destination, bDestIsFile, bMove, bReplace, std::move(done)));
}

bool UploadFileToHost(const std::wstring& path) {
    CComPtr<IMVData> params, results;
    Util::Data::CreateMVData(&params);
    Util::Data::CreateMVData(&results);
    // One string serves every subscriber and is freed only after the last has been called.
    BSTR plain = SysAllocString(Plain(path).c_str());
    std::vector<CComPtr<IHostUploadEvents>> sinks;
    plugin::CollectEventSubscribers(sinks, nullptr, L"UploadFile(bsPureFileID, pDataParam, pDataResult)");
    for (const CComPtr<IHostUploadEvents>& sink : sinks) sink->UploadFile(plain, params, results);
    SysFreeString(plain);
    return true;
}

// Wraps the path three deep: an image bag, an array holding it, and the outer bag given to the
// service. The result is true on every path, so it does not tell whether a service took the photo.
bool UploadPhotoToHost(const std::wstring& path, uint32_t owner) {
    CComPtr<IMVData> photos, image;
    CComPtr<IMVArray> images;
    if (FAILED(Util::Data::CreateMVData(&photos)) || FAILED(Util::Data::CreateMVData(&image)) ||
        FAILED(Util::Data::CreateMVArray(&images)))
        return true;
    // The host's arrays hold bags: the one path travels as the item's "Path".
    image->SetStr("Path", Plain(path).c_str());
    images->Append(image);
    photos->SetArray("UploadPhoto_Image", images);
    photos->SetInt("DownloadStatus_Func", 4);
    CComPtr<IPhotoUploadService> service;
    if (plugin::QueryHostService(IPhotoUploadService::kIid, service) && service) service->UploadPhotos(owner, photos);
    return true;
}

bool IsExistingFolder(const std::wstring& path) {
    // A path shorter than the prefix simply compares unequal. The prefix alone leaves an empty
    // string, which the next line answers with false.
    std::wstring plain = path.compare(0, 7, kOSRoot) == 0 ? path.substr(7) : path;
    if (plain.empty()) return false;
    std::error_code ec;
    // With the error code overload a missing or unreadable path gives false instead of an
    // exception.
    return std::filesystem::is_directory(Util::Convert::Utf8FromWS(plain), ec);
}

}  // namespace devicewnd
