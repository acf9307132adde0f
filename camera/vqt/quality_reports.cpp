/*
 * Turns the records of a video test into request trees for CS command 0x418 and hands them to the
 * host's CS service. A sender logs, collects the machine figures its report needs, calls its
 * builder and passes the tree to Send. A builder starts from an empty body, fills it partly
 * through the shared Put helpers and lets Request add the two heads around it. No state is kept
 * between calls, so a report depends only on the records and figures passed in. The keys are plain
 * strings, so their spelling, as in uint32_sucess_num, is part of the format.
 */
#include "camera/vqt/quality_reports.h"

#include "camera/vqt/system_measurements.h"
#include "camera/vqt/vqt_log.h"
#include "platform/host/host_system_info.h"
#include "plugin/host_context.h"

namespace vqt {
namespace {

CComPtr<IMVData> NewBag() {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    return bag;
}

// The request around one subcommand body.
CComPtr<IMVData> Request(uint32_t subcmd, const char* bodyKey, IMVData* body) {
    // Three separate bags: the request and its two heads. The subcommand number and bodyKey must
    // name the same body (1 with msg_subcmd_0x1_body, 2 with msg_subcmd_0x2_body, 3 with
    // msg_subcmd_0x3_body); the calling builder keeps the two in step.
    CComPtr<IMVData> request = NewBag(), internal = NewBag(), cs = NewBag();
    // The command number sits at the top of the tree, beside the heads and the body. The colon
    // belongs to the key, and a reader has to use it too.
    request->SetWord("wCsCmdNo:", kCmd0x418);
    internal->SetDWord("uint32_head_type", 1);
    request->SetData("msg_internal_head", internal);
    cs->SetDWord("uint32_subcmd", subcmd);
    request->SetData("msg_cs_head", cs);
    request->SetData(bodyKey, body);
    return request;
}

// The command's opaque bytes go back unchanged. Without a buffer the key is left out altogether,
// which differs from sending an empty value.
void PutSendback(IMVData* body, const VideoTestParam& param) {
    if (param.sendback) body->SetBuf("bytes_sendback", param.sendback->GetData(), param.sendback->GetSize());
}

// The operating system's name is not written here, since the heartbeat body goes without it;
// builders that report it set str_os themselves.
void PutPcInfo(IMVData* body, const PcFigures& pc) {
    body->SetDWord("uint32_cpu_clock_speed", pc.mhz);
    body->SetDWord("uint32_cpu_kernel_num", pc.cores);
    body->SetDWord("uint32_mem_size", pc.memMb);
}

void PutSkipNativeAndUrl(IMVData* body, const VideoTestParam& param) {
    body->SetDWord("uint32_webkit_mode_skip_native", param.dwSkipNative);
    body->SetStr("str_url", param.strUrl.c_str());
}

// Items 1 to 5 of a subcommand-2 body from the two records.
void PutResultFigures(IMVData* body, const VideoTestParam& param, const VideoTestResult& r, const std::wstring& md5,
                      const std::wstring& os) {
    // The digest and the system name come as arguments rather than from the records, because a
    // busy rejection sends an empty digest and has no PcFigures to take the name from.
    PutSendback(body, param);
    body->SetInt("enum_result", r.nResult);
    // Two tables only so that str_last_url can be set between them, which keeps the calls in the
    // order of the schema's items. A new 32-bit figure needs just one more row, with its key
    // spelled as in the schema.
    const struct {
        const char* key;
        uint32_t value;
    } head[] = {{"uint32_redirect_cnt", r.nRedirectCnt}}, figures[] = {
        {"uint32_schedule_time", r.nScheduleTime},       {"uint32_localdns", r.dwLocalDns},
        {"uint32_serverip", r.dwServerIp},               {"uint32_dns_time", r.nDnsTime},
        {"uint32_tcpconn_time", r.nTcpconnTime},         {"uint32_first_delay", r.nFirstDelay},
        {"uint32_httpcode", r.nHttpCode},                {"uint32_first_frame_delay", r.nFirstFrameDelay},
        {"uint32_play_duration", r.nPlayDuration},       {"uint32_stuck_duration", r.nStuckDuration},
        {"uint32_pkg_size", r.nPkgSize},                 {"uint32_stuck_cnt", r.nStuckCnt},
        {"uint32_first_play_delay", r.nFirstPlayDelay},  {"uint32_rest_duration", r.nRestDuration},
        {"uint32_download_time", r.nDownloadTime},       {"uint32_proxy_type", r.nProxyType},
        {"uint32_handshake_time", r.nHandShakeTime},     {"uint32_streamconn_time", r.nStreamConnectTime},
        {"uint32_dts_abnormal_cnt", r.nDtsAbnormalCnt},  {"uint32_frame_leap_cnt", r.nFrameLeapCnt},
        {"uint32_cpu_usage", r.dwCpuUsage},              {"uint32_mem_usage_phy", r.dwMemUsagePhy},
        {"uint32_is_wireless", r.dwIsWireless},
    };
    for (const auto& f : head) body->SetDWord(f.key, f.value);
    body->SetStr("str_last_url", r.strLastUrl.c_str());
    for (const auto& f : figures) body->SetDWord(f.key, f.value);
    body->SetStr("str_webkit_result", r.strWebkitResult.c_str());
    body->SetStr("str_webkit_url_md5", md5.c_str());
    // Protocol and method come from the command's parameters, not from the result record, so they
    // are reported even when no attempt ran.
    body->SetDWord("uint32_protocol", param.eProtocol);
    body->SetDWord("uint32_use_method", param.dwUseMethod);
    body->SetStr("str_os", os.c_str());
}

// Item 9: the upload block of a subcommand-2 body.
void PutFlowBlock(IMVData* body, const VideoTestParam& param, const VideoTestResult& r) {
    // Only the flow method is taken from the parameters; the other values come from the result
    // record. The success number is written whatever the result code is, so a command refused with
    // 101 still carries the record's own value.
    body->SetDWord("uint32_flow_video_resolution", r.dwVideoResolution);
    body->SetDWord("uint32_flow_audio_samplerate", r.dwAudioSampleRate);
    body->SetDWord("uint32_flow_avg_audio_bitrate", r.dwAvgAudioBitrate);
    body->SetDWord("uint32_flow_method", param.dwFlowMethod);
    body->SetDWord("uint32_flow_frame_rate", r.dwFrameRate);
    body->SetDWord("uint32_flow_upload_frame_cnt", r.dwUploadFrameCnt);
    body->SetDWord("uint32_flow_upload_size", r.dwUploadSize);
    body->SetDWord("uint32_flow_upload_duration", r.dwUploadDuration);
    body->SetDWord("uint32_flow_framebuf_size", r.dwFrameBufSize);
    body->SetDWord("uint32_flow_frameloss_cnt", r.dwFrameLossCnt);
    body->SetDWord("uint32_download_time", r.nDownloadTime);
    body->SetDWord("uint32_sucess_num", r.dwSuccessNum);
}

// Runs afresh for each report that uses it, so nothing is cached. GetPCInfo fills its arguments by
// reference in the order cores, clock, memory; swapping two of them would still compile, as all
// three are uint32_t.
PcFigures GatherPcFigures() {
    PcFigures pc;
    GetPCInfo(pc.cores, pc.mhz, pc.memMb);
    pc.os = Util::Misc::GetOSName();
    VQT_LOG(L"PCInfo, cpuCoreCnt = %d, cpuCoreFrequency = %d,memSize = %d", pc.cores, pc.mhz, pc.memMb);
    return pc;
}

void Send(IMVData* request, IHostCSSink* sink) {
    CComPtr<IHostCSService> service;
    // A failed lookup and a null service are treated alike: the request is dropped and the sink is
    // not called from here. A caller must therefore not count on the sink to learn that nothing
    // was sent.
    if (!plugin::GetHostCSService(service) || !service) return;
    service->Send(request, kCmd0x418TypeName, sink);
}

}  // namespace

// Before any command has come, `last` is a default record, and the body then carries a skip flag
// of 0 and an empty URL instead of lacking those keys.
CComPtr<IMVData> BuildEndFlagReport(uint32_t mediaType, uint32_t duration, uint32_t isWireless,
                                    const PcFigures& pc, const VideoTestParam& last) {
    CComPtr<IMVData> body = NewBag();
    body->SetDWord("uint32_media_type", mediaType);
    body->SetDWord("uint32_duration", duration);
    body->SetDWord("uint32_is_wireless", isWireless);
    body->SetStr("str_os", pc.os.c_str());
    PutPcInfo(body, pc);
    PutSkipNativeAndUrl(body, last);
    return Request(1, "msg_subcmd_0x1_body", body);
}

CComPtr<IMVData> BuildTestInfoReport(const VideoTestParam& param, const VideoTestResult& result,
                                     uint32_t tryCount, const PcFigures& pc) {
    CComPtr<IMVData> body = NewBag();
    PutResultFigures(body, param, result, result.strWebkitUrlMd5, pc.os);
    // tryCount counts from 0, so success with tryCount 2 reports 3. On a failure this line leaves
    // the key out, which differs from reporting 0.
    if (result.nResult == kResultOk) body->SetDWord("uint32_sucess_num", tryCount + 1);
    PutPcInfo(body, pc);
    PutSkipNativeAndUrl(body, param);
    // The upload block belongs only to commands whose flow method is 1. It comes last and sets
    // uint32_sucess_num too, so the order of these calls matters for that key.
    if (param.dwFlowMethod == 1) PutFlowBlock(body, param, result);
    return Request(2, "msg_subcmd_0x2_body", body);
}

// Leaves out what BuildTestInfoReport adds around the shared figures: machine figures, skip flag,
// URL and attempt count. The empty digest is still set as a key, so it is sent as an empty string.
CComPtr<IMVData> BuildErrorRejectReport(const VideoTestResult& result, const VideoTestParam& param,
                                        const std::wstring& os) {
    CComPtr<IMVData> body = NewBag();
    PutResultFigures(body, param, result, L"", os);
    if (param.dwFlowMethod == 1) PutFlowBlock(body, param, result);
    return Request(2, "msg_subcmd_0x2_body", body);
}

// Uses the same subcommand and body key as a pull test but a smaller set of items: redirects, HTTP
// code, play and stuck figures, digest and use method are not set. That is why it does not go
// through PutResultFigures.
CComPtr<IMVData> BuildUploadInfoReport(const VideoTestParam& param, const VideoTestResult& r,
                                       uint32_t uploadTryCount, const PcFigures& pc) {
    CComPtr<IMVData> body = NewBag();
    PutSendback(body, param);
    body->SetInt("enum_result", r.nResult);
    const struct {
        const char* key;
        uint32_t value;
    } figures[] = {
        {"uint32_localdns", r.dwLocalDns},           {"uint32_serverip", r.dwServerIp},
        {"uint32_dns_time", r.nDnsTime},             {"uint32_tcpconn_time", r.nTcpconnTime},
        {"uint32_proxy_type", r.nProxyType},         {"uint32_handshake_time", r.nHandShakeTime},
        {"uint32_streamconn_time", r.nStreamConnectTime}, {"uint32_cpu_usage", r.dwCpuUsage},
        {"uint32_mem_usage_phy", r.dwMemUsagePhy},   {"uint32_is_wireless", r.dwIsWireless},
    };
    for (const auto& f : figures) body->SetDWord(f.key, f.value);
    body->SetDWord("uint32_protocol", param.eProtocol);
    body->SetStr("str_os", pc.os.c_str());
    body->SetDWord("uint32_flow_method", param.dwFlowMethod);
    // Set whatever the flow method is, unlike in the two builders above, which test for 1 first.
    // The success number is not in this table because it depends on the result.
    const struct {
        const char* key;
        uint32_t value;
    } flow[] = {
        {"uint32_flow_frame_rate", r.dwFrameRate},           {"uint32_flow_upload_frame_cnt", r.dwUploadFrameCnt},
        {"uint32_flow_upload_size", r.dwUploadSize},         {"uint32_flow_upload_duration", r.dwUploadDuration},
        {"uint32_flow_framebuf_size", r.dwFrameBufSize},     {"uint32_flow_frameloss_cnt", r.dwFrameLossCnt},
        {"uint32_download_time", r.nDownloadTime},           {"uint32_flow_video_resolution", r.dwVideoResolution},
        {"uint32_flow_audio_samplerate", r.dwAudioSampleRate}, {"uint32_flow_avg_audio_bitrate", r.dwAvgAudioBitrate},
    };
    for (const auto& f : flow) body->SetDWord(f.key, f.value);
    PutPcInfo(body, pc);
    PutSkipNativeAndUrl(body, param);
    // Same rule as for a pull, with the upload's own count: uploadTryCount 1 gives 2. Being set
    // last does not move it on the wire, where it comes ahead of the machine figures.
    if (r.nResult == kResultOk) body->SetDWord("uint32_sucess_num", uploadTryCount + 1);
    return Request(2, "msg_subcmd_0x2_body", body);
}

// The upload's sign of life, so it carries no result code and no system name, only the upload's
// limits, the frame time and the machine figures.
CComPtr<IMVData> BuildHeartBeatReport(const VideoTestParam& param, uint32_t frameTime, const PcFigures& pc) {
    CComPtr<IMVData> body = NewBag();
    PutSendback(body, param);
    body->SetStr("str_flow_upload_url", param.strFlowUploadUrl.c_str());
    body->SetDWord("uint32_max_upload_duration", param.dwMaxUploadDuration);
    body->SetDWord("uint32_upload_heart_interval", param.dwUploadHeartInterval);
    body->SetDWord("uint32_frame_time", frameTime);
    PutPcInfo(body, pc);
    return Request(3, "msg_subcmd_0x3_body", body);
}

void SendEndFlag(uint32_t mediaType, uint32_t duration, const VideoTestParam& last, IHostCSSink* sink) {
    VQT_LOG(L"SendEndFlag, dwMediaType = %d,dwDuration = %d", mediaType, duration);
    uint32_t wireless = 0;
    // A failed query is only logged and the report still goes out, normally with the 0 set above.
    // A 0 in the report can thus mean either "not wireless" or "not known".
    if (!IsWireless(wireless)) VQT_LOG(L"get IsWireless Failed");
    Send(BuildEndFlagReport(mediaType, duration, wireless, GatherPcFigures(), last), sink);
}

void SendInfo(const VideoTestParam& param, const VideoTestResult& r, uint32_t tryCount, IHostCSSink* sink) {
    VQT_LOG(L"SendInfo, nResult = %d,nRedirectCnt = %d,nScheduleTime = %d,nDnsTime = %d , nTcpconnTime = %d, "
            L"nFirstDelay = %d, nHttpCode = %d,nFirstFrameDelay = %d,nPlayDuration = %d,nStuckDuration = %d "
            L"nPkgSize = %d,nStuckCnt = %d,nFirstPlayDelay = %d,nRestDuration = %d,nDownloadTime = %d,"
            L"nProxyType = %d,nHandShakeTime=%d,nStreamConnectTime=%d,nDtsAbnormalCnt=%d,nFrameLeapCnt=%d,"
            L"dwCpuUsage=%d,dwMemUsagePhy=%d,dwIsWireless=%d",
            r.nResult, r.nRedirectCnt, r.nScheduleTime, r.nDnsTime, r.nTcpconnTime, r.nFirstDelay, r.nHttpCode,
            r.nFirstFrameDelay, r.nPlayDuration, r.nStuckDuration, r.nPkgSize, r.nStuckCnt, r.nFirstPlayDelay,
            r.nRestDuration, r.nDownloadTime, r.nProxyType, r.nHandShakeTime, r.nStreamConnectTime,
            r.nDtsAbnormalCnt, r.nFrameLeapCnt, r.dwCpuUsage, r.dwMemUsagePhy, r.dwIsWireless);
    // The machine figures are gathered after the log line above, so the PCInfo line follows the
    // SendInfo line in the log.
    Send(BuildTestInfoReport(param, r, tryCount, GatherPcFigures()), sink);
}

// Asks only for the system name and skips GetPCInfo, as the rejection body has no place for cores,
// clock or memory.
void SendVideoTestInfo_ErrorReject(const VideoTestResult& result, const VideoTestParam& param, IHostCSSink* sink) {
    VQT_LOG(L"SendVideoTestInfo_ErrorReject, nResult = %d", result.nResult);
    Send(BuildErrorRejectReport(result, param, Util::Misc::GetOSName()), sink);
}

void SendUploadInfo(const VideoTestParam& param, const VideoTestResult& r, uint32_t uploadTryCount,
                    IHostCSSink* sink) {
    // The text starts with SendInfo just as the pull sender's does; the flow fields tell the two
    // apart in a log.
    VQT_LOG(L"SendInfo, nResult=%d, nDnsTime=%d, nTcpconnTime=%d,nDownloadTime=%d,nProxyType=%d,"
            L"nHandShakeTime=%d, nStreamConnectTime=%d,\t\t\t\t\t\t dwCpuUsage=%d, dwMemUsagePhy=%d, "
            L"dwIsWireless=%d, dwFlowMethod=%d, dwFrameRate=%d, dwUploadFrameCnt=%d, dwUploadSize=%d, "
            L"dwUploadDuration=%d,\t\t\t\t\t\t dwFrameBufSize=%d, dwFrameLossCnt=%d, dwAudioSampleRate=%d, "
            L"dwAvgAudioBitrate=%d",
            r.nResult, r.nDnsTime, r.nTcpconnTime, r.nDownloadTime, r.nProxyType, r.nHandShakeTime,
            r.nStreamConnectTime, r.dwCpuUsage, r.dwMemUsagePhy, r.dwIsWireless, r.dwFlowMethod, r.dwFrameRate,
            r.dwUploadFrameCnt, r.dwUploadSize, r.dwUploadDuration, r.dwFrameBufSize, r.dwFrameLossCnt,
            r.dwAudioSampleRate, r.dwAvgAudioBitrate);
    Send(BuildUploadInfoReport(param, r, uploadTryCount, GatherPcFigures()), sink);
}

void SendHeartBeat(const VideoTestParam& param, uint32_t frameTime, IHostCSSink* sink) {
    VQT_LOG(L"SendHeartBeat: uint32_max_upload_duration=%d, uint32_upload_heart_interval=%d",
            param.dwMaxUploadDuration, param.dwUploadHeartInterval);
    // GetPCInfo is called directly instead of through GatherPcFigures: the heartbeat does not
    // report the system name, so `os` stays empty, and the log line can include the frame time.
    PcFigures pc;
    GetPCInfo(pc.cores, pc.mhz, pc.memMb);
    CComPtr<IMVData> request = BuildHeartBeatReport(param, frameTime, pc);
    VQT_LOG(L"PCInfo, cpuCoreCnt = %d, cpuCoreFrequency = %d,memSize = %d, frameTime=%d", pc.cores, pc.mhz,
            pc.memMb, frameTime);
    Send(request, sink);
}

}  // namespace vqt
