// The video-quality test command's parameters: `VideoTestParam` holds what the back end's command
// (a system-data bag with "uint32_retry_cnt" and the child "msg_videotest") asks for, and
// `ParseVideoTestParam` reads it in its fixed order, stopping at the first failed check, then runs
// the safety checks of video_test_checks.h. A copy shares the sendback buffer and copies the rest.
// Plain data; the parser touches nothing but its arguments and the log, so any thread may run it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"

namespace vqt {

struct VideoTestLimits;

struct VideoTestParam {
    VideoTestParam() = default;
    // Every field to its default: the sendback buffer released, strings and headers empty, numbers 0
    // except the upload protocol (1), the frame-buffer size (40) and interval (2000) and the
    // heartbeat interval (5000).
    void Reset();

    CComPtr<IMVBuffer> sendback;  // "bytes_sendback"
    std::wstring strUrl;          // "str_url"
    std::wstring strHost;         // "str_host"
    uint32_t eProtocol = 0;       // "uint32_protocol"
    uint32_t dwTimeout = 0;
    uint32_t dwMaxDuration = 0;
    uint32_t dwMaxRecvLen = 0;
    uint32_t dwJitterbufSize = 0;
    uint32_t dwStuckThreshold = 0;
    uint32_t dwAftercallThreshold = 0;
    uint32_t dwFrameLeapThreshold = 0;
    std::wstring strWebkitUrl;  // "str_webkit_url"
    uint32_t dwUseMethod = 0;
    std::wstring strFlowSrcUrl;     // "str_flow_src_url"
    std::wstring strFlowUploadUrl;  // "str_flow_upload_url"
    uint32_t dwUploadProtocol = 1;
    uint32_t dwFlowMethod = 0;
    uint32_t dwMaxUploadDuration = 0;
    uint32_t dwMaxUploadLen = 0;
    uint32_t dwFrameBufSize = 40;
    uint32_t dwFrameBufInterval = 2000;
    uint32_t dwRetryCnt = 0;  // "uint32_retry_cnt"
    uint32_t dwMaxDownloadDuration = 0;
    uint32_t dwUploadHeartInterval = 5000;
    uint32_t dwSkipNative = 0;  // "uint32_webkit_mode_skip_native"
    std::vector<std::pair<std::wstring, std::wstring>> headers;
};

inline constexpr uint32_t kMaxRetryCnt = 4;
inline constexpr uint32_t kMaxTimeoutMs = 7200000;

// False at the first failed check, with its log line; what was read before it stays in `param`.
// The caller resets `param` first; a field the command lacks keeps its value. `limits` are the
// safety bounds and allow-lists (the settings' values when not given).
bool ParseVideoTestParam(IMVData* pData, VideoTestParam& param);
bool ParseVideoTestParam(IMVData* pData, VideoTestParam& param, const VideoTestLimits& limits);

}  // namespace vqt
