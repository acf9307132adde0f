// The storage task model's data: the record keys of one task (`NASTaskRecord`, a host property bag
// shared by reference), the task map, one file to download, the status values, the file kind of a
// name, the task key and the test a download's file name must pass. Plain functions and types; the
// records themselves are used on the host's main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_string.h"

namespace NEXTask {
enum TaskStatus : int16_t {
    TaskStatus_Cancel = 2,
    TaskStatus_UploadPC2Ser = 3,
    TaskStatus_UploadSer2Dev = 4,
    TaskStatus_DownDev2Ser = 5,
    TaskStatus_DownSer2PC = 6,
    TaskStatus_Success = 7,
    TaskStatus_Failed = 8,
};
enum TaskType : int16_t { TaskType_Download = 2, TaskType_Upload = 3 };
enum FileKind : int16_t { FileKind_Other = 0, FileKind_Image = 2, FileKind_Audio = 3, FileKind_Video = 4 };
}  // namespace NEXTask

namespace webbridge {

// The keys of a task record, as stored in the index.
namespace task_key {
inline constexpr const char* kTaskKey = "strTaskKey";
inline constexpr const char* kTaskType = "shTaskType";
inline constexpr const char* kFileName = "strFileName";
inline constexpr const char* kLocalPath = "strLocalPath";
inline constexpr const char* kRemotePath = "strRemotePath";
inline constexpr const char* kFileSize = "u64FileSize";
inline constexpr const char* kBuildTime = "dwTaskBuildTime";
inline constexpr const char* kStatus = "shTaskStatus";
inline constexpr const char* kProgress = "u64TransferProgress";
inline constexpr const char* kMaxProgress = "u64MaxTransferProgress";
inline constexpr const char* kFileType = "shTaskFileType";
inline constexpr const char* kSpeed = "dbTransferSpeed";
inline constexpr const char* kCookie = "u64Cookie";
}  // namespace task_key

using NASTaskRecord = IMVData;
using NASTaskMap = std::map<std::wstring, CComPtr<NASTaskRecord>>;

struct NASRemoteFile {
    CMVStringW strRemotePath;
    uint32_t dwFileType = 0;
    uint64_t u64FileSize = 0;
};

// Typed access to a record's 16-bit fields (stored as words) and its texts.
int16_t GetTaskShort(IMVData* record, const char* key);
void SetTaskShort(IMVData* record, const char* key, int16_t value);
std::wstring GetTaskStr(IMVData* record, const char* key);
uint64_t GetTaskU64(IMVData* record, const char* key);

// The kind of a file from its name's suffix, compared lower-case: image, video, audio, else other.
int16_t FileKindOfName(const std::wstring& fileName);

// "$Time$_$FileName$" while that key is free; otherwise the time takes a counter from 2
// ("$Time$-2_$FileName$", "-3", ...), the first key `taken` does not know.
std::wstring MakeFreeTaskKey(uint32_t time, const std::wstring& fileName,
                             const std::function<bool(const std::wstring&)>& taken);

// A name that can be joined to a folder without leaving it: not empty, not "." or "..", and
// without "\", "/" or ":".
bool IsPlainFileName(const std::wstring& name);

}  // namespace webbridge
