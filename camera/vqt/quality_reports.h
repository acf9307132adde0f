// The video-quality reports: one request "morvane.im.cs.cmd0x418.ReqBody" (CS command 0x418) per
// outcome, sent through the host's CS service. A pure tree builder per sender makes the request
// tree ("wCsCmdNo:", "msg_internal_head", "msg_cs_head" and one subcommand body) from the records
// and the PC's figures it is given; the senders gather the figures, log, build and send. Without a
// CS service nothing leaves and nothing else happens. Builders: any thread; senders: any thread
// (the service takes the request from any thread).
#pragma once

#include <cstdint>
#include <string>

#include "camera/vqt/video_test_param.h"
#include "camera/vqt/video_test_result.h"
#include "platform/com/com_ptr.h"
#include "platform/host/host_cs_service.h"

namespace vqt {

inline constexpr uint16_t kCmd0x418 = 0x418;
inline constexpr const wchar_t* kCmd0x418TypeName = L"morvane.im.cs.cmd0x418.ReqBody";

// The machine figures of GetPCInfo and the operating system's name.
struct PcFigures {
    uint32_t cores = 0;
    uint32_t mhz = 0;
    uint32_t memMb = 0;
    std::wstring os;
};

// Subcommand 1: the end of an AV session; `last` is the last command's parameters.
CComPtr<IMVData> BuildEndFlagReport(uint32_t mediaType, uint32_t duration, uint32_t isWireless,
                                    const PcFigures& pc, const VideoTestParam& last);
// Subcommand 2 of a pull or web test, or of a command refused after parsing.
CComPtr<IMVData> BuildTestInfoReport(const VideoTestParam& param, const VideoTestResult& result,
                                     uint32_t tryCount, const PcFigures& pc);
// Subcommand 2 of a command that came while a test ran.
CComPtr<IMVData> BuildErrorRejectReport(const VideoTestResult& result, const VideoTestParam& param,
                                        const std::wstring& os);
// Subcommand 2 and 3 of the upload test.
CComPtr<IMVData> BuildUploadInfoReport(const VideoTestParam& param, const VideoTestResult& result,
                                       uint32_t uploadTryCount, const PcFigures& pc);
CComPtr<IMVData> BuildHeartBeatReport(const VideoTestParam& param, uint32_t frameTime, const PcFigures& pc);

// The senders. `sink` hears the reply or the time-out.
void SendEndFlag(uint32_t mediaType, uint32_t duration, const VideoTestParam& last, IHostCSSink* sink);
void SendInfo(const VideoTestParam& param, const VideoTestResult& result, uint32_t tryCount, IHostCSSink* sink);
void SendVideoTestInfo_ErrorReject(const VideoTestResult& result, const VideoTestParam& param, IHostCSSink* sink);
void SendUploadInfo(const VideoTestParam& param, const VideoTestResult& result, uint32_t uploadTryCount,
                    IHostCSSink* sink);
void SendHeartBeat(const VideoTestParam& param, uint32_t frameTime, IHostCSSink* sink);

}  // namespace vqt
