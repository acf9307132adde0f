// The safety checks of a video-quality test command, in one place. The command names the hosts the
// PC connects to and the headers it sends, so every URL field must use a scheme allowed for it and
// a listed host, header keys must be tokens, no text may carry control characters (URLs no white
// space either: the RTMP library reads " key=value" options after a space), and every size and
// interval stays within a bound. Each bound and list is a setting; the defaults keep tests and the
// demo on loopback. URLs carry stream tokens: a refusal logs the field, scheme and host only.
// Pure functions over their arguments and the settings store; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vqt {

struct VideoTestParam;

struct VideoTestLimits {
    uint32_t maxHeaders = 32;              // "vqt.max_headers"
    uint32_t maxHeaderKeyLen = 128;        // "vqt.max_header_key_len"
    uint32_t maxHeaderValueLen = 4096;     // "vqt.max_header_value_len"
    uint32_t maxUrlLen = 2048;             // "vqt.max_url_len"
    uint32_t maxSendbackLen = 4096;        // "vqt.max_sendback_len"
    uint32_t minFrameBufIntervalMs = 100;  // "vqt.min_framebuf_interval_ms"; 0 would spin the main loop
    uint32_t minHeartIntervalMs = 500;     // "vqt.min_heart_interval_ms"
    uint32_t maxFrameBufSize = 1000;       // "vqt.max_framebuf_size"
    uint32_t maxJitterbufSize = 60000;     // "vqt.max_jitterbuf_size"
    uint32_t maxStuckThresholdMs = 60000;  // "vqt.max_stuck_threshold_ms"
    // The upload test's sample file: its metadata's frame rate, and its size in memory.
    uint32_t maxFrameRate = 240;                 // "vqt.max_frame_rate"
    uint32_t maxSampleBytes = 64 * 1024 * 1024;  // "vqt.max_sample_bytes"
    // Schemes of "str_url" by protocol 1 to 4 ("vqt.schemes.str_url.<protocol>").
    std::vector<std::string> urlSchemes[5] = {{}, {"http", "https"}, {"http", "https"}, {"rtmp"}, {"http", "https"}};
    std::vector<std::string> webkitUrlSchemes = {"http", "https"};   // "vqt.schemes.str_webkit_url"
    std::vector<std::string> flowSrcUrlSchemes = {"http", "https"};  // "vqt.schemes.str_flow_src_url"
    std::vector<std::string> flowUploadUrlSchemes = {"rtmp"};        // "vqt.schemes.str_flow_upload_url"
    // Exact host names, or "*.suffix" for any name under suffix ("vqt.allowed_hosts").
    std::vector<std::string> allowedHosts = {"127.0.0.1", "localhost", "::1"};

    // The defaults above, overridden by the settings store (lists are comma-separated).
    static VideoTestLimits FromSettings();
};

// Whether `url` is free of white space and control characters, uses one of `schemes` and names an
// allowed host; a refusal logs `field` with the scheme and host. The redirect targets of a pull are
// checked with this too.
bool IsAllowedUrl(const wchar_t* field, const std::wstring& url, const std::vector<std::string>& schemes,
                  const VideoTestLimits& limits);

// The checks above over a parsed command; false at the first refusal, with its log line.
bool CheckVideoTestParam(const VideoTestParam& param, const VideoTestLimits& limits);

}  // namespace vqt
