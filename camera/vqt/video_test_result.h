// The figures of one video-quality test attempt, which the reports carry (quality_reports.h).
// Times are milliseconds of GetTickCountms. Plain data, copied by value into the senders.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"

namespace vqt {

// The result codes this side sets; probes report codes of their own as they come.
enum VideoTestCode : int32_t {
    kResultOk = 0,
    kResultTimeout = 100,
    kResultParamError = 101,
    kResultNotSupported = 102,
    kResultDailyLimit = 108,
    kResultAVBegan = 111,
    kResultAVActive = 112,
    kResultAfterCall = 113,
    kResultNotKeyFrame = 118,
    kResultBusy = 121,
    kResultUploadDownloadFailed = 151,
    kResultUploadNotRetried = 153,
    kResultUploadDownloadLate = 160,
    kResultWebClosed = 200,
};

struct VideoTestResult {
    // Every number 0 except the success number (1), the texts empty; the buffer reference stays.
    void Reset();

    CComPtr<IMVBuffer> buffer;  // copied with the record, never filled or reported
    int32_t nResult = 0;
    uint32_t nRedirectCnt = 0;
    std::wstring strLastUrl;
    uint32_t nScheduleTime = 0;
    uint32_t dwLocalDns = 0;
    uint32_t dwServerIp = 0;
    uint32_t nDnsTime = 0;
    uint32_t nTcpconnTime = 0;
    uint32_t nHandShakeTime = 0;
    uint32_t nStreamConnectTime = 0;
    uint32_t nFirstDelay = 0;
    uint32_t nHttpCode = 0;
    uint32_t nFirstFrameDelay = 0;
    uint32_t nPlayDuration = 0;
    uint32_t nStuckDuration = 0;
    uint32_t nPkgSize = 0;
    uint32_t nStuckCnt = 0;
    uint32_t nFirstPlayDelay = 0;
    uint32_t nRestDuration = 0;
    uint32_t nDownloadTime = 0;
    uint32_t nProxyType = 0;
    uint32_t dwRtmpRefTime = 0;
    uint32_t nDtsAbnormalCnt = 0;
    uint32_t nFrameLeapCnt = 0;
    uint32_t dwCpuUsage = 0;  // hundredths of a percent
    uint32_t dwMemUsagePhy = 0;
    uint32_t dwIsWireless = 0;
    std::wstring strWebkitResult;
    std::wstring strWebkitUrlMd5;
    uint32_t dwFlowMethod = 0;
    uint32_t dwFrameRate = 0;
    uint32_t dwUploadFrameCnt = 0;
    uint32_t dwUploadSize = 0;
    uint32_t dwUploadDuration = 0;
    uint32_t dwFrameBufSize = 0;
    uint32_t dwFrameLossCnt = 0;
    uint32_t dwVideoResolution = 0;
    uint32_t dwAudioSampleRate = 0;
    uint32_t dwAvgAudioBitrate = 0;
    uint32_t dwFileDownloadTime = 0;
    uint32_t dwSuccessNum = 1;
};

// Whether an attempt that ended with `result` is tried again: never after success or the codes that
// a retry cannot change, else while tries are left.
bool NeedRetry(int32_t result, uint32_t retryCnt, uint32_t tryCount);

}  // namespace vqt
