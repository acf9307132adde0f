/*
 * Tracks print tasks in three maps. m_mapSending holds a task from its upload until OnSendResult
 * reports success, m_mapPrinting then holds it under its job id, and m_mapRecords keeps the stored
 * form under the first upload's cookie throughout. Upload events find their task by its current
 * cookie, printer notices by job id, and one shared timer closes jobs that got no result. Status
 * changes go to the conversation message and to the record, and changing a record schedules a save
 * of the index.
 */
#include "webbridge/printer_task_mgr_for_din.h"

#include <algorithm>
#include <string>

#include "devicewnd/device_msg_service.h"
#include "platform/host/mv_timer.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/member_task.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"
#include "webbridge/printer_task_record.h"

namespace webbridge {
namespace {

using devicewnd::PrintTask;

constexpr const char* kTag = "CPrinterTaskMgrForDin";
constexpr const wchar_t* kTagW = L"CPrinterTaskMgrForDin";
constexpr uint32_t kTimerId = 0;
// Times are whole seconds and the test is "more than", so a job aged 59 s stays open and one aged
// 60 s, the timer's length, is closed.
constexpr uint32_t kUnknownAfterSeconds = 59;

// A failed upload counts as sending, so LoadTasks puts it back into m_mapSending, where ResendTask
// looks for it.
bool IsSendingStatus(int32_t status) {
    return status == PrintStatus_Sending || status == PrintStatus_Progress || status == PrintStatus_Sent ||
           status == PrintStatus_SendFailed;
}

bool IsFinalStatus(int32_t status) {
    return status == PrintStatus_Printed || status == PrintStatus_PrintFailed || status == PrintStatus_Unknown;
}

// The random part fills the upper 32 bits and the time the lower: time 5 and rand 2 give
// 0x200000005.
uint64_t MessageId(uint32_t time, uint32_t rand) { return (static_cast<uint64_t>(rand) << 32) | time; }

// The job id as the print command carried it: decimal digits only, no sign, no overflow.
bool ParseJobId(BSTR text, uint64_t& out) {
    if (!text || !*text) return false;
    const std::wstring s(text);
    out = 0;
    for (wchar_t c : s) {
        if (c < L'0' || c > L'9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - L'0');
        // Checks before multiplying, so the product cannot wrap. After 1844674407370955161 a final
        // 5 gives UINT64_MAX and passes, while a 6 lowers the limit to 1844674407370955160 and is
        // refused. On failure `out` may hold a partial number.
        if (out > (UINT64_MAX - digit) / 10) return false;
        out = out * 10 + digit;
    }
    return true;
}

// The status a notice gives a printing task; `current` when it changes nothing.
int32_t StatusOfNotice(int32_t current, int32_t type, int32_t value) {
    // Type 2 carries progress: 40 keeps the job printing and 100 finishes it. Type 1 is a failure
    // unless its value is 0, and type 3 is one whatever the value.
    switch (type) {
        case 1: return value == 0 ? current : PrintStatus_PrintFailed;
        case 2: return value == 100 ? PrintStatus_Printed : PrintStatus_Printing;
        case 3: return PrintStatus_PrintFailed;
        default: return current;
    }
}

}  // namespace

CPrinterTaskMgrForDin::CPrinterTaskMgrForDin(uint64_t din) : m_u64Din(din) {
    plugin::CheckOnMainThread(kTag, "CPrinterTaskMgrForDin");
    m_transferSink->Bind<3>(&CPrinterTaskMgrForDin::OnProgress);
    m_transferSink->Bind<4>(&CPrinterTaskMgrForDin::OnSendResult);
    plugin::SubscribeHostEvent(IID_OF(NEXFileTransferEvents), GUID_NULL, nullptr, m_transferSink.Sink());
    m_deviceSink->Bind<4>(&CPrinterTaskMgrForDin::OnPrintResult);
    plugin::SubscribeHostEvent(IID_OF(NEXDeviceEvents), GUID_NULL, nullptr, m_deviceSink.Sink());
    m_timerSink->Bind<0>(&CPrinterTaskMgrForDin::OnTimeout);
    // The index hands its records back through PutLoadedRecord, so it must be initialised before
    // LoadTasks sorts m_mapRecords into the working maps.
    m_index.Init(din);
    LoadTasks();
}

CPrinterTaskMgrForDin::~CPrinterTaskMgrForDin() { Shutdown(); }

ULONG CPrinterTaskMgrForDin::Release() {
    // The count is kept in a local because the member is gone after the delete. The destructor is
    // private, so an object ends only through this call.
    const ULONG left = --m_nRef;
    if (left == 0) delete this;
    return left;
}

void CPrinterTaskMgrForDin::Shutdown() {
    // The destructor calls this again after an owner's explicit call; the flag makes the second
    // run do nothing. Set first, it also stops SetDirty from posting more saves.
    if (std::exchange(m_bShutDown, true)) return;
    m_weak.Invalidate();
    plugin::UnsubscribeHostEvent(IID_OF(NEXFileTransferEvents), m_transferSink.Sink());
    plugin::UnsubscribeHostEvent(IID_OF(NEXDeviceEvents), m_deviceSink.Sink());
    MVTimer::EraseTimerCallback(m_timerSink.Sink(), kTimerId);
    m_transferSink->ReleaseHandlers();
    m_deviceSink->ReleaseHandlers();
    m_timerSink->ReleaseHandlers();
    // Closing saves by reading the records back through this object, so it has to happen while
    // m_mapRecords still exists, not during member destruction.
    m_index.Close();
}

// Does not mark the index dirty, as the record has just come from it. A second record with the
// same id replaces the first.
void CPrinterTaskMgrForDin::PutLoadedRecord(IMVData* record) { m_mapRecords[PrintRecordId(record)] = record; }

void CPrinterTaskMgrForDin::ForEachRecord(const std::function<void(IMVData*)>& visit) const {
    for (const auto& [id, record] : m_mapRecords) visit(record.get());
}

void CPrinterTaskMgrForDin::SetDirty() {
    m_bDirty = 1;
    // Several changes before the posted save runs share that one save. The weak reference,
    // invalidated in Shutdown, guards a save still waiting in the loop.
    if (m_bShutDown || std::exchange(m_bSavePosted, true)) return;
    plugin::PostToMainLoop(m_weak, &CPrinterTaskMgrForDin::SaveIndex, 0);
}

void CPrinterTaskMgrForDin::SaveIndex() {
    // Cleared before saving, so a later change can post a new save.
    m_bSavePosted = false;
    m_index.Save(false);
}

IMVData* CPrinterTaskMgrForDin::FindRecord(uint64_t firstId) const {
    const auto it = m_mapRecords.find(firstId);
    return it == m_mapRecords.end() ? nullptr : it->second.get();
}

void CPrinterTaskMgrForDin::StoreRecord(const PrintTask& task, uint64_t firstId) {
    // When no record can be made, the previous one stays in place.
    if (CComPtr<IMVData> record = MakePrintTaskRecord(task, firstId)) m_mapRecords[firstId] = record;
    SetDirty();
}

void CPrinterTaskMgrForDin::SetRecordStatus(uint64_t firstId, int32_t status, const int32_t* progress) {
    IMVData* record = FindRecord(firstId);
    if (!record) return;
    // Callers without a progress value pass null, and the stored progress is left alone.
    if (progress) record->SetInt(print_key::kProgress, *progress);
    record->SetInt(print_key::kStatus, status);
    SetDirty();
}

void CPrinterTaskMgrForDin::LoadTasks() {
    // SetRecordStatus edits the record in place and adds no map entry, so calling it inside this
    // loop does not disturb the iteration.
    for (const auto& [id, record] : m_mapRecords) {
        uint64_t firstId = 0;
        PrintTask task = ReadPrintTaskRecord(record, &firstId);
        if (IsSendingStatus(task.nTaskStatus)) {
            m_mapSending[firstId] = task;
            continue;
        }
        if (task.nTaskStatus == PrintStatus_Printing) {
            // Its notices were lost with the last run.
            task.nTaskStatus = PrintStatus_Unknown;
            UpdatePrintMsg(task, true);
            SetRecordStatus(firstId, task.nTaskStatus);
        }
        // The session id of a task past its upload is the cookie that served as its job id, hence
        // the key. Finished tasks are kept here as well.
        m_mapPrinting[task.u64SessionID] = {task, firstId};
    }
}

void CPrinterTaskMgrForDin::UpdatePrintMsg(const PrintTask& task, bool printMessage) {
    CComPtr<INEXDeviceMsgService> messages;
    if (!plugin::GetDeviceMsgService(messages) || !messages) return;
    // A task has two messages, one for sending and one for printing, each with its own time and
    // random number; the flag picks which one is updated.
    const uint64_t id = printMessage ? MessageId(task.dwPrintTime, task.dwPrintRand)
                                     : MessageId(task.dwSendTime, task.dwSendRand);
    messages->OnUpdatePrintMsg(m_u64Din, id, static_cast<uint32_t>(task.nTaskStatus),
                               static_cast<uint32_t>(task.nProgress));
}

bool CPrinterTaskMgrForDin::Upload(PrintTask& task) {
    CComPtr<INEXEngine> engine;
    CComPtr<INEXEngineFileTransfer> transfer;
    if (!plugin::GetNEXEngine(engine) || !engine || FAILED(engine.QueryInterface(transfer)) || !transfer) {
        NEX_LOG(2, kTagW, L"AddTask: no engine, the task of %ls stays as it is", task.strFileName.c_str());
        return false;
    }
    // Nothing in the task is touched before the engine is at hand, so a false return leaves it as
    // it was.
    task.nTaskStatus = PrintStatus_Sending;
    const uint32_t business = task.uFileType == 1 ? kBusinessIdType1 : kBusinessIdOther;
    uint64_t cookie = 0;
    transfer->UploadLocalMiniFile(task.strFilePath.c_str(), business, &cookie);
    task.u64SessionID = cookie;
    return true;
}

void CPrinterTaskMgrForDin::AddTask(PrintTask* task) {
    plugin::CheckOnMainThread(kTag, "CPrinterTaskMgrForDin::AddTask");
    if (!task || !Upload(*task)) return;
    CComPtr<INEXDeviceMsgService> messages;
    // The service fills the send message's identity into the task, so this comes before the task
    // is copied into the map and the record.
    if (plugin::GetDeviceMsgService(messages) && messages) messages->AddPrintMsg(m_u64Din, task, 1);
    // The first upload's cookie is the id the send message carries for the task's whole life.
    const uint64_t firstId = task->u64SessionID;
    m_mapSending[firstId] = *task;
    StoreRecord(*task, firstId);
}

void CPrinterTaskMgrForDin::ResendTask(uint64_t sessionId) {
    plugin::CheckOnMainThread(kTag, "CPrinterTaskMgrForDin::ResendTask");
    const auto it = m_mapSending.find(sessionId);
    if (it == m_mapSending.end()) {
        NEX_LOG(2, kTagW, L"ResendPrintTask: no task of session %llu to send again",
                static_cast<unsigned long long>(sessionId));
        return;
    }
    // Works on the map entry itself: Upload gives it a new cookie while its key stays. With a
    // first cookie of 7 and a new one of 9, the entry remains under 7, events for 9 find it and
    // late events for 7 no longer do.
    PrintTask& task = it->second;
    if (!Upload(task)) return;
    UpdatePrintMsg(task, false);
    StoreRecord(task, sessionId);
}

std::map<uint64_t, PrintTask>::iterator CPrinterTaskMgrForDin::SendingOfCookie(uint64_t cookie) {
    // The map is keyed by first id, which differs from the current cookie after a resend, so a
    // plain key lookup would miss such tasks.
    return std::find_if(m_mapSending.begin(), m_mapSending.end(),
                        [cookie](const auto& entry) { return entry.second.u64SessionID == cookie; });
}

HRESULT CPrinterTaskMgrForDin::OnProgress(uint64_t cookie, uint64_t progress, uint64_t max) {
    const auto it = SendingOfCookie(cookie);
    if (it == m_mapSending.end()) return S_OK;
    const uint64_t firstId = it->first;
    PrintTask copy = it->second;
    copy.nTaskStatus = PrintStatus_Progress;
    if (max != 0) {
        // Dividing as doubles avoids overflow in the 64-bit product, and the cast cuts the
        // fraction: 2 of 3 gives 66. With a max of 0 the progress is left as it was.
        copy.nProgress = static_cast<int32_t>(static_cast<double>(progress) / static_cast<double>(max) * 100);
    }
    UpdatePrintMsg(copy, false);
    SetRecordStatus(firstId, copy.nTaskStatus, &copy.nProgress);
    return S_OK;
}

HRESULT CPrinterTaskMgrForDin::OnSendResult(uint64_t cookie, int32_t error, BSTR fileKey, BSTR) {
    const auto it = SendingOfCookie(cookie);
    if (it == m_mapSending.end()) return S_OK;
    CComPtr<INEXEngine> engine;
    if (!plugin::GetNEXEngine(engine) || !engine) return S_OK;
    const uint64_t firstId = it->first;
    PrintTask task = it->second;
    if (error != 0) {
        NEX_LOG(2, kTagW, L"OnSendResult: the upload %llu of %ls failed with %d", static_cast<unsigned long long>(cookie),
                task.strFileName.c_str(), error);
        task.nTaskStatus = PrintStatus_SendFailed;
        // The entry stays in m_mapSending, so the user's resend can still find it.
        it->second.nTaskStatus = task.nTaskStatus;
        UpdatePrintMsg(task, false);
        SetRecordStatus(firstId, task.nTaskStatus);
        return S_OK;
    }
    // The send message ends as sent; the same copy then becomes the printing task, for which a
    // second message is added.
    task.nTaskStatus = PrintStatus_Sent;
    UpdatePrintMsg(task, false);
    task.nTaskStatus = PrintStatus_Printing;
    CComPtr<INEXDeviceMsgService> messages;
    if (plugin::GetDeviceMsgService(messages) && messages) messages->AddPrintMsg(m_u64Din, &task, 2);
    const uint32_t words[9] = {task.uFileType, task.uPrintCopies, task.uDuplexMode, task.mediaSize, task.mediaType,
                               task.scaling,   task.orientation,  task.color,       task.quality};
    // The cookie doubles as the job id. Notices bring this text back, and ParseJobId turns it into
    // the key used for m_mapPrinting below.
    const std::wstring jobId = std::to_wstring(cookie);
    const HRESULT sent = engine->SendCloudPrintCmd(m_u64Din, fileKey ? fileKey : L"", jobId.c_str(),
                                                   task.strFilePath.c_str(), words);
    m_mapSending.erase(it);
    if (FAILED(sent)) {
        // Nothing will ever report on a job the core did not send.
        NEX_LOG(2, kTagW, L"OnSendResult: the print command of job %ls was refused (0x%08x)", jobId.c_str(),
                static_cast<unsigned>(sent));
        task.nTaskStatus = PrintStatus_PrintFailed;
        UpdatePrintMsg(task, true);
    } else {
        // One timer serves all jobs and restarts with each new one. With jobs sent at 0 s and 40 s
        // it fires at 100 s, when they are 100 s and 60 s old, so both are past the limit.
        MVTimer::EraseTimerCallback(m_timerSink.Sink(), kTimerId);
        MVTimer::SetTimeout(kTimeoutMs, m_timerSink.Sink(), kTimerId);
    }
    m_mapPrinting[cookie] = {task, firstId};
    // The record keeps every field the print message added.
    StoreRecord(task, firstId);
    return S_OK;
}

HRESULT CPrinterTaskMgrForDin::OnPrintResult(int32_t type, BSTR jobIdText, uint64_t din, int32_t value) {
    // The notice names its device, and those for another printer are ignored.
    if (din != m_u64Din) return S_OK;
    uint64_t jobId = 0;
    if (!ParseJobId(jobIdText, jobId)) return S_OK;
    const auto it = m_mapPrinting.find(jobId);
    if (it == m_mapPrinting.end()) return S_OK;
    PrintTask& task = it->second.task;
    // Without this check a late progress notice would turn a finished or timed-out job back to
    // printing.
    if (IsFinalStatus(task.nTaskStatus)) {
        NEX_LOG(2, kTagW, L"OnPrintResult: job %llu is already final (%d); notice %d/%d dropped",
                static_cast<unsigned long long>(jobId), task.nTaskStatus, type, value);
        return S_OK;
    }
    task.nTaskStatus = StatusOfNotice(task.nTaskStatus, type, value);
    UpdatePrintMsg(task, true);
    SetRecordStatus(it->second.u64FirstId, task.nTaskStatus);
    return S_OK;
}

HRESULT CPrinterTaskMgrForDin::OnTimeout(uint32_t id) {
    if (id != kTimerId) return S_OK;
    MVTimer::EraseTimerCallback(m_timerSink.Sink(), kTimerId);
    const uint32_t now = static_cast<uint32_t>(plugin::GetServerTime());
    for (auto& [jobId, printing] : m_mapPrinting) {
        PrintTask& task = printing.task;
        // Jobs that already have a result are passed over, so only those still printing become
        // unknown.
        if (task.nTaskStatus != PrintStatus_Printing || now - task.dwPrintTime <= kUnknownAfterSeconds) continue;
        task.nTaskStatus = PrintStatus_Unknown;
        UpdatePrintMsg(task, true);
        SetRecordStatus(printing.u64FirstId, task.nTaskStatus);
    }
    return S_OK;
}

}  // namespace webbridge
