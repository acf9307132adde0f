#include "camera/vqt/video_test_checks.h"

#include <algorithm>
#include <cwctype>

#include "camera/vqt/video_test_param.h"
#include "camera/vqt/vqt_log.h"
#include "platform/base/settings.h"
#include "platform/host/mv_string.h"

namespace vqt {
namespace {

uint32_t SettingU32(const char* key, uint32_t def) {
    const int64_t v = vx::Settings::Instance().GetInt(key, def);
    return v < 0 || v > UINT32_MAX ? def : static_cast<uint32_t>(v);
}

std::vector<std::string> SettingList(const std::string& key, const std::vector<std::string>& def) {
    const std::string text = vx::Settings::Instance().GetString(key, {});
    if (text.empty()) return def;
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        if (!item.empty()) out.push_back(std::move(item));
        start = end + 1;
    }
    return out;
}

bool IsControl(wchar_t c) { return c < 0x20 || c == 0x7F; }

// An HTTP token character.
bool IsTokenChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           std::wstring_view(L"!#$%&'*+-.^_`|~").find(c) != std::wstring_view::npos;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool HostAllowed(const std::string& host, const std::vector<std::string>& allowed) {
    for (const std::string& entry : allowed) {
        const std::string pattern = Lower(entry);
        if (pattern.rfind("*.", 0) == 0) {
            const std::string suffix = pattern.substr(1);  // ".suffix"
            if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        } else if (host == pattern) {
            return true;
        }
    }
    return false;
}

// Scheme and host of "scheme://[userinfo@]host[:port][/...]", lower case; empty when not that shape.
void SplitUrl(const std::string& url, std::string& scheme, std::string& host) {
    scheme.clear();
    host.clear();
    const size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0) return;
    scheme = Lower(url.substr(0, sep));
    if (scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+.-") != std::string::npos) {
        scheme.clear();
        return;
    }
    std::string authority = url.substr(sep + 3, url.find_first_of("/?#", sep + 3) - (sep + 3));
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close != std::string::npos) host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    host = Lower(host);
}

bool RefuseBound(const wchar_t* name, uint64_t value) {
    VQT_LOG(L"Param %ls = %d", name, static_cast<int>(value));
    return false;
}

bool NoControl(const wchar_t* field, const std::wstring& text) {
    if (std::none_of(text.begin(), text.end(), IsControl)) return true;
    VQT_LOG(L"Param %ls has a control character", field);
    return false;
}

bool CheckUrl(const wchar_t* field, const std::wstring& url, const std::vector<std::string>& schemes,
              const VideoTestLimits& limits) {
    if (url.size() > limits.maxUrlLen) return RefuseBound(L"UrlLen", url.size());
    return IsAllowedUrl(field, url, schemes, limits);
}

bool CheckHeaders(const VideoTestParam& param, const VideoTestLimits& limits) {
    if (param.headers.size() > limits.maxHeaders) return RefuseBound(L"HeaderCnt", param.headers.size());
    for (const auto& [key, value] : param.headers) {
        if (key.size() > limits.maxHeaderKeyLen) return RefuseBound(L"HeaderKeyLen", key.size());
        if (value.size() > limits.maxHeaderValueLen) return RefuseBound(L"HeaderValueLen", value.size());
        if (!std::all_of(key.begin(), key.end(), IsTokenChar)) {
            VQT_LOG(L"Param str_key is no token");
            return false;
        }
        // A tab is white space inside a header value; every other control character is refused.
        if (std::any_of(value.begin(), value.end(), [](wchar_t c) { return c != L'\t' && IsControl(c); })) {
            VQT_LOG(L"Param str_value has a control character");
            return false;
        }
    }
    return true;
}

}  // namespace

VideoTestLimits VideoTestLimits::FromSettings() {
    VideoTestLimits l;
    l.maxHeaders = SettingU32("vqt.max_headers", l.maxHeaders);
    l.maxHeaderKeyLen = SettingU32("vqt.max_header_key_len", l.maxHeaderKeyLen);
    l.maxHeaderValueLen = SettingU32("vqt.max_header_value_len", l.maxHeaderValueLen);
    l.maxUrlLen = SettingU32("vqt.max_url_len", l.maxUrlLen);
    l.maxSendbackLen = SettingU32("vqt.max_sendback_len", l.maxSendbackLen);
    l.minFrameBufIntervalMs = SettingU32("vqt.min_framebuf_interval_ms", l.minFrameBufIntervalMs);
    l.minHeartIntervalMs = SettingU32("vqt.min_heart_interval_ms", l.minHeartIntervalMs);
    l.maxFrameBufSize = SettingU32("vqt.max_framebuf_size", l.maxFrameBufSize);
    l.maxJitterbufSize = SettingU32("vqt.max_jitterbuf_size", l.maxJitterbufSize);
    l.maxStuckThresholdMs = SettingU32("vqt.max_stuck_threshold_ms", l.maxStuckThresholdMs);
    l.maxFrameRate = SettingU32("vqt.max_frame_rate", l.maxFrameRate);
    l.maxSampleBytes = SettingU32("vqt.max_sample_bytes", l.maxSampleBytes);
    for (int protocol = 1; protocol <= 4; ++protocol) {
        l.urlSchemes[protocol] =
            SettingList("vqt.schemes.str_url." + std::to_string(protocol), l.urlSchemes[protocol]);
    }
    l.webkitUrlSchemes = SettingList("vqt.schemes.str_webkit_url", l.webkitUrlSchemes);
    l.flowSrcUrlSchemes = SettingList("vqt.schemes.str_flow_src_url", l.flowSrcUrlSchemes);
    l.flowUploadUrlSchemes = SettingList("vqt.schemes.str_flow_upload_url", l.flowUploadUrlSchemes);
    l.allowedHosts = SettingList("vqt.allowed_hosts", l.allowedHosts);
    return l;
}

bool IsAllowedUrl(const wchar_t* field, const std::wstring& url, const std::vector<std::string>& schemes,
                  const VideoTestLimits& limits) {
    if (std::any_of(url.begin(), url.end(), [](wchar_t c) { return IsControl(c) || std::iswspace(c); })) {
        VQT_LOG(L"Param %ls has white space or a control character", field);
        return false;
    }
    std::string scheme, host;
    SplitUrl(Util::Convert::Utf8FromWS(url), scheme, host);
    const bool schemeOk = !scheme.empty() && std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
    if (schemeOk && !host.empty() && HostAllowed(host, limits.allowedHosts)) return true;
    VQT_LOG(L"Param %ls refused: scheme %ls, host %ls", field, Util::Convert::Utf8ToWS(scheme).c_str(),
            Util::Convert::Utf8ToWS(host).c_str());
    return false;
}

bool CheckVideoTestParam(const VideoTestParam& param, const VideoTestLimits& limits) {
    if (param.sendback && param.sendback->GetSize() > limits.maxSendbackLen)
        return RefuseBound(L"SendbackLen", param.sendback->GetSize());
    if (!CheckHeaders(param, limits)) return false;
    if (param.dwFlowMethod == 1) {
        if (param.dwFrameBufInterval < limits.minFrameBufIntervalMs)
            return RefuseBound(L"FrameBufInterval", param.dwFrameBufInterval);
        if (param.dwUploadHeartInterval < limits.minHeartIntervalMs)
            return RefuseBound(L"UploadHeartInterval", param.dwUploadHeartInterval);
        if (param.dwFrameBufSize > limits.maxFrameBufSize) return RefuseBound(L"FrameBufSize", param.dwFrameBufSize);
        return CheckUrl(L"str_flow_src_url", param.strFlowSrcUrl, limits.flowSrcUrlSchemes, limits) &&
               CheckUrl(L"str_flow_upload_url", param.strFlowUploadUrl, limits.flowUploadUrlSchemes, limits);
    }
    if (param.dwJitterbufSize > limits.maxJitterbufSize) return RefuseBound(L"JitterbufSize", param.dwJitterbufSize);
    if (param.dwStuckThreshold > limits.maxStuckThresholdMs)
        return RefuseBound(L"StuckThreshold", param.dwStuckThreshold);
    if (!NoControl(L"str_host", param.strHost)) return false;
    const std::vector<std::string>& schemes = limits.urlSchemes[param.eProtocol <= 4 ? param.eProtocol : 0];
    if (!CheckUrl(L"str_url", param.strUrl, schemes, limits)) return false;
    return param.strWebkitUrl.empty() ||
           CheckUrl(L"str_webkit_url", param.strWebkitUrl, limits.webkitUrlSchemes, limits);
}

}  // namespace vqt
