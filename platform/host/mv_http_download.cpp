/*
 * Drives the base library's HTTP client for one request at a time and turns its completion into a
 * report to the sink. The public start methods check their arguments and meet in Begin, which
 * cancels what came before, sets up the client and starts the transfer. The client answers through
 * Relay to OnClientDone, which stores the result and posts a task to the main loop; that task
 * calls the sink. The task recognises a dead object by m_pSelf and an outdated request by
 * m_u64Generation. Results stay readable until the next start, cancel or destruction.
 */
#include "platform/host/mv_http_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/base/http_client.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/host/host_files.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"

namespace {

constexpr const char* kTag = "MVHttpDownload";
constexpr char16_t kIfModifiedSince[] = u"If-Modified-Since: ";

// Without a main loop the check passes. The negated string literal is simply false, so the
// assertion fires with its text as the message; where assertions are compiled out, the log line is
// all that happens and the call goes on.
void CheckOnMain(const char* where) {
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    if (loop && !loop->BelongsToCurrentThread()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s called off the main loop", where);
        assert(!"CMVHttpDownload off the main loop");
    }
}

// A value that does not fit 32 bits gives the default instead of being cut: -1 with a default of
// 30000 yields 30000. Zero is in range and is passed on.
uint32_t SettingMs(const char* key, int64_t def) {
    const int64_t value = vx::Settings::Instance().GetInt(key, def);
    return value < 0 || value > UINT32_MAX ? static_cast<uint32_t>(def) : static_cast<uint32_t>(value);
}

std::u16string HttpDate(int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // HTTP dates use English names, while strftime would follow the process's locale. For
    // 784111777 the result is "Sun, 06 Nov 1994 08:49:37 GMT", 29 characters.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return vx::Utf8ToUtf16(text);
}

// The seconds of an RFC 7231 date ("Sun, 06 Nov 1994 08:49:37 GMT"); 0 for anything else.
int64_t ParseHttpDate(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // A null end means the pattern did not match; anything but the terminator there means text was
    // left over after "GMT".
    if (!end || *end != '\0') return 0;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return static_cast<int64_t>(timegm(&tm));
}

// A new file for one download in the host's temporary folder; names never repeat in a process,
// so deleting a stale name can never hit another download's file.
std::string MakeTempFile() {
    static std::atomic<uint64_t> s_nCounter{0};
    const std::string path = host::GetHostTempFolder() + "nexdl-" + std::to_string(::getpid()) + "-" +
                             std::to_string(++s_nCounter);
    // O_EXCL makes the call fail on a name that already exists, for instance one left by an
    // earlier process with the same id, instead of reusing that file. Only the empty file is made
    // here; the client gets it by path.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "cannot make a temporary file %s", path.c_str());
        return {};
    }
    ::close(fd);
    return path;
}

}  // namespace

class CMVHttpDownload::Relay : public IHttpClientSink {
public:
    explicit Relay(CMVHttpDownload* owner) : m_pOwner(owner) {}
    void OnDownloadComplete(uint32_t code) override { m_pOwner->OnClientDone(code); }

private:
    CMVHttpDownload* const m_pOwner;
};

// m_pSelf owns a small cell with this address, not the object. No other strong reference is kept,
// so a weak one expires when the object is destroyed.
CMVHttpDownload::CMVHttpDownload()
    : m_pRelay(std::make_unique<Relay>(this)), m_pSelf(std::make_shared<CMVHttpDownload*>(this)) {
    CheckOnMain("CMVHttpDownload");
}

CMVHttpDownload::~CMVHttpDownload() {
    CheckOnMain("~CMVHttpDownload");
    CancelDownload();
    // Deleted here, before the members are destroyed, because the client still points to the
    // relay.
    delete m_pClient;
}

// The sink is not owned, and it is looked up when the report runs, so a change made before then
// still counts.
void CMVHttpDownload::SetUIInterface(CMVHttpDownloadSink* sink) { m_pSink = sink; }

// Stays true after the transfer has ended until the posted report runs.
bool CMVHttpDownload::IsRunning() const { return m_bRunning; }

void CMVHttpDownload::ClearRequestHeader() { m_vecHeaders.clear(); }

void CMVHttpDownload::SetWithCookie(bool) {}

bool CMVHttpDownload::AddRequestHeader(const std::wstring& line) {
    // A line break ends a header in HTTP, so such a line would reach the server as more than one.
    if (line.find_first_of(L"\r\n") != std::wstring::npos) {
        const std::string name = Util::Convert::Utf8FromWS(line.substr(0, line.find(L':')));
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "header %s refused: a line break in it", name.c_str());
        return false;
    }
    m_vecHeaders.push_back(vx::Utf8ToUtf16(Util::Convert::Utf8FromWS(line)));
    return true;
}

int CMVHttpDownload::Download(const wchar_t* url, const SYSTEMTIME* ifModifiedSince, const wchar_t* savePath,
                              uint32_t flags, void* reserved) {
    // Refused before Begin, so a request already running carries on.
    if (savePath || flags || reserved) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "a download to a path of the caller's is not offered");
        return 0;
    }
    return Begin(url, Kind::kFile, ifModifiedSince, nullptr, 0) ? 1 : 0;
}

int CMVHttpDownload::DownloadToBuffer(const wchar_t* url, const SYSTEMTIME* ifModifiedSince) {
    return Begin(url, Kind::kBuffer, ifModifiedSince, nullptr, 0) ? 1 : 0;
}

int CMVHttpDownload::HttpRequestToBuffer(const wchar_t* url, uint32_t method, const uint8_t* body,
                                         uint32_t length) {
    // A null body is accepted with length 0, which posts nothing.
    if (method != 1 || (!body && length)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "request method %u with %u bytes is not offered", method, length);
        return 0;
    }
    return Begin(url, Kind::kPost, nullptr, body, length) ? 1 : 0;
}

// Also clears the results of a finished request, and deletes its file. The headers and the client
// are kept for the next one.
void CMVHttpDownload::CancelDownload() {
    CheckOnMain("CancelDownload");
    ++m_u64Generation;  // a report already posted finds itself stale
    if (m_pClient) m_pClient->Cancel();
    m_bRunning = false;
    DropTempFile();
    m_strDoneFile.clear();
    m_bufBody.clear();
    m_nLastModified = 0;
}

bool CMVHttpDownload::Begin(const wchar_t* url, Kind kind, const SYSTEMTIME* ifModifiedSince, const uint8_t* body,
                            uint32_t length) {
    // Comes first, so even a call without a URL ends the earlier request.
    CancelDownload();
    if (!url || !*url) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "no URL to download");
        return false;
    }
    // The client is made once and reused, so the time-out settings are read at this object's first
    // request only.
    if (!m_pClient) {
        m_pClient = vx_create_httpclient(nullptr);
        m_pClient->SetSink(m_pRelay.get());
        m_pClient->SetTimeouts(SettingMs("http_download.connect_ms", 30000), SettingMs("http_download.stall_ms", 30000),
                               SettingMs("http_download.total_ms", 300000));
    }
    if (ifModifiedSince) {
        // The headers outlast a request, so without this a second conditional download would send
        // two dates.
        std::erase_if(m_vecHeaders, [](const std::u16string& h) { return h.rfind(kIfModifiedSince, 0) == 0; });
        m_vecHeaders.push_back(kIfModifiedSince + HttpDate(CMVTime(*ifModifiedSince).GetTime()));
    }
    for (const std::u16string& header : m_vecHeaders) m_pClient->AddHeader(header);
    const uint64_t cap = static_cast<uint64_t>(vx::Settings::Instance().GetInt("http_download.max_bytes", 32 << 20));
    const std::string target = Util::Convert::Utf8FromWS(url);
    bool started = false;
    // OnClientDone uses the kind to find the answer, so it has to be set before the client starts.
    m_kind = kind;
    if (kind == Kind::kFile) {
        m_strTempFile = MakeTempFile();
        started = !m_strTempFile.empty() && m_pClient->DownloadToFile(target, m_strTempFile, cap, 1);
    } else if (kind == Kind::kBuffer) {
        started = m_pClient->DownloadToMemory(vx::Utf8ToUtf16(target), cap);
    } else {
        started = m_pClient->PostData(target, vx::stream(body, length));
    }
    if (!started) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "cannot start a request of %s", target.c_str());
        DropTempFile();
        return false;
    }
    // Even if the client has already finished, the report is a later task on this loop, so it
    // cannot run before this line.
    m_bRunning = true;
    return true;
}

void CMVHttpDownload::OnClientDone(uint32_t code) {
    // 0 is the client's success code; 404, for example, becomes kMVDownloadFailed.
    const int32_t result = code == 0 ? kMVDownloadOk : code == 304 ? kMVDownloadNotModified : kMVDownloadFailed;
    std::string lastModified;
    m_nLastModified = m_pClient->GetResponseHeader("Last-Modified", lastModified) ? ParseHttpDate(lastModified) : 0;
    if (result == kMVDownloadOk && m_kind == Kind::kFile) {
        // m_strTempFile keeps its value as well, so the next cancel or the destructor still finds
        // the file to delete.
        m_strDoneFile = Util::Convert::Utf8ToWS(m_strTempFile);
    } else if (result == kMVDownloadOk) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        m_pClient->GetResponseBody(data, size);
        // A copy, so the body no longer depends on the client's own buffer.
        m_bufBody.assign(data, data + size);
    } else {
        DropTempFile();
    }
    // A task of its own: the sink may destroy this object, with the client, inside the report.
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    if (!loop) return;
    // Captures no plain pointer to this object. If the request was number 5 and a cancel has
    // raised the counter to 6, the task returns without a report.
    loop->Post([weak = std::weak_ptr<CMVHttpDownload*>(m_pSelf), generation = m_u64Generation, result] {
        const std::shared_ptr<CMVHttpDownload*> self = weak.lock();
        if (!self || (*self)->m_u64Generation != generation) return;
        CMVHttpDownload* download = *self;
        // Cleared before the call, so the sink can start another request from inside it. Nothing
        // may touch the object after the sink returns.
        download->m_bRunning = false;
        if (download->m_pSink) download->m_pSink->OnDownloadComplete(download, result);
    });
}

std::wstring CMVHttpDownload::GetDownloadedFilePath() const { return m_strDoneFile; }

HRESULT CMVHttpDownload::GetDownloadedBuffer(IMVBuffer** out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Each call makes a new buffer, which the caller releases; an empty body gives one of size 0.
    const HRESULT hr = Util::Data::CreateMVBuffer(out);
    if (FAILED(hr)) return hr;
    return (*out)->SetContent(m_bufBody.data(), static_cast<uint32_t>(m_bufBody.size()));
}

CMVTime CMVHttpDownload::GetLastModifyTime() const { return CMVTime(m_nLastModified); }

void CMVHttpDownload::DropTempFile() {
    if (m_strTempFile.empty()) return;
    std::error_code ec;
    // The error code form does not throw, so a file its user has already deleted or moved does no
    // harm, even in the destructor.
    std::filesystem::remove(m_strTempFile, ec);
    m_strTempFile.clear();
}
