// The JSON texts a storage device and the account exchange on data point 90002: the start-download
// request (1001), the task-control request (1002), the device's answers to both and its task
// reports (1004); the CGI get-data-point request's data and its reply; an upload's extra data and
// an incoming file's `bufWithFile`. Writers give compact text with sorted keys; readers take any
// bytes (bounded size and depth) and give nothing for what does not fit. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webbridge {

inline constexpr uint32_t kStoragePropertyId = 90002;
inline constexpr int kSubIdStartDownload = 1001;
inline constexpr int kSubIdTaskControl = 1002;
inline constexpr int kSubIdTaskReport = 1004;
inline constexpr int kRetFailedTasks = -9998;

struct DownloadRequestFile {
    std::wstring strPath;
    int32_t nType = 0;
    std::wstring strTaskKey;
};
std::string BuildStartDownload(const std::vector<DownloadRequestFile>& files);
std::string BuildTaskControl(const std::vector<std::wstring>& keys);
std::string BuildUploadExtra(const std::wstring& taskKey, const std::wstring& destPath);
// {"data":[{"num":"<num>","propertyid":90002,"type":"1"}]}
std::string BuildGetDataPointData(uint32_t num);

struct DeviceTaskReport {
    std::wstring strTaskKey;
    uint64_t u64Progress = 0;
    uint64_t u64Max = 0;
    int32_t nStatus = 0;
    int32_t nRet = 0;
};
struct DeviceMessage {
    int32_t nSubId = 0;
    int32_t nRet = 0;
    std::vector<std::wstring> vecFailedTasks;  // answers (1001, 1002)
    std::vector<DeviceTaskReport> vecReports;  // 1004: each of `tasks`, or the message itself
};
// Nothing for text that is no JSON object.
std::optional<DeviceMessage> ParseDeviceMessage(std::string_view json);

// The `value` texts of the reply's 90002 lists, one list per element; nothing for a failed reply.
// An element whose `val_list` is no array ends the reply there.
std::optional<std::vector<std::vector<std::string>>> ParseGetDataPointReply(std::string_view json);

// The task keys an incoming file names; nothing when the extra data is no JSON object.
std::optional<std::vector<std::wstring>> ParseIncomingFileKeys(std::string_view json);

}  // namespace webbridge
