#include "camera/vqt/video_test_param.h"

#include "camera/vqt/video_test_checks.h"
#include "camera/vqt/vqt_log.h"
#include "platform/host/mv_string.h"

namespace vqt {
namespace {

// The bag getters leave the target alone when the key is missing, which keeps the defaults.
void ReadDWord(IMVData* data, const char* key, uint32_t& target) { data->GetDWord(key, &target); }

void ReadStr(IMVData* data, const char* key, std::wstring& target) {
    target = Util::Data::GetMVDataStr(data, key, target.c_str()).str();
}

// A text the command must carry: false, with `log`, when it is missing or empty.
bool ReadRequiredStr(IMVData* data, const char* key, std::wstring& target, const wchar_t* log) {
    ReadStr(data, key, target);
    if (!target.empty()) return true;
    VQT_LOG(log);
    return false;
}

void ReadHeaders(IMVData* test, VideoTestParam& param) {
    CComPtr<IMVArray> headers;
    if (FAILED(test->GetArray("rpt_msg_req_header", &headers)) || !headers) return;
    for (uint32_t i = 0; i < headers->GetCount(); ++i) {
        CComPtr<IMVData> entry;
        if (FAILED(headers->GetItem(i, &entry)) || !entry) continue;
        std::wstring key, value;
        ReadStr(entry, "str_key", key);
        ReadStr(entry, "str_value", value);
        if (!key.empty()) param.headers.emplace_back(std::move(key), std::move(value));
    }
}

bool ParseUpload(IMVData* test, VideoTestParam& param) {
    if (param.eProtocol != 1) {
        VQT_LOG(L"Flow, Param Protocol is no support = %d", param.eProtocol);
        return false;
    }
    ReadDWord(test, "uint32_upload_protocol", param.dwUploadProtocol);
    if (param.dwUploadProtocol != 1) {
        VQT_LOG(L"Upload Protocol is no support = %d", param.dwUploadProtocol);
        return false;
    }
    if (!ReadRequiredStr(test, "str_flow_src_url", param.strFlowSrcUrl, L"Param str_flow_src_url is empty.") ||
        !ReadRequiredStr(test, "str_flow_upload_url", param.strFlowUploadUrl, L"Param str_flow_upload_url is empty.")) {
        return false;
    }
    ReadDWord(test, "uint32_max_upload_duration", param.dwMaxUploadDuration);
    ReadDWord(test, "uint32_framebuf_size", param.dwFrameBufSize);
    ReadDWord(test, "uint32_framebuf_interval", param.dwFrameBufInterval);
    ReadDWord(test, "uint32_max_upload_len", param.dwMaxUploadLen);
    ReadDWord(test, "uint32_max_download_duration", param.dwMaxDownloadDuration);
    if (param.dwMaxDownloadDuration == 0) param.dwMaxDownloadDuration = param.dwTimeout;
    ReadDWord(test, "uint32_upload_heart_interval", param.dwUploadHeartInterval);
    return true;
}

bool ParsePull(IMVData* test, VideoTestParam& param) {
    if (!ReadRequiredStr(test, "str_url", param.strUrl, L"Param strUrl is empty.")) return false;
    ReadStr(test, "str_host", param.strHost);
    ReadDWord(test, "uint32_max_duration", param.dwMaxDuration);
    ReadDWord(test, "uint32_max_recv_len", param.dwMaxRecvLen);
    ReadDWord(test, "uint32_jitterbuf_size", param.dwJitterbufSize);
    ReadDWord(test, "uint32_stuck_threshold", param.dwStuckThreshold);
    ReadDWord(test, "uint32_frame_leap_threshold", param.dwFrameLeapThreshold);
    ReadDWord(test, "uint32_use_method", param.dwUseMethod);
    if (param.dwUseMethod == 0) {
        VQT_LOG(L"Missing Param dwUseMethod, Set to Default 1 (native)");
        param.dwUseMethod = 1;
    }
    return (param.dwUseMethod != 2 && param.dwUseMethod != 3) ||
           ReadRequiredStr(test, "str_webkit_url", param.strWebkitUrl, L"Param strWebkitUrl is empty.");
}

}  // namespace

void VideoTestParam::Reset() { *this = VideoTestParam(); }

bool ParseVideoTestParam(IMVData* pData, VideoTestParam& param) {
    return ParseVideoTestParam(pData, param, VideoTestLimits::FromSettings());
}

bool ParseVideoTestParam(IMVData* pData, VideoTestParam& param, const VideoTestLimits& limits) {
    if (!pData) {
        VQT_LOG(L"pData is NULL.");
        return false;
    }
    ReadDWord(pData, "uint32_retry_cnt", param.dwRetryCnt);
    if (param.dwRetryCnt > kMaxRetryCnt) {
        VQT_LOG(L"Param RetryCnt = %d", param.dwRetryCnt);
        return false;
    }
    CComPtr<IMVData> test;
    if (FAILED(pData->GetData("msg_videotest", &test)) || !test) {
        VQT_LOG(L" Param Not Found.");
        return false;
    }
    test->GetBuf("bytes_sendback", &param.sendback);
    ReadDWord(test, "uint32_aftercall_threshold", param.dwAftercallThreshold);
    ReadDWord(test, "uint32_timeout", param.dwTimeout);
    if (param.dwTimeout > kMaxTimeoutMs) {
        VQT_LOG(L"Param Timeout = %d", param.dwTimeout);
        return false;
    }
    ReadDWord(test, "uint32_protocol", param.eProtocol);
    if (param.eProtocol < 1 || param.eProtocol > 4) {
        VQT_LOG(L"Param Protocol is no support = %d", param.eProtocol);
        return false;
    }
    ReadDWord(test, "uint32_webkit_mode_skip_native", param.dwSkipNative);
    ReadHeaders(test, param);
    ReadDWord(test, "uint32_flow_method", param.dwFlowMethod);
    const bool parsed = param.dwFlowMethod == 1 ? ParseUpload(test, param) : ParsePull(test, param);
    return parsed && CheckVideoTestParam(param, limits);
}

}  // namespace vqt
