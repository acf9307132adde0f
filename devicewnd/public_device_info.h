// The back end's information about a public device ("CommDevSvr.deviceInfo" over the big-data
// channel): the request text, and the reply read with the JSON limits into what the public camera
// window is opened with. A reply that failed, is unusable or is about another device than the one
// asked for gives nothing and a log line. Host main thread only (the plug-in log).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"

namespace devicewnd {

inline constexpr wchar_t kDeviceInfoCallback[] = L"deviceInfoCB";
inline constexpr uint32_t kPublicCameraType = 2;

struct PublicDeviceInfo {
    uint32_t productId = 0;
    uint32_t deviceType = 0;
    std::wstring name;
    std::wstring serial;
};

// {"cmd":"CommDevSvr.deviceInfo","din":"<din>","needCookie":0}
std::wstring MakeDeviceInfoRequest(uint64_t din);
// `reply` is the big-data reply record ("str_rspdata", "str_errmsg", "int64_ret"); may be null.
// Log lines carry the asker's tag.
std::optional<PublicDeviceInfo> ReadDeviceInfoReply(uint64_t askedDin, IMVData* reply, const wchar_t* tag);
// The public camera window's bag {"dwProductID", "strSN", "strDeviceName"}; null when none was made.
CComPtr<IMVData> MakePublicCameraInfo(const PublicDeviceInfo& info);

}  // namespace devicewnd
