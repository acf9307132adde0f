/*
 * Keeps the upload and download tasks of one storage device and drives each through its states. A
 * download is requested from the device by data point, is bound to a transfer cookie when the file
 * comes in, and ends once the received file is moved to the chosen folder. An upload gets its
 * cookie from the engine, first reaches the server, and ends with the device's own report. Device
 * messages arrive directly or through a push followed by a CGI fetch, and both ways meet in
 * ProcessDeviceMessage. The handlers share the record, cookie and speed maps without a lock, and
 * changes to records are saved by one posted call.
 */
#include "webbridge/nas_task_mgr_for_din.h"

#include <algorithm>
#include <cwctype>

#include "devicewnd/device_msg_service.h"
#include "platform/host/fmt_string.h"
#include "platform/host/host_file_mounts.h"
#include "platform/host/host_files.h"
#include "platform/host/host_identity.h"
#include "platform/host/login_session.h"
#include "platform/host/string_table.h"
#include "platform/host/url_encode.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/member_task.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"
#include "webbridge/nas_device_messages.h"
#include "webbridge/nex_task_interfaces.h"

namespace webbridge {
namespace {

constexpr const char* kTag = "CNASTaskMgrForDin";
constexpr const wchar_t* kTagW = L"CNASTaskMgrForDin";
constexpr const char* kReqTypeGetDP = "ReqType_GetDP";
constexpr const wchar_t* kAppId = L"8575194051";

using namespace NEXTask;
namespace key = task_key;

// Process-wide counters: the data-point sequence shared by both requests, and the CGI request ids.
uint32_t NextSequence() {
    // The first number handed out is 1001. The counter is a plain static without a lock, so calls
    // have to stay on one thread.
    static uint32_t sequence = 1000;
    return ++sequence;
}
uint32_t NextRequestId() {
    static uint32_t requestId = 1000;
    return ++requestId;
}

// Success alone is not enough: the pointer has to be set as well, so callers may use `out` without
// another check.
bool GetEngine(CComPtr<INEXEngine>& out) { return plugin::GetNEXEngine(out) && out; }

template <class I>
bool GetEngineInterface(CComPtr<I>& out) {
    CComPtr<INEXEngine> engine;
    return GetEngine(engine) && SUCCEEDED(engine.QueryInterface(out)) && out;
}

CMVStringW LoadHostString(const wchar_t* name) { return MVLoadString(name, plugin::GetPluginModuleName().c_str()); }

// The signed-in session's key as text; empty when the host has none.
std::wstring GetUserSessionKey() {
    CComPtr<ILoginSessionBuffers> login;
    CComPtr<IMVBuffer> buffer;
    if (!plugin::GetLoginInfoService(login) || !login || FAILED(login->GetBuffer("bufZelogin2SKey", &buffer)) ||
        !buffer || !buffer->GetData()) {
        return {};
    }
    return Util::Convert::Utf8ToWS(
        std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize()));
}

// The business name StartUpload hands to SendFileTo; a kind without a case of its own travels as a
// common file.
const wchar_t* BusinessNameOfKind(int16_t kind) {
    switch (kind) {
        case FileKind_Audio: return L"8000-NASDevMusicFile";
        case FileKind_Image: return L"ImgMsg";
        case FileKind_Video: return L"8001-NASDevVideoFile";
        default: return L"8003-NASDevCommonFile";
    }
}

bool SameTextIgnoringCase(const std::wstring& a, const char* b) {
    const std::wstring wb = Util::Convert::Utf8ToWS(b);
    // The sizes are compared first because this form of std::equal takes no end for the second
    // range and would read past a shorter one.
    return a.size() == wb.size() && std::equal(a.begin(), a.end(), wb.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

// Takes the first cookie mapped to `taskKey` out of `cookies`; 0 when there is none.
uint64_t TakeCookie(std::map<uint64_t, std::wstring>& cookies, const std::wstring& taskKey) {
    // The map is keyed by cookie, so finding a task means a scan; should several cookies carry the
    // same task key, the smallest is taken and the others stay.
    const auto it = std::find_if(cookies.begin(), cookies.end(), [&](const auto& entry) { return entry.second == taskKey; });
    if (it == cookies.end()) return 0;
    const uint64_t cookie = it->first;
    cookies.erase(it);
    return cookie;
}

template <class Notify>
void FireToSubscribers(const wchar_t* method, const Notify& notify) {
    // The sinks are gathered and held by reference before the first call, so a subscriber that
    // unsubscribes while being notified neither disturbs the loop nor vanishes under it.
    std::vector<CComPtr<INEXTaskNotify>> sinks;
    plugin::CollectEventSubscribers(sinks, nullptr, method);
    for (const CComPtr<INEXTaskNotify>& sink : sinks) notify(sink.get());
}

}  // namespace

// The handlers are bound before each subscription, so no event can meet a sink without them.
// Construction belongs on the main thread, which is checked first.
CNASTaskMgrForDin::CNASTaskMgrForDin(uint64_t din, const CMVStringW& account)
    : m_u64Din(din), m_strAccount(account) {
    plugin::CheckOnMainThread(kTag, "CNASTaskMgrForDin");
    m_transferSink->Bind<0>(&CNASTaskMgrForDin::OnTransferProgress);
    m_transferSink->Bind<1>(&CNASTaskMgrForDin::OnTransferComplete);
    m_transferSink->Bind<2>(&CNASTaskMgrForDin::OnFileInCome);
    plugin::SubscribeHostEvent(IID_OF(NEXFileTransferEvents), GUID_NULL, nullptr, m_transferSink.Sink());

    // The filter names this device and data point 90002. OnDataPoint and OnPushMsg compare both
    // again themselves, so they do not depend on the filter.
    CComPtr<IMVData> filter;
    CComPtr<IMVArray> info;
    CComPtr<IMVData> entry;
    Util::Data::CreateMVData(&filter);
    Util::Data::CreateMVArray(&info);
    Util::Data::CreateMVData(&entry);
    entry->SetUInt64("din", din);
    entry->SetUInt64("propertyid", kStoragePropertyId);
    info->Append(entry);
    filter->SetArray("info", info);
    m_dataPointSink->Bind<0>(&CNASTaskMgrForDin::OnRecvDataPoint);
    m_dataPointSink->Bind<1>(&CNASTaskMgrForDin::OnAckDataPoint);
    m_dataPointSink->Bind<2>(&CNASTaskMgrForDin::OnPushMsg);
    plugin::SubscribeHostEvent(IID_OF(NEXPushEvents), GUID_NULL, filter, m_dataPointSink.Sink());

    m_index.Init(din, account);
    m_pCgi = std::make_unique<plugin::CNEXCgiRequest>();
    // The request object gets a bare pointer to this manager, which is why Shutdown clears the
    // listener before it frees the object.
    m_pCgi->SetListener(this);
}

CNASTaskMgrForDin::~CNASTaskMgrForDin() { Shutdown(); }

// The count is kept in a local because the object, and m_nRef with it, is gone after the delete.
// The destructor runs Shutdown, so the last Release also ends the subscriptions.
ULONG CNASTaskMgrForDin::Release() {
    const ULONG left = --m_nRef;
    if (left == 0) delete this;
    return left;
}

void CNASTaskMgrForDin::Shutdown() {
    // The flag is set first, which makes a second call, such as the destructor's after an explicit
    // Shutdown, do nothing, and keeps ScheduleSave from posting any more work.
    if (std::exchange(m_bShutDown, true)) return;
    // SaveIndex is posted against m_weak, so this comes before the rest is taken apart, for a call
    // that may still be queued.
    m_weak.Invalidate();
    // Unsubscribing comes before releasing the handlers, so no event is delivered to an emptied
    // sink.
    plugin::UnsubscribeHostEvent(IID_OF(NEXFileTransferEvents), m_transferSink.Sink());
    plugin::UnsubscribeHostEvent(IID_OF(NEXPushEvents), m_dataPointSink.Sink());
    m_transferSink->ReleaseHandlers();
    m_dataPointSink->ReleaseHandlers();
    m_index.Close();
    if (m_pCgi) m_pCgi->SetListener(nullptr);
    // From here on m_pCgi is null, which OnPushMsg checks before it does anything.
    m_pCgi.reset();
}

// Returns a borrowed pointer, or null for an unknown key. The map holds the reference, so the
// pointer must not be used once the entry has been erased or replaced, unless the caller holds its
// own reference.
IMVData* CNASTaskMgrForDin::GetTask(const std::wstring& taskKey) const {
    const auto it = m_mapTasks.find(taskKey);
    return it == m_mapTasks.end() ? nullptr : it->second.get();
}

void CNASTaskMgrForDin::SetDirty() {
    m_bDirty = 1;
    ScheduleSave();
}

// Changes the record and schedules a save but tells no subscriber; a caller that wants the change
// announced calls FireStatus as well.
void CNASTaskMgrForDin::SetStatus(IMVData* record, int16_t status) {
    SetTaskShort(record, key::kStatus, status);
    ScheduleSave();
}

void CNASTaskMgrForDin::ScheduleSave() {
    // Many changes in one turn share a single save: adding five files calls this several times,
    // but the first call sets m_bSavePosted and the rest return here.
    if (m_bShutDown || std::exchange(m_bSavePosted, true)) return;
    plugin::PostToMainLoop(m_weak, &CNASTaskMgrForDin::SaveIndex, 0);
}

void CNASTaskMgrForDin::SaveIndex() {
    // Cleared before saving, so a change made while Save runs posts a new save instead of being
    // taken for one already covered.
    m_bSavePosted = false;
    m_index.Save(false);
}

// Files the record under the key it carries itself and, unlike PutTask, schedules no save, since
// this is no new change. A record already under that key is replaced.
void CNASTaskMgrForDin::PutLoadedRecord(IMVData* record) {
    const std::wstring taskKey = GetTaskStr(record, key::kTaskKey);
    m_mapTasks[taskKey] = record;
}

void CNASTaskMgrForDin::ForEachRecord(const std::function<void(IMVData*)>& visit) const {
    // The visitor must not add or remove tasks, because the loop walks m_mapTasks itself.
    for (const auto& [taskKey, record] : m_mapTasks) visit(record.get());
}

// --- The task model -------------------------------------------------------------------------

HRESULT CNASTaskMgrForDin::AddUploadTasks(const CMVStringW& remoteFolder, const std::vector<CMVStringW>& localPaths,
                                          NASTaskMap* out) {
    CComPtr<INEXEngine> engine;
    // Without an engine nothing is added and `out` stays as it was, yet the result is S_OK, so a
    // caller cannot tell from the result alone.
    if (!GetEngine(engine)) return S_OK;
    for (const CMVStringW& path : localPaths) {
        const uint32_t time = static_cast<uint32_t>(plugin::GetServerTime());
        const std::wstring name = Util::FS::GetFileName(path.str());
        ::FS::FileStatus status;
        ::FS::GetFileStatus(Util::FS::CombinePath(L"OSRoot:", path.str()), status);
        // The callback says which keys are taken. Without it, two files of one name added in the
        // same second could ask for one key, and the second record would replace the first.
        const std::wstring taskKey =
            MakeFreeTaskKey(time, name, [this](const std::wstring& k) { return m_mapTasks.count(k) != 0; });
        CComPtr<IMVData> record;
        Util::Data::CreateMVData(&record);
        record->SetStr(key::kFileName, name.c_str());
        record->SetStr(key::kLocalPath, path.c_str());
        record->SetStr(key::kRemotePath, remoteFolder.c_str());
        SetTaskShort(record, key::kTaskType, TaskType_Upload);
        record->SetUInt64(key::kFileSize, status.u64Size);
        SetTaskShort(record, key::kStatus, TaskStatus_UploadPC2Ser);
        record->SetStr(key::kTaskKey, taskKey.c_str());
        record->SetDWord(key::kBuildTime, time);
        record->SetUInt64(key::kProgress, 0);
        record->SetUInt64(key::kMaxProgress, 0);
        record->SetDouble(key::kSpeed, 0.0);
        SetTaskShort(record, key::kFileType, FileKindOfName(name));
        // The record is in the map before the transfer starts, because later transfer events lead
        // from cookie to task key to this map.
        m_mapTasks[taskKey] = record;
        m_mapSpeed[taskKey].Reset(TransferSpeedMeter::kMinIntervalMs);
        StartUpload(record);
        if (out) (*out)[taskKey] = record;
    }
    SetDirty();
    return S_OK;
}

HRESULT CNASTaskMgrForDin::AddDownloadTasks(const CMVStringW& localFolder, const std::vector<NASRemoteFile>& files,
                                            NASTaskMap* out) {
    CComPtr<INEXEngine> engine;
    if (!GetEngine(engine)) return S_OK;
    // Borrowed pointers; m_mapTasks holds the records until the request below has been sent.
    std::vector<IMVData*> requests;
    for (const NASRemoteFile& file : files) {
        const uint32_t time = static_cast<uint32_t>(plugin::GetServerTime());
        const std::wstring name = Util::FS::GetFileName(file.strRemotePath.str());
        // The name is joined to the chosen folder: only a plain one keeps the file inside it.
        if (!IsPlainFileName(name)) {
            NEX_LOG(2, kTagW, L"AddDownloadTasks: refused remote path %ls, its name is no plain file name",
                    file.strRemotePath.c_str());
            // A refused file is skipped and the others still go ahead, so `out` can hold fewer
            // entries than `files`.
            continue;
        }
        const std::wstring taskKey =
            MakeFreeTaskKey(time, name, [this](const std::wstring& k) { return m_mapTasks.count(k) != 0; });
        CComPtr<IMVData> record;
        Util::Data::CreateMVData(&record);
        record->SetStr(key::kFileName, name.c_str());
        // For a download the local path is the target folder and the remote path names the file;
        // for an upload it is the other way round. PlaceDownloadedFile relies on this when it
        // joins folder and name.
        record->SetStr(key::kLocalPath, localFolder.c_str());
        record->SetStr(key::kRemotePath, file.strRemotePath.c_str());
        SetTaskShort(record, key::kTaskType, TaskType_Download);
        record->SetUInt64(key::kFileSize, file.u64FileSize);
        SetTaskShort(record, key::kStatus, TaskStatus_DownDev2Ser);
        record->SetStr(key::kTaskKey, taskKey.c_str());
        record->SetDWord(key::kBuildTime, time);
        record->SetUInt64(key::kProgress, 0);
        record->SetUInt64(key::kMaxProgress, 0);
        SetTaskShort(record, key::kFileType, static_cast<int16_t>(file.dwFileType));
        record->SetDouble(key::kSpeed, 0.0);
        m_mapSpeed[taskKey].Reset(TransferSpeedMeter::kMinIntervalMs);
        if (out) (*out)[taskKey] = record;
        m_mapTasks[taskKey] = record;
        requests.push_back(record);
    }
    // All accepted files go out in one request; when each file was refused the list is empty and
    // nothing is sent.
    SendStartDownload(requests);
    SetDirty();
    return S_OK;
}

// The record is filed under the key given, which is not compared with the one inside the record,
// and replaces an earlier record of that key.
HRESULT CNASTaskMgrForDin::PutTask(const CMVStringW& taskKey, IMVData* record) {
    if (!record) return E_FAIL;
    m_mapTasks[taskKey.str()] = record;
    SetDirty();
    return S_OK;
}

HRESULT CNASTaskMgrForDin::RemoveTask(const CMVStringW& taskKey) {
    if (!GetTask(taskKey.str())) return S_OK;
    // Cancelling comes before erasing because CancelKeys looks the record up to see which side has
    // to stop. For a finished task it stops nothing, and the record is simply removed.
    CancelKeys({taskKey.str()});
    m_mapTasks.erase(taskKey.str());
    SetDirty();
    return S_OK;
}

HRESULT CNASTaskMgrForDin::CancelTask(const CMVStringW& taskKey) {
    CancelKeys({taskKey.str()});
    return S_OK;
}

void CNASTaskMgrForDin::CancelKeys(const std::vector<std::wstring>& keys) {
    // Keys whose work lies with the device are collected and sent in one task-control request
    // after the loop.
    std::vector<std::wstring> deviceCancels;
    for (const std::wstring& taskKey : keys) {
        IMVData* record = GetTask(taskKey);
        if (!record) continue;
        const int16_t type = GetTaskShort(record, key::kTaskType);
        const int16_t status = GetTaskShort(record, key::kStatus);
        // A finished task keeps its status; there is nothing left to stop.
        if (status == TaskStatus_Success) {
            SetDirty();
            continue;
        }
        // Type and status together tell who is working on the task. Between the server and this
        // computer the engine holds the transfer and is told by cookie; between the device and the
        // server only the device can stop, so its key joins deviceCancels.
        if (type == TaskType_Download && status == TaskStatus_DownSer2PC) {
            const uint64_t cookie = TakeCookie(m_mapDownloadCookies, taskKey);
            CComPtr<INEXEngineFileTransfer> transfer;
            if (GetEngineInterface(transfer)) {
                SetStatus(record, TaskStatus_Cancel);
                transfer->CancelFileTransfer(cookie);
                FireStatus(taskKey, TaskStatus_Cancel);
            }
        } else if (type == TaskType_Download && status == TaskStatus_DownDev2Ser) {
            SetStatus(record, TaskStatus_Cancel);
            FireStatus(taskKey, TaskStatus_Cancel);
            deviceCancels.push_back(taskKey);
        } else if (type == TaskType_Upload && status == TaskStatus_UploadPC2Ser) {
            CComPtr<INEXEngineFileTransfer> transfer;
            if (GetEngineInterface(transfer)) {
                const uint64_t cookie = TakeCookie(m_mapUploadCookies, taskKey);
                // By now the cookie is out of the map and the status is set before the engine is
                // called, so a completion that the cancel brings about for this cookie finds no
                // task to mark as failed.
                SetStatus(record, TaskStatus_Cancel);
                transfer->CancelFileTransfer(cookie);
                FireStatus(taskKey, TaskStatus_Cancel);
            }
        } else if (type == TaskType_Upload && status == TaskStatus_UploadSer2Dev) {
            SetStatus(record, TaskStatus_Cancel);
            FireStatus(taskKey, TaskStatus_Cancel);
            deviceCancels.push_back(taskKey);
        }
        // A failed or already cancelled task matched no branch above: its status stays and no
        // event is fired, but it still passes through here.
        DropSpeed(taskKey);
        SetDirty();
    }
    SendTaskControl(deviceCancels);
}

HRESULT CNASTaskMgrForDin::RetryTask(const CMVStringW& taskKey) {
    IMVData* record = GetTask(taskKey.str());
    if (!record) return S_OK;
    if (GetTaskShort(record, key::kTaskType) == TaskType_Upload) {
        StartUpload(record);
    } else {
        // Set here because SendStartDownload leaves a finished record's status alone; this is what
        // takes a finished download back to the start.
        SetStatus(record, TaskStatus_DownDev2Ser);
        SendStartDownload({record});
    }
    SetDirty();
    return S_OK;
}

// Restarts known keys and skips unknown ones. Uploads start one by one, while the downloads share
// one request at the end.
void CNASTaskMgrForDin::RestartKeys(const std::vector<std::wstring>& keys) {
    std::vector<IMVData*> downloads;
    for (const std::wstring& taskKey : keys) {
        IMVData* record = GetTask(taskKey);
        if (!record) continue;
        if (GetTaskShort(record, key::kTaskType) == TaskType_Upload) {
            // Set before StartUpload, which does not touch the status of a finished record;
            // without this line a finished upload would be sent again while still marked as
            // finished.
            SetStatus(record, TaskStatus_UploadPC2Ser);
            StartUpload(record);
        } else {
            SetStatus(record, TaskStatus_DownDev2Ser);
            downloads.push_back(record);
        }
        SetDirty();
    }
    SendStartDownload(downloads);
}

HRESULT CNASTaskMgrForDin::OperateTasks(int32_t action, const std::vector<CMVStringW>& keys) {
    if (keys.empty()) return S_OK;
    std::vector<std::wstring> texts;
    for (const CMVStringW& k : keys) texts.push_back(k.str());
    // 1 removes, 2 cancels and 3 restarts; another value does nothing and still gives S_OK.
    switch (action) {
        case 1:
            // Each removal sends its own control request: removing three tasks the device is
            // working on sends three, while cancelling them sends one with three keys.
            for (const CMVStringW& k : keys) RemoveTask(k);
            break;
        case 2: CancelKeys(texts); break;
        case 3: RestartKeys(texts); break;
        default: break;
    }
    return S_OK;
}

HRESULT CNASTaskMgrForDin::QueryTaskList(int32_t queryType, NASTaskMap* out, uint32_t* failed, uint32_t* success,
                                         uint32_t* cancelled) {
    struct Query {
        bool all, downloads, uploads, unfinishedOnly, finishedOnly, countSuccess, countOthers;
    };
    Query q{};
    // 0 and 6 ask for everything, 1 and 2 for unfinished downloads and uploads, 3 and 4 for
    // downloads and uploads in any state, 5 for finished tasks of both kinds. Unfinished means any
    // status but success, so failed and cancelled tasks count as unfinished. The values follow the
    // order of Query's members.
    switch (queryType) {
        case 0:
        case 6: q = {true, true, true, false, false, true, true}; break;
        case 1: q = {false, true, false, true, false, false, true}; break;
        case 2: q = {false, false, true, true, false, false, true}; break;
        case 3: q = {false, true, false, false, false, true, true}; break;
        case 4: q = {false, false, true, false, false, true, true}; break;
        case 5: q = {true, true, true, false, true, true, false}; break;
        default: return S_OK;
    }
    for (const auto& [taskKey, record] : m_mapTasks) {
        const int16_t type = GetTaskShort(record, key::kTaskType);
        const int16_t status = GetTaskShort(record, key::kStatus);
        const bool kindMatches = q.all || (q.downloads && type == TaskType_Download) ||
                                 (q.uploads && type == TaskType_Upload);
        if (!kindMatches) continue;
        if (q.unfinishedOnly && status == TaskStatus_Success) continue;
        if (q.finishedOnly && status != TaskStatus_Success) continue;
        if (out) (*out)[taskKey] = record;
        // The counters are added to and never reset, so the caller has to start them at a known
        // value. With one cancelled and one finished download, query 1 lists the cancelled one,
        // raises `cancelled` by 1 and leaves `success` alone.
        if (q.countSuccess && status == TaskStatus_Success && success) ++*success;
        if (q.countOthers && status == TaskStatus_Failed && failed) ++*failed;
        if (q.countOthers && status == TaskStatus_Cancel && cancelled) ++*cancelled;
    }
    return S_OK;
}

HRESULT CNASTaskMgrForDin::GetTaskStatus(const CMVStringW& taskKey, int16_t* status) {
    IMVData* record = taskKey.IsEmpty() ? nullptr : GetTask(taskKey.str());
    if (!record) return E_FAIL;
    // `status` may be null, in which case the call just tells whether the task exists.
    if (status) *status = GetTaskShort(record, key::kStatus);
    return S_OK;
}

HRESULT CNASTaskMgrForDin::SetTaskStatus(const CMVStringW& taskKey, int16_t status) {
    IMVData* record = GetTask(taskKey.str());
    // Success is final here: a finished task keeps its status, and the caller gets S_OK as for an
    // unknown key. A change that does go through is saved but not announced to subscribers.
    if (!record || GetTaskShort(record, key::kStatus) == TaskStatus_Success) return S_OK;
    SetStatus(record, status);
    return S_OK;
}

// --- The device protocol ----------------------------------------------------------------------

void CNASTaskMgrForDin::SendDataPoint(const std::string& json) {
    CComPtr<INEXEngineDataPoint> dataPoint;
    // Without the engine's data point interface the message is dropped with no sign to the caller,
    // and a status the caller has already set stays.
    if (!GetEngineInterface(dataPoint)) return;
    CComPtr<IMVData> point;
    CComPtr<IMVArray> points;
    Util::Data::CreateMVData(&point);
    Util::Data::CreateMVArray(&points);
    point->SetDWord("dwPropertyId", kStoragePropertyId);
    point->SetBuf("bufValueData", reinterpret_cast<const uint8_t*>(json.data()), static_cast<uint32_t>(json.size()));
    // 6 is the length of "string" without its terminating zero.
    point->SetBuf("bufValueType", reinterpret_cast<const uint8_t*>("string"), 6);
    points->Append(point);
    dataPoint->SendDataPoint(m_u64Din, 0, points, NextSequence());
}

void CNASTaskMgrForDin::SendStartDownload(const std::vector<IMVData*>& records) {
    if (records.empty()) return;
    std::vector<DownloadRequestFile> files;
    for (IMVData* record : records) {
        // The task key goes along with the path because the device's answers and reports name
        // tasks by that key alone.
        files.push_back({GetTaskStr(record, key::kRemotePath), GetTaskShort(record, key::kFileType),
                         GetTaskStr(record, key::kTaskKey)});
        if (GetTaskShort(record, key::kStatus) != TaskStatus_Success) SetStatus(record, TaskStatus_DownDev2Ser);
    }
    SendDataPoint(BuildStartDownload(files));
}

void CNASTaskMgrForDin::SendTaskControl(const std::vector<std::wstring>& keys) {
    // CancelKeys calls this even when no key concerns the device, so an empty list must not become
    // a message.
    if (!keys.empty()) SendDataPoint(BuildTaskControl(keys));
}

HRESULT CNASTaskMgrForDin::OnRecvDataPoint(IMVData* inst, BSTR, IMVData* point) {
    uint64_t target = 0;
    // Without `inst` or its id the target stays 0, and OnDataPoint drops the point unless that
    // equals this device's id.
    if (inst) inst->GetUInt64("u64TargetId", &target);
    return OnDataPoint(target, point);
}

// An acknowledgement may carry a data point too, and it takes the same way as one the device sends
// by itself.
HRESULT CNASTaskMgrForDin::OnAckDataPoint(uint64_t din, uint32_t, uint32_t, IMVData* point) {
    return OnDataPoint(din, point);
}

HRESULT CNASTaskMgrForDin::OnDataPoint(uint64_t din, IMVData* point) {
    uint32_t property = 0;
    // Points of another device or another property are none of this manager's business and give
    // S_OK; only a matching point without a value is reported as an error.
    if (din != m_u64Din || !point || FAILED(point->GetDWord("dwPropertyId", &property)) ||
        property != kStoragePropertyId) {
        return S_OK;
    }
    CComPtr<IMVBuffer> value;
    if (FAILED(point->GetBuf("bufValueData", &value)) || !value) return E_INVALIDARG;
    const auto* bytes = reinterpret_cast<const char*>(value->GetData());
    // A std::string must not be built from a null pointer, so missing bytes become an empty text,
    // which the parser then rejects.
    ProcessDeviceMessage(bytes ? std::string(bytes, value->GetSize()) : std::string());
    return S_OK;
}

// A push only announces that values are waiting; they are fetched through the CGI and arrive in
// OnCgiResult.
HRESULT CNASTaskMgrForDin::OnPushMsg(uint64_t din, IMVArray* notifies) {
    if (din != m_u64Din || !notifies || !m_pCgi) return S_OK;
    for (uint32_t i = 0; i < notifies->GetCount(); ++i) {
        CComPtr<IMVData> item;
        if (FAILED(notifies->GetItem(i, &item)) || !item) continue;
        // The push carries the property id as text, so the number is compared in its text form.
        if (Util::Data::GetMVDataStr(item, "uint32_propertyid").str() != std::to_wstring(kStoragePropertyId)) continue;
        // Each request also covers what earlier ones have not yet brought. From 0, the first push
        // asks for 1 and the count becomes 1; a second push before any reply asks for 2 and the
        // count becomes 3. Replies with 1 and then 2 values bring it back to 0.
        const uint32_t num = m_dwRequestedValues + 1;
        uint64_t tinyId = 0;
        CComPtr<INEXEngine> engine;
        if (GetEngine(engine)) engine->GetTinyId(&tinyId);
        CFmtString fmt;
        fmt.PropertyStr(L"DIN", std::to_wstring(m_u64Din).c_str());
        fmt.PropertyStr(L"OPENID", std::to_wstring(tinyId).c_str());
        fmt.PropertyStr(L"UIN", std::to_wstring(Util::Contact::GetSelfUin()).c_str());
        fmt.PropertyStr(L"APPID", kAppId);
        // The JSON text becomes part of a URL, so its quotes and braces have to be encoded.
        fmt.PropertyStr(L"DATA", Util::Encode::EncodeUrl(Util::Convert::Utf8ToWS(BuildGetDataPointData(num)), true, true).c_str());
        const std::wstring url = fmt.DoFormat(LoadHostString(L"IDS_CGI_GET_DATAPOINT").str().c_str()).str();
        CComPtr<IMVData> request;
        Util::Data::CreateMVData(&request);
        const uint32_t requestId = NextRequestId();
        request->SetDWord("ReqID", requestId);
        // OnCgiResult gets this object back with the reply and recognises the request by this
        // text.
        request->SetStr("ReqType", L"ReqType_GetDP");
        // The session key travels in a cookie, never in the URL, so no log line of a URL shows it.
        m_pCgi->SendRequest(url, plugin::CNEXCgiRequest::kMethodGet, requestId, request, std::string(),
                            L"skey=" + GetUserSessionKey());
        m_dwRequestedValues += num;
        // One request answers the whole push, even when several of its entries name the property.
        break;
    }
    return S_OK;
}

void CNASTaskMgrForDin::OnCgiResult(uint32_t, BOOL success, const std::wstring& reply, IMVData* request) {
    if (!request || !SameTextIgnoringCase(Util::Data::GetMVDataStr(request, "ReqType").str(), kReqTypeGetDP)) return;
    // A failed request leaves m_dwRequestedValues as it is, so the next push asks for these values
    // again along with its own.
    if (!success) {
        NEX_LOG(2, kTagW, L"%ls", L"OnDownloadCompleted:  Fail");
        return;
    }
    const auto lists = ParseGetDataPointReply(Util::Convert::Utf8FromWS(reply));
    if (!lists) return;
    for (const std::vector<std::string>& values : *lists) {
        // The count is unsigned and a reply may hold more values than were counted: with 1
        // outstanding and 3 received, the minimum makes it 0 instead of wrapping round.
        m_dwRequestedValues -= std::min<uint32_t>(m_dwRequestedValues, static_cast<uint32_t>(values.size()));
        for (const std::string& value : values) ProcessDeviceMessage(value);
    }
}

void CNASTaskMgrForDin::ProcessDeviceMessage(const std::string& json) {
    const std::optional<DeviceMessage> message = ParseDeviceMessage(json);
    if (!message) return;
    // The list of failed tasks is applied only for a start-download answer with this result; a
    // message of that kind has no reports, so the loop at the end does nothing for it.
    if (message->nSubId == kSubIdStartDownload && message->nRet == kRetFailedTasks) {
        for (const std::wstring& taskKey : message->vecFailedTasks) {
            IMVData* record = GetTask(taskKey);
            if (!record) continue;
            const int16_t status = GetTaskShort(record, key::kStatus);
            // The answer can arrive after the user has cancelled or the task has finished; neither
            // state may turn into a failure.
            if (status == TaskStatus_Cancel || status == TaskStatus_Success) continue;
            SetStatus(record, TaskStatus_Failed);
            FireStatus(taskKey, TaskStatus_Failed);
        }
    }
    for (const DeviceTaskReport& report : message->vecReports) ProcessReport(report);
}

// Applies one report by its status: 1 is progress, 2 is the end, with `ret` 0 for success. Another
// value, including the 0 of a missing field, changes nothing, and so does a key without a record.
void CNASTaskMgrForDin::ProcessReport(const DeviceTaskReport& report) {
    IMVData* record = GetTask(report.strTaskKey);
    if (!record) return;
    const std::wstring& taskKey = report.strTaskKey;
    const int16_t type = GetTaskShort(record, key::kTaskType);
    const int16_t status = GetTaskShort(record, key::kStatus);
    if (report.nStatus == 1) {
        // Progress has to grow. With 500 stored, a report of 500 or 400 is a repeat or came late
        // and is dropped. This is why the stored value goes back to 0 when a new stage begins.
        if (report.u64Progress <= GetTaskU64(record, key::kProgress)) return;
        record->SetUInt64(key::kProgress, report.u64Progress);
        record->SetUInt64(key::kMaxProgress, report.u64Max);
        const auto [eventType, speed] = UpdateSpeed(taskKey, report.u64Progress);
        // Type 3 comes with a measured speed. Type 1 carries 0.0 as a filler, which must not
        // overwrite the last speed on the record.
        if (eventType == 3) record->SetDouble(key::kSpeed, speed);
        FireProgress(taskKey, eventType, report.u64Progress, report.u64Max, speed);
    } else if (report.nStatus == 2 && report.nRet == 0) {
        if (type == TaskType_Upload) {
            SetStatus(record, TaskStatus_Success);
            PostTaskDoneMessage(record);
            FireStatus(taskKey, TaskStatus_Success);
        } else if (type == TaskType_Download && status == TaskStatus_DownDev2Ser) {
            SetStatus(record, TaskStatus_DownSer2PC);
            const auto [eventType, speed] = UpdateSpeed(taskKey, report.u64Progress);
            if (eventType == 3) record->SetDouble(key::kSpeed, speed);
            FireProgress(taskKey, eventType, report.u64Progress, report.u64Max, speed);
            // The last progress of the device's stage has been fired above; the transfer to this
            // computer counts from 0 again.
            record->SetUInt64(key::kProgress, 0);
            record->SetUInt64(key::kMaxProgress, 0);
            FireStatus(taskKey, TaskStatus_DownSer2PC);
        }
    } else if (report.nStatus == 2) {
        if (status == TaskStatus_Cancel || status == TaskStatus_Success) return;
        SetStatus(record, TaskStatus_Failed);
        if (type == TaskType_Download) {
            // Without this reset, the growth test above would drop the first reports of a retried
            // download until they passed the old value.
            record->SetUInt64(key::kProgress, 0);
            record->SetUInt64(key::kMaxProgress, 0);
        }
        FireStatus(taskKey, TaskStatus_Failed);
    }
}

// --- Uploads, transfers and notifications -----------------------------------------------------

void CNASTaskMgrForDin::StartUpload(IMVData* record) {
    const std::wstring taskKey = GetTaskStr(record, key::kTaskKey);
    const std::wstring remote = GetTaskStr(record, key::kRemotePath);
    const std::wstring local = GetTaskStr(record, key::kLocalPath);
    const int16_t kind = GetTaskShort(record, key::kFileType);
    CComPtr<INEXEngineFileTransfer> transfer;
    // Without the engine nothing is sent and the record stays as it is.
    if (!GetEngineInterface(transfer)) return;
    // The task key and the destination travel with the file as extra data, and the device's
    // reports on the upload refer to the task by such a key.
    const std::string extra = BuildUploadExtra(taskKey, remote);
    plugin::MVBufferPtr buffer;
    buffer.SetData(reinterpret_cast<const uint8_t*>(extra.data()), static_cast<uint32_t>(extra.size()));
    uint64_t cookie = 0;
    transfer->SendFileTo(m_u64Din, local.c_str(), BusinessNameOfKind(kind), buffer.Get(), &cookie);
    record->SetUInt64(key::kCookie, cookie);
    if (GetTaskShort(record, key::kStatus) != TaskStatus_Success) SetStatus(record, TaskStatus_UploadPC2Ser);
    // Transfer events carry nothing but the cookie, so this entry is what leads them back to the
    // task. The cookie is known only once SendFileTo has returned.
    m_mapUploadCookies[cookie] = taskKey;
}

HRESULT CNASTaskMgrForDin::OnTransferProgress(uint64_t cookie, uint64_t progress, uint64_t max) {
    auto it = m_mapUploadCookies.find(cookie);
    if (it == m_mapUploadCookies.end()) it = m_mapDownloadCookies.find(cookie);
    if (it == m_mapDownloadCookies.end()) return S_OK;
    // A copy, because a subscriber told below may cancel the task, which takes the entry with this
    // text out of the cookie map.
    const std::wstring taskKey = it->second;
    IMVData* record = GetTask(taskKey);
    if (record) {
        record->SetUInt64(key::kProgress, progress);
        record->SetUInt64(key::kMaxProgress, max);
    }
    // The record may have been removed while the transfer went on; the progress event is fired all
    // the same, and only the writes to the record are left out.
    const auto [type, speed] = UpdateSpeed(taskKey, progress);
    if (type == 3 && record) record->SetDouble(key::kSpeed, speed);
    FireProgress(taskKey, type, progress, max, speed);
    return S_OK;
}

HRESULT CNASTaskMgrForDin::OnTransferComplete(uint64_t cookie, int32_t error, IMVData* info) {
    if (const auto up = m_mapUploadCookies.find(cookie); up != m_mapUploadCookies.end()) {
        const std::wstring taskKey = up->second;
        if (IMVData* record = GetTask(taskKey)) {
            const int16_t status = GetTaskShort(record, key::kStatus);
            // The file has reached the server but not yet the device, so the task is not finished;
            // the device's report ends it in ProcessReport. A task cancelled meanwhile fails the
            // status test and stays cancelled.
            if (error == 0 && status == TaskStatus_UploadPC2Ser) {
                SetStatus(record, TaskStatus_UploadSer2Dev);
                // The device reports its own stage from the start again, and ProcessReport would
                // drop those reports if the value of the first stage stayed.
                record->SetUInt64(key::kProgress, 0);
                record->SetUInt64(key::kMaxProgress, 0);
                FireComplete(taskKey, 0);
                FireStatus(taskKey, TaskStatus_UploadSer2Dev);
            } else if (error != 0) {
                NEX_LOG(2, kTagW, L"OnTransferComplete: upload Fail ErrCode=%d, taskkey=%ls", error, taskKey.c_str());
                if (status != TaskStatus_Cancel && status != TaskStatus_Success) {
                    SetStatus(record, TaskStatus_Failed);
                    FireStatus(taskKey, TaskStatus_Failed);
                }
            }
            DropSpeed(taskKey);
        }
        // Erased by cookie and not through `up`, because a subscriber notified above may have
        // cancelled the task and so removed the entry, leaving the iterator invalid.
        m_mapUploadCookies.erase(cookie);
        return S_OK;
    }
    const auto down = m_mapDownloadCookies.find(cookie);
    if (down == m_mapDownloadCookies.end()) return S_OK;
    CComPtr<INEXEngine> engine;
    if (!GetEngine(engine)) return E_INVALIDARG;
    if (!info) return S_OK;
    const std::wstring taskKey = down->second;
    const std::wstring received = Util::Data::GetMVDataStr(info, "strFilePath").str();
    uint64_t size = 0;
    info->GetUInt64("u64FileSize", &size);
    if (IMVData* record = GetTask(taskKey)) {
        // Announces the end of the transfer itself, before the file is moved; whether the task
        // succeeded is told by the status event that follows.
        FireComplete(taskKey, error);
        // The order of the test matters: the file is moved only when the transfer brought no
        // error.
        if (error == 0 && PlaceDownloadedFile(record, received)) {
            // The size the transfer reports replaces the one given when the task was added.
            record->SetUInt64(key::kFileSize, size);
            SetStatus(record, TaskStatus_Success);
            FireStatus(taskKey, TaskStatus_Success);
            PostTaskDoneMessage(record);
        } else if (error == 0) {
            // Not finished while the file is not where the user asked for it.
            SetStatus(record, TaskStatus_Failed);
            FireStatus(taskKey, TaskStatus_Failed);
        } else {
            NEX_LOG(2, kTagW, L"OnTransferComplete: download Fail ErrCode=%d, taskkey=%ls", error, taskKey.c_str());
            const int16_t status = GetTaskShort(record, key::kStatus);
            // A cancelled transfer can end with an error as well; the cancelled state is kept.
            if (status != TaskStatus_Cancel && status != TaskStatus_Success) {
                SetStatus(record, TaskStatus_Failed);
                FireStatus(taskKey, TaskStatus_Failed);
            }
        }
        DropSpeed(taskKey);
    }
    m_mapDownloadCookies.erase(cookie);
    return S_OK;
}

// Moves a received file into the record's folder under the record's file name and returns whether
// it got there. On failure the file is left where it was received, and the caller marks the task
// as failed.
bool CNASTaskMgrForDin::PlaceDownloadedFile(IMVData* record, const std::wstring& received) {
    const std::wstring name = GetTaskStr(record, key::kFileName);
    const std::wstring target = Util::FS::CombinePath(GetTaskStr(record, key::kLocalPath), name);
    // A put record may carry any name; only a plain one keeps the file in its folder.
    bool moved = false;
    if (IsPlainFileName(name) && ::FS::IsFileExist(received)) {
        const std::wstring folder = Util::FS::GetParentPath(target);
        const std::wstring bare = Util::FS::GetFileNameWithoutSuffix(target);
        const std::wstring suffix = Util::FS::GetFileSuffix(target);
        std::wstring candidate = target;
        // An existing file is not overwritten; a number is added instead. If report.txt and report
        // (1).txt exist, the first pass tries report (1).txt, the second report (2).txt, and the
        // loop ends there. A name without a suffix gets the number at its end and no dot.
        for (int n = 1; ::FS::IsFileExist(candidate) && n < 100000; ++n) {
            // The longest number is 99999, which makes eight characters with the space and
            // brackets, well within 32.
            wchar_t numbered[32] = {};
            std::swprintf(numbered, sizeof numbered / sizeof numbered[0], L" (%d)", n);
            candidate = Util::FS::CombinePath(folder, bare + numbered + (suffix.empty() ? L"" : L"." + suffix));
        }
        moved = ::FS::MoveFileW(received, candidate);
    }
    if (!moved) {
        NEX_LOG(2, kTagW, L"OnTransferComplete: cannot move the received file %ls to %ls, it stays where it is",
                received.c_str(), target.c_str());
    }
    return moved;
}

HRESULT CNASTaskMgrForDin::OnFileInCome(uint64_t cookie, IMVData* inst) {
    uint64_t target = 0;
    // Transfer events are subscribed without a filter, so files from other senders arrive here too
    // and are ignored.
    if (!inst || FAILED(inst->GetUInt64("u64TargetId", &target)) || target != m_u64Din) return S_OK;
    CComPtr<INEXEngineFileTransfer> transfer;
    if (!GetEngineInterface(transfer)) return S_OK;
    CComPtr<IMVData> info;
    if (FAILED(transfer->QuerySessionInfo(cookie, &info)) || !info) return S_OK;
    CComPtr<IMVBuffer> withFile;
    // A file without extra data names no task, so it is not tracked.
    if (FAILED(info->GetBuf("bufWithFile", &withFile)) || !withFile || withFile->GetSize() == 0) return S_OK;
    const auto keys = ParseIncomingFileKeys(
        std::string_view(reinterpret_cast<const char*>(withFile->GetData()), withFile->GetSize()));
    if (!keys) return S_OK;
    for (const std::wstring& taskKey : *keys) {
        IMVData* record = GetTask(taskKey);
        if (!record) continue;
        // From here on, progress and completion events with this cookie find the task. The map
        // keeps one key per cookie, so if the extra data names several known tasks, the last one
        // stays.
        m_mapDownloadCookies[cookie] = taskKey;
        record->SetUInt64(key::kCookie, cookie);
        // The device's report may have moved the task on already; then the cookie is bound but the
        // status is neither set nor announced a second time.
        if (GetTaskShort(record, key::kStatus) == TaskStatus_DownDev2Ser) {
            SetStatus(record, TaskStatus_DownSer2PC);
            FireStatus(taskKey, TaskStatus_DownSer2PC);
        }
    }
    return S_OK;
}

// Adds a text line to the device's messages, built from a host string with the file and device
// names filled in. Both callers run it after setting the task to success.
void CNASTaskMgrForDin::PostTaskDoneMessage(IMVData* record) {
    const std::wstring device = plugin::GetDeviceDisplayName(m_u64Din);
    const int16_t type = GetTaskShort(record, key::kTaskType);
    std::wstring text;
    if (type == TaskType_Download || type == TaskType_Upload) {
        CFmtString fmt;
        fmt.PropertyStr(L"FILENAME", GetTaskStr(record, key::kFileName).c_str());
        fmt.PropertyStr(L"DEVICENAME", device.c_str());
        text = fmt.DoFormat(
                      LoadHostString(type == TaskType_Download ? L"IDS_NEX_NASTASKMSGDOWNLOAD" : L"IDS_NEX_NASTASKMSGUPLOAD")
                          .str()
                          .c_str())
                   .str();
    }
    CComPtr<INEXDeviceMsgService> messages;
    // Without the message service the line is left out; the task's status does not depend on it.
    if (plugin::GetDeviceMsgService(messages) && messages) messages->AddTextMsg(m_u64Din, text.c_str());
}

// Returns the event type and speed for a new progress value: 3 with a speed when the meter yields
// one, otherwise 1 with 0.0.
std::pair<int32_t, double> CNASTaskMgrForDin::UpdateSpeed(const std::wstring& taskKey, uint64_t value) {
    auto it = m_mapSpeed.find(taskKey);
    if (it == m_mapSpeed.end()) {
        // A task without a meter gets one on its first progress value. That value only creates the
        // meter, so it yields no speed.
        m_mapSpeed[taskKey].Reset(TransferSpeedMeter::kMinIntervalMs);
        return {1, 0.0};
    }
    const std::optional<double> speed = it->second.Update(value);
    return speed ? std::pair<int32_t, double>{3, *speed} : std::pair<int32_t, double>{1, 0.0};
}

void CNASTaskMgrForDin::FireProgress(const std::wstring& taskKey, int32_t type, uint64_t progress, uint64_t max,
                                     double speed) {
    // The interface takes the key by address; this local lives until each subscriber has been
    // called.
    const CMVStringW k(taskKey);
    FireToSubscribers(L"OnTaskTransferProgress", [&](INEXTaskNotify* sink) {
        sink->OnTaskTransferProgress(m_u64Din, &m_strAccount, &k, type, progress, max, speed);
    });
}

void CNASTaskMgrForDin::FireComplete(const std::wstring& taskKey, int32_t error) {
    const CMVStringW k(taskKey);
    FireToSubscribers(L"OnTaskTransferComplete",
                      [&](INEXTaskNotify* sink) { sink->OnTaskTransferComplete(m_u64Din, &m_strAccount, &k, error); });
}

void CNASTaskMgrForDin::FireStatus(const std::wstring& taskKey, int16_t status) {
    const CMVStringW k(taskKey);
    // Subscribers are looked up by this text, so it keeps the interface's spelling with its small
    // c; a corrected spelling would ask for another method.
    FireToSubscribers(L"OnTaskStatuschange",
                      [&](INEXTaskNotify* sink) { sink->OnTaskStatuschange(m_u64Din, &m_strAccount, &k, status); });
}

}  // namespace webbridge
