// The stored form of a print task (`PrintTaskRecord`, a host property bag of the task index) and
// the conversions between it and a `PrintTask`. A record stays under the session id of the task's
// first upload for the task's whole life, since that is the id its send message carries; the cookie
// of the latest upload (the job id once printing) is kept beside it. Plain functions.
#pragma once

#include <cstdint>

#include "devicewnd/print_task.h"
#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"

namespace webbridge {

namespace print_key {
inline constexpr const char* kSessionId = "u64SessionID";
inline constexpr const char* kStatus = "nTaskStatus ";  // the stored key ends with one blank
inline constexpr const char* kProgress = "nProgress";
inline constexpr const char* kCookie = "u64UploadCookie";
}  // namespace print_key

// A new record of every key, under `firstId`, with the task's session id as the current cookie.
CComPtr<IMVData> MakePrintTaskRecord(const devicewnd::PrintTask& task, uint64_t firstId);
// The task a record holds (its session id the current cookie; status and file type 0 when missing),
// and the id it is stored under.
devicewnd::PrintTask ReadPrintTaskRecord(IMVData* record, uint64_t* firstId);
uint64_t PrintRecordId(IMVData* record);

}  // namespace webbridge
