/*
 * Runs one HTTP download and turns the client's callbacks into probe events. Start builds the
 * client from the parameters, the connection and redirect callbacks fill m_figures, and OnRecvData
 * checks the signature and passes the bytes on. Refused redirects, wrong data, a reached limit and
 * completion all go through End, which reports the figures and then the result code, once. A web
 * test instead stops at its first data and reports that. m_state serves to tell a failed connect
 * from later failures.
 */
#include "camera/vqt/http_flv_download.h"

#include <arpa/inet.h>

#include <cstring>
#include <cwctype>

#include "camera/vqt/test_clock.h"
#include "camera/vqt/vqt_log.h"
#include "platform/host/mv_string.h"

namespace vqt {
namespace {

// These go out as the code of OnHttpEnd. Zero, which has no name here, stands for a normal end or
// a reached receive limit.
constexpr int32_t kResultRedirectRefused = 101;
constexpr int32_t kResultConnectFailed = 104;
constexpr int32_t kResultNoBody = 105;
constexpr int32_t kResultTooManyRedirects = 106;
constexpr int32_t kResultHttpStatus = 107;
constexpr int32_t kResultNotFlv = 110;
constexpr int32_t kResultNoStatus = 114;
constexpr int32_t kResultNoData = 123;
constexpr int32_t kResultRedirectStatus = 200;
constexpr uint32_t kMaxRedirects = 10;

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
    const size_t n = std::wcslen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

// 404 becomes 40, then 4; a status of 0 stays 0, which no status class matches.
uint32_t FirstDigit(uint32_t value) {
    while (value >= 10) value /= 10;
    return value;
}

}  // namespace

HttpFlvDownload::HttpFlvDownload(const VideoTestParam& param, std::shared_ptr<ProbeEvents> events,
                                 VideoTestLimits limits)
    : m_param(param), m_events(std::move(events)), m_limits(std::move(limits)) {
    // Taken at construction, not in Start; the schedule time of a redirect is counted from here.
    m_attemptStart = GetTickCountms(L"");
}

HttpFlvDownload::~HttpFlvDownload() { Stop(); }

bool HttpFlvDownload::Start() {
    Stop();
    m_client = std::make_unique<CHttpClient>();
    m_client->SetEventMask(0x5f);
    m_client->SetNoInternalBuffer(1);
    m_client->SetDontLogURL(1);
    // Set before the loop, so that a Host entry among the headers has the last word.
    m_client->SetHost(m_param.strHost);
    for (const auto& [key, value] : m_param.headers) {
        if (EqualsNoCase(key, L"Host")) {
            m_client->SetHost(value);
        } else if (EqualsNoCase(key, L"Cookie")) {
            m_client->SetNoInternalCookie(1);
            m_client->AddCookie(value);
        } else if (EqualsNoCase(key, L"Accept")) {
            m_client->SetAccept(value);
        } else if (EqualsNoCase(key, L"User-Agent")) {
            m_client->SetUserAgent(value);
        } else if (EqualsNoCase(key, L"Connection")) {
            // Any value but "close" is dropped, not passed on as a custom header; Accept-Encoding
            // below does the same for any value but "identity".
            if (EqualsNoCase(value, L"close")) m_client->SetConnectionClose(1);
        } else if (EqualsNoCase(key, L"Accept-Encoding")) {
            if (EqualsNoCase(value, L"identity")) m_client->SetAcceptEncodingIndentity(1);
        } else if (EqualsNoCase(key, L"Cache-Control")) {
            m_client->SetCacheControl(value);
        } else {
            m_client->AddCustomHeader(key, L"%s", value);
        }
    }
    // Set before the request goes out, as a callback may move the state on and must not be
    // overwritten afterwards.
    m_state = kRequested;
    return m_client->DownloadToBuffer(m_param.strUrl, 0, this);
}

void HttpFlvDownload::Stop() {
    if (!m_client) return;
    // Saved while the client still exists, so StatusCode can answer after the reset.
    m_statusCode = m_client->GetStatusCode();
    m_client->Cancel();
    m_client.reset();
}

uint32_t HttpFlvDownload::StatusCode() { return m_client ? m_client->GetStatusCode() : m_statusCode; }

bool HttpFlvDownload::IsWebTest() const {
    // Protocol 3 is never a web test, whatever its method.
    return m_param.eProtocol != 3 && (m_param.dwUseMethod == 2 || m_param.dwUseMethod == 3);
}

void HttpFlvDownload::End(int32_t code) {
    if (m_bEnded) return;
    // Set before Stop, so a completion callback that arrives during the cancel cannot report a
    // second end.
    m_bEnded = true;
    const uint32_t status = StatusCode();
    Stop();
    m_events->OnHttpFigures(m_figures);
    m_events->OnHttpEnd(code, status);
}

HRESULT HttpFlvDownload::OnConnecting(uint32_t, uint32_t) {
    m_connectingTime = GetTickCountms(L"OnConnecting clock");
    m_state = kConnecting;
    return S_OK;
}

HRESULT HttpFlvDownload::OnConnected(uint32_t, const wchar_t* address) {
    m_connectedTime = GetTickCountms(L"OnConnected clock");
    m_figures.nTcpconnTime = m_connectedTime - m_connectingTime;
    in_addr addr{};
    const std::string text = Util::Convert::Utf8FromWS(address ? address : L"");
    // Kept in host byte order, the first octet highest. Null, IPv6 or unreadable text gives 0.
    m_figures.dwServerIp = inet_pton(AF_INET, text.c_str(), &addr) == 1 ? ntohl(addr.s_addr) : 0;
    m_state = kConnected;
    return S_OK;
}

HRESULT HttpFlvDownload::OnDownloadStart(uint32_t, int64_t) {
    m_state = kStarted;
    VQT_LOG(L"OnDownloadStart");
    return S_OK;
}

HRESULT HttpFlvDownload::OnRedirected(uint32_t, const wchar_t* url, uint32_t) {
    const uint32_t t = GetTickCountms(L"OnRedirected clock");
    m_figures.refTime = t;
    m_figures.nScheduleTime = t - m_attemptStart;
    m_figures.nRedirectCnt += 1;
    // Count, time and target are recorded before the checks, so a refused redirect still shows in
    // the figures.
    m_figures.strLastUrl = url ? url : L"";
    // The tenth redirect is still followed up; the eleventh ends the download with 106.
    if (m_figures.nRedirectCnt > kMaxRedirects) {
        End(kResultTooManyRedirects);
        return E_FAIL;
    }
    // The new target must pass the URL check for the protocol's schemes. A protocol of 5 or more
    // uses entry 0, which keeps the index in range.
    if (!IsAllowedUrl(L"redirect", m_figures.strLastUrl, m_limits.urlSchemes[m_param.eProtocol < 5 ? m_param.eProtocol : 0],
                      m_limits)) {
        End(kResultRedirectRefused);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT HttpFlvDownload::OnRecvData(uint32_t, uint32_t, uint32_t, const uint8_t* data, uint32_t length) {
    // Data delivered after the end is dropped before it can change the state or the figures.
    if (m_bEnded) return S_OK;
    m_state = kReceiving;
    if (!m_bFirstDataSeen) {
        const uint32_t now = GetTickCountms(L"OnRecvData First Data clock");
        m_figures.nFirstDelay = now - m_connectedTime;
        VQT_LOG(L"OnRecvData, First Data~");
        m_bFirstDataSeen = true;
        // A web test needs only the first delay, so the bytes are neither checked for a signature
        // nor counted or passed on.
        if (IsWebTest()) {
            m_statusCode = StatusCode();
            Stop();
            m_events->OnHttpFigures(m_figures);
            m_events->OnHttpFirstData();
            return S_OK;
        }
        m_events->OnHttpFirstData();
    }
    // The signature may come in pieces: the first three bytes decide, whatever the chunks.
    uint32_t used = 0;
    while (m_signatureLength < 3 && used < length) m_signature[m_signatureLength++] = data[used++];
    // No verdict before three bytes are in: a first chunk "FL" is passed on, and an "X" after it
    // ends the download with 110.
    if (m_signatureLength == 3 && !(m_signature[0] == 'F' && m_signature[1] == 'L' && m_signature[2] == 'V')) {
        VQT_LOG(L"OnRecvData, Not FLV!!~");
        End(kResultNotFlv);
        return S_OK;
    }
    m_events->OnHttpData(data, length);
    m_figures.nPkgSize += length;
    // Checked after delivery, so the chunk that crosses the limit is passed on whole: with a limit
    // of 1000 and chunks of 600, the download ends at 1200. A limit of 0 means none.
    if (m_param.dwMaxRecvLen != 0 && m_figures.nPkgSize > m_param.dwMaxRecvLen) {
        VQT_LOG(L"Stop By MaxRecvLen");
        End(0);
    }
    return S_OK;
}

HRESULT HttpFlvDownload::OnDownloadComplete(CHttpClient* client, int32_t errorCode) {
    VQT_LOG(L"OnDownloadComplete, error_code =  %d", static_cast<int>(errorCode));
    // A null client leaves the status saved earlier.
    if (client) m_statusCode = client->GetStatusCode();
    int32_t code = 0;
    // A closed connection counts as a normal end once data has arrived; without data, both cases
    // give 123.
    if (errorCode == kHttpEndComplete || errorCode == kHttpEndClosed) {
        if (!m_bFirstDataSeen) code = kResultNoData;
    } else if (m_state == kConnecting) {
        // Still connecting means OnConnected did not follow, so there is no status of this
        // connection to judge by.
        code = kResultConnectFailed;
    } else {
        // The order decides: 200 without data gives 105, status 0 gives 114, 302 or a 200 that
        // broke off after data gives 200, and 404 gives 107.
        const uint32_t digit = FirstDigit(m_statusCode);
        if (digit == 2 && !m_bFirstDataSeen) {
            code = kResultNoBody;
        } else if (m_statusCode == 0) {
            code = kResultNoStatus;
        } else if (digit == 2 || digit == 3) {
            code = kResultRedirectStatus;
        } else {
            code = kResultHttpStatus;
        }
    }
    End(code);
    return S_OK;
}

}  // namespace vqt
