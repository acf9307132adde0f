/*
 * Converts a print task to the property bag kept in the task index and back. Writing and reading
 * walk the same two tables of 32-bit fields, so a field added to a table is covered in both
 * directions, while text, sizes, status and ids are handled one by one. The id of the record and
 * the cookie of the current upload are separate keys, because a resend changes the second but not
 * the first.
 */
#include "webbridge/printer_task_record.h"

namespace webbridge {
namespace {

using devicewnd::PrintTask;

// The 32-bit fields in their stored order; signed words except the four message words.
struct WordKey {
    const char* key;
    // A pointer to the member ties the stored name to its field once, for the writing and the
    // reading loop alike.
    uint32_t PrintTask::*field;
};
// Stored as signed words although the fields are unsigned; the casts keep the bits, so 4294967295
// is stored as -1 and reads back as 4294967295.
constexpr WordKey kSignedWords[] = {
    {"uFileType", &PrintTask::uFileType},   {"uPrintCopies", &PrintTask::uPrintCopies},
    {"uDuplexMode", &PrintTask::uDuplexMode}, {"mediaSize", &PrintTask::mediaSize},
    {"mediaType", &PrintTask::mediaType},   {"scaling", &PrintTask::scaling},
    {"orientation", &PrintTask::orientation}, {"color", &PrintTask::color},
    {"quality", &PrintTask::quality},
};
constexpr WordKey kMessageWords[] = {
    {"dwSendTime", &PrintTask::dwSendTime},
    {"dwSendRand", &PrintTask::dwSendRand},
    {"dwPrintTime", &PrintTask::dwPrintTime},
    {"dwPrintRand", &PrintTask::dwPrintRand},
};

}  // namespace

CComPtr<IMVData> MakePrintTaskRecord(const PrintTask& task, uint64_t firstId) {
    CComPtr<IMVData> record;
    // The caller can get a null record here and has to check for it.
    if (FAILED(Util::Data::CreateMVData(&record)) || !record) return record;
    record->SetUInt64(print_key::kSessionId, firstId);
    record->SetStr("strFilePath", task.strFilePath.c_str());
    record->SetStr("strFileName", task.strFileName.c_str());
    record->SetUInt64("u64FileSize", task.u64FileSize);
    record->SetInt(print_key::kProgress, task.nProgress);
    record->SetInt(print_key::kStatus, task.nTaskStatus);
    for (const WordKey& w : kSignedWords) record->SetInt(w.key, static_cast<int32_t>(task.*w.field));
    for (const WordKey& w : kMessageWords) record->SetDWord(w.key, task.*w.field);
    record->SetUInt64(print_key::kCookie, task.u64SessionID);
    return record;
}

uint64_t PrintRecordId(IMVData* record) {
    uint64_t id = 0;
    if (record) record->GetUInt64(print_key::kSessionId, &id);
    return id;
}

PrintTask ReadPrintTaskRecord(IMVData* record, uint64_t* firstId) {
    PrintTask task;
    const uint64_t id = PrintRecordId(record);
    if (firstId) *firstId = id;
    if (!record) return task;
    // Set first, so that a record without a cookie key uses its own id as the cookie.
    task.u64SessionID = id;
    record->GetUInt64(print_key::kCookie, &task.u64SessionID);
    task.strFilePath = Util::Data::GetMVDataStr(record, "strFilePath");
    task.strFileName = Util::Data::GetMVDataStr(record, "strFileName");
    record->GetUInt64("u64FileSize", &task.u64FileSize);
    record->GetInt(print_key::kProgress, &task.nProgress);
    // A new task starts with status -1; a record without the key should read as 0 instead.
    task.nTaskStatus = 0;
    record->GetInt(print_key::kStatus, &task.nTaskStatus);
    task.uFileType = 0;
    for (const WordKey& w : kSignedWords) {
        int32_t value = 0;
        // Assigned on success alone, so a key that is not there leaves the field's default, except
        // for the file type, cleared above.
        if (SUCCEEDED(record->GetInt(w.key, &value))) task.*w.field = static_cast<uint32_t>(value);
    }
    for (const WordKey& w : kMessageWords) record->GetDWord(w.key, &(task.*w.field));
    return task;
}

}  // namespace webbridge
