/*
 * Runs one HTTP GET on a worker thread and brings its results back to the main loop. Start copies
 * the client's settings into a Request, whose Run calls Attempt once per hop; the libcurl
 * callbacks parse the head and take in the body. The worker touches client fields and the sink
 * only through closures posted to that loop, so m_body and m_statusCode need no lock. Both threads
 * share the cancelled flag and, under the request's lock, the redirect answer. Each new download,
 * like the destructor, goes through Cancel, which joins the previous worker.
 */
#include "platform/host/host_http_client.h"

#include <curl/curl.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/host/host_files.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"

namespace {

constexpr const char* kTag = "HttpClient";
constexpr int64_t kDefaultMaxBuffer = 64 << 20;
// The client's own bound; callers that count redirects (the pull driver stops at 11) end first.
constexpr int kMaxRedirects = 30;
constexpr int kPollMs = 50;

// A CR or LF inside a value would end its header line early and let the rest pass as another
// header.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool IsHttpUrl(const std::string& url) {
    const auto lower = [&](size_t n) {
        std::string s = url.substr(0, n);
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(7) == "http://" || lower(8) == "https://";
}

}  // namespace

// One GET with its redirects, run by the worker; what it reports is posted to the main loop and
// dropped there once the request was cancelled.
struct CHttpClient::Request : std::enable_shared_from_this<Request> {
    CHttpClient* owner = nullptr;  // main loop only
    std::atomic<bool> cancelled{false};
    std::string url;
    std::vector<std::string> headers;
    uint32_t mask = 0;
    bool keepBody = false;
    uint64_t cap = 0;

    std::mutex lock;
    std::condition_variable answered;
    int redirectAnswer = -1;  // -1 waiting, 0 refused, 1 follow

    // The worker's view of the answer in progress.
    long status = 0;
    bool redirecting = false;
    bool chunked = false;
    bool tooLarge = false;
    uint64_t kept = 0;
    std::string location;

    // Runs `fn` on the main loop with the owner, unless the request was cancelled by then.
    template <class Fn>
    void Post(Fn fn) {
        Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
        if (!loop || cancelled.load()) return;
        // The closure shares ownership, so the request outlives a client that drops it while
        // events are still queued.
        loop->Post([self = shared_from_this(), fn = std::move(fn)]() mutable {
            if (self->cancelled.load() || !self->owner) return;
            fn(*self->owner);
        });
    }
    void Run();
    int32_t Attempt(std::string& next);
    bool AskRedirect(const std::string& target);
    void End(int32_t code);

    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnWrite(char* data, size_t size, size_t count, void* user);
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int OnPrereq(void* user, char* ip, char*, int, int);
};

CHttpClient::CHttpClient() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CHttpClient::~CHttpClient() {
    Cancel();
    RemoveFile();
}

HRESULT CHttpClient::GetUserdata(IMVData** bag) const {
    if (!bag) return E_POINTER;
    *bag = m_pUserBag.get();
    if (!*bag) return S_FALSE;
    (*bag)->AddRef();
    return S_OK;
}

bool CHttpClient::DownloadToFile(const std::wstring& url, uint32_t flags, IHttpClientEvents* sink) {
    return Start(url, flags, sink, true);
}

void CHttpClient::RemoveFile() {
    if (m_strFilePath.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(Util::Convert::Utf8FromWS(m_strFilePath), ignored);
    m_strFilePath.clear();
}

bool CHttpClient::WriteFile() {
    static std::atomic<uint64_t> next{0};
    std::error_code error;
    const std::filesystem::path folder = host::GetHostTempFolder();
    const std::filesystem::path file =
        folder / ("nex_http_" + std::to_string(::getpid()) + "_" + std::to_string(++next) + ".part");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_body.data()), static_cast<std::streamsize>(m_body.size()));
    // Closing flushes what is still buffered, so the test after it also catches a write that fails
    // late, such as on a full disk.
    out.close();
    if (!out) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "the download's file cannot be written");
        std::filesystem::remove(file, error);
        return false;
    }
    m_strFilePath = Util::Convert::Utf8ToWS(file.string());
    m_body.clear();
    return true;
}

void CHttpClient::SetEventMask(uint32_t mask) { m_mask = mask; }
void CHttpClient::SetNoInternalBuffer(int value) { m_noInternalBuffer = value != 0; }
void CHttpClient::SetDontLogURL(int value) { m_dontLogUrl = value != 0; }
void CHttpClient::SetNoInternalCookie(int value) { m_noInternalCookie = value != 0; }
void CHttpClient::SetConnectionClose(int value) { m_connectionClose = value != 0; }
void CHttpClient::SetAcceptEncodingIndentity(int value) { m_identity = value != 0; }

bool CHttpClient::AddCustomHeader(const std::wstring& key, const wchar_t* format, const std::wstring& value) {
    // The host's format is printf-like; the one it is given here is "%s" with the value.
    (void)format;
    const std::string k = Util::Convert::Utf8FromWS(key);
    const std::string v = Util::Convert::Utf8FromWS(value);
    if (k.empty() || HasLineBreak(k) || HasLineBreak(v) || k.find(':') != std::string::npos) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "header refused: a line break or colon in its key or value");
        return false;
    }
    m_headers.push_back(k + ": " + v);
    return true;
}

bool CHttpClient::SetHost(const std::wstring& host) { return host.empty() || AddCustomHeader(L"Host", L"%s", host); }
bool CHttpClient::SetAccept(const std::wstring& accept) { return AddCustomHeader(L"Accept", L"%s", accept); }
bool CHttpClient::SetUserAgent(const std::wstring& agent) { return AddCustomHeader(L"User-Agent", L"%s", agent); }
bool CHttpClient::SetCacheControl(const std::wstring& value) { return AddCustomHeader(L"Cache-Control", L"%s", value); }

bool CHttpClient::AddCookie(const std::wstring& cookie) {
    const std::string c = Util::Convert::Utf8FromWS(cookie);
    if (HasLineBreak(c)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "cookie refused: a line break in it");
        return false;
    }
    m_cookies += (m_cookies.empty() ? "" : "; ") + c;
    return true;
}

bool CHttpClient::DownloadToBuffer(const std::wstring& url, uint32_t flags, IHttpClientEvents* sink) {
    return Start(url, flags, sink, false);
}

// Ends the earlier download and removes its file before the arguments are checked, so a refused
// call still leaves the client idle. Headers, mask and cap are copied into the request, so
// changing them later affects the next download only.
bool CHttpClient::Start(const std::wstring& url, uint32_t flags, IHttpClientEvents* sink, bool toFile) {
    Cancel();
    RemoveFile();
    const std::string target = Util::Convert::Utf8FromWS(url);
    if (flags != 0 || !sink || !IsHttpUrl(target) || HasLineBreak(target)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DownloadToBuffer refused: not an http or https URL, or bad flags");
        return false;
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "DownloadToBuffer %s", m_dontLogUrl ? "(URL not logged)" : target.c_str());
    auto request = std::make_shared<Request>();
    request->owner = this;
    request->url = target;
    request->headers = m_headers;
    if (!m_cookies.empty()) request->headers.push_back("Cookie: " + m_cookies);
    if (m_connectionClose) request->headers.push_back("Connection: close");
    if (m_identity) request->headers.push_back("Accept-Encoding: identity");
    request->mask = m_mask;
    request->keepBody = !m_noInternalBuffer;
    request->cap = static_cast<uint64_t>(vx::Settings::Instance().GetInt("http_client.max_buffer_bytes", kDefaultMaxBuffer));
    m_sink = sink;
    m_bToFile = toFile;
    // WriteFile takes its data from m_body, so a file download keeps the body even when
    // SetNoInternalBuffer asked otherwise; the cap then applies to it as well.
    request->keepBody = request->keepBody || toFile;
    m_statusCode = 0;
    m_body.clear();
    try {
        m_worker = std::thread([request] { request->Run(); });
    } catch (const std::system_error&) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DownloadToBuffer: no thread");
        return false;
    }
    // Setting this after the thread has started is in order: the worker's events wait in the main
    // loop's queue until this call has returned. When no thread could be made, it stays null and
    // IsRunning answers false.
    m_request = std::move(request);
    return true;
}

bool CHttpClient::IsRunning() const { return m_request != nullptr; }

// Also needed after a download that ended by itself: its thread is finished but still joinable,
// and assigning a new std::thread over a joinable one terminates the process. With nothing running
// or left to join it does nothing.
void CHttpClient::Cancel() {
    if (m_request) {
        // Taken so the flag cannot change between AskRedirect's test of its wait condition and its
        // going to sleep, which would lose the wake-up. The guard ends before m_request is reset,
        // since the mutex lives inside the request.
        std::lock_guard lock(m_request->lock);
        m_request->cancelled.store(true);
        m_request->owner = nullptr;
        m_request->answered.notify_all();
    }
    m_request.reset();
    // The worker sees the cancel within one poll round and posts nothing more; joined, it can no
    // longer post to a loop that is going away.
    if (m_worker.joinable()) m_worker.join();
}

// Attempt gives an end code of 0 or more, or -1 for a redirect. With kMaxRedirects at 30, up to 31
// requests are sent; a redirect in the answer to the last one ends as kHttpEndStatus.
void CHttpClient::Request::Run() {
    std::string next = url;
    for (int redirects = 0;; ++redirects) {
        std::string target;
        const int32_t code = Attempt(target);
        if (cancelled.load()) return;
        if (code >= 0) return End(code);
        if (redirects >= kMaxRedirects) return End(kHttpEndStatus);
        if (!IsHttpUrl(target) || HasLineBreak(target) || !AskRedirect(target)) return End(kHttpEndRedirectRefused);
        url = target;
    }
}

// One request; answers its end code, or -1 with the redirect target in `next`.
int32_t CHttpClient::Request::Attempt(std::string& next) {
    // Each hop starts with fresh answer state; otherwise the redirecting flag of the last hop
    // would make OnWrite drop the real body.
    status = 0;
    redirecting = chunked = tooLarge = false;
    location.clear();
    if (mask & kHttpEvConnecting) Post([](CHttpClient& c) { c.m_sink->OnConnecting(0, 0); });
    CURL* e = curl_easy_init();
    if (!e) return kHttpEndTransfer;
    curl_slist* list = nullptr;
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Redirects are left to Run, which puts each one to AskRedirect first.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnPrereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    // Driven by hand rather than curl_easy_perform, so a cancel ends the transfer within one round.
    CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
    // With no multi handle, or with the loop left before a result, rc keeps its preset value and a
    // request not cancelled ends as kHttpEndTransfer.
    if (CURLM* multi = curl_multi_init()) {
        curl_multi_add_handle(multi, e);
        for (int running = 1; running && !cancelled.load();) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            if (running) curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        // The easy handle leaves the multi handle before either is cleaned up, and the length is
        // read while the easy handle still exists; the header list is freed after the handle that
        // uses it.
        curl_multi_remove_handle(multi, e);
        curl_multi_cleanup(multi);
    }
    curl_off_t length = -1;
    curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_easy_cleanup(e);
    curl_slist_free_all(list);
    if (redirecting && rc == CURLE_OK) {
        next = location;
        return -1;
    }
    // OnWrite sets tooLarge when it refuses a piece, which tells the cap apart from other write
    // errors.
    if (rc == CURLE_WRITE_ERROR && tooLarge) return kHttpEndTooLarge;
    if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT) return kHttpEndConnectFailed;
    if (rc != CURLE_OK) return kHttpEndTransfer;
    if (status == 304) return kHttpEndNotModified;
    if (status < 200 || status > 299) return kHttpEndStatus;
    // A 200 with Content-Length: 10 gives length 10 and kHttpEndComplete, and so does a chunked
    // one, whose length is -1. With neither, length is -1 and the code is kHttpEndClosed.
    return length < 0 && !chunked ? kHttpEndClosed : kHttpEndComplete;
}

// Holds the worker until the main loop has put the redirect to the sink, or until a cancel. With
// the redirect event masked out, the redirect is followed without asking.
bool CHttpClient::Request::AskRedirect(const std::string& target) {
    {
        std::lock_guard guard(lock);
        // Cleared before the question is posted, or the answer to an earlier redirect would
        // satisfy the wait at once.
        redirectAnswer = -1;
    }
    const std::wstring wide = Util::Convert::Utf8ToWS(target);
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    if (!loop) return false;
    loop->Post([self = shared_from_this(), wide] {
        bool follow = false;
        if (!self->cancelled.load() && self->owner) {
            CHttpClient* client = self->owner;
            // A handler may cancel or delete the client; it is not touched after the call.
            const HRESULT hr = (self->mask & kHttpEvRedirect) ? client->m_sink->OnRedirected(0, wide.c_str(), 0) : S_OK;
            follow = SUCCEEDED(hr) && !self->cancelled.load();
        }
        // Locked only once the handler has returned, because a Cancel made inside the handler
        // takes the same lock and would deadlock.
        std::lock_guard guard(self->lock);
        self->redirectAnswer = follow ? 1 : 0;
        self->answered.notify_all();
    });
    std::unique_lock guard(lock);
    answered.wait(guard, [&] { return redirectAnswer != -1 || cancelled.load(); });
    return redirectAnswer == 1 && !cancelled.load();
}

void CHttpClient::Request::End(int32_t code) {
    const uint32_t answerStatus = static_cast<uint32_t>(status);
    Post([self = shared_from_this(), code, answerStatus](CHttpClient& c) {
        c.m_statusCode = answerStatus;
        // Reset before the sink is called, so inside the event IsRunning is false and the handler
        // can start the next download; self keeps the request alive for the mask test.
        c.m_request.reset();
        int32_t end = code;
        if (c.m_bToFile && (code == kHttpEndComplete || code == kHttpEndClosed) && !c.WriteFile()) end = kHttpEndTransfer;
        if (self->mask & kHttpEvComplete) c.m_sink->OnDownloadComplete(&c, end);
    });
}

// libcurl hands over one head line per call, the blank closing line included. HTTP/1.1 302 Found
// sets status to 302, a Location line fills location, and the blank line then decides between a
// redirect and a start event. Returning less than the size given would abort the transfer, so each
// path returns all of it.
size_t CHttpClient::Request::OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Request*>(user);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // One attempt can bring several heads, such as a 100 before the 200; each status line
        // drops what the one before it left.
        r->status = 0;
        r->chunked = false;
        r->location.clear();
        const size_t space = line.find(' ');
        if (space != std::string::npos) r->status = std::strtol(line.c_str() + space + 1, nullptr, 10);
        return size * count;
    }
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // For an all-blank value find_last_not_of gives npos, and npos + 1 wraps to 0, which
        // empties the string.
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        if (name == "location") r->location = value;
        if (name == "transfer-encoding" && value.find("chunked") != std::string::npos) r->chunked = true;
        return size * count;
    }
    if (line != "\r\n" && line != "\n") return size * count;
    // The head is complete.
    if (r->status >= 100 && r->status < 200) return size * count;
    // A 3xx without a Location, as a 304 normally is, falls through and is reported like a plain
    // answer.
    if (r->status >= 300 && r->status < 400 && !r->location.empty()) {
        r->redirecting = true;
        return size * count;
    }
    if (r->mask & kHttpEvStart) {
        const auto status = static_cast<uint32_t>(r->status);
        r->Post([status](CHttpClient& c) {
            c.m_statusCode = status;
            c.m_sink->OnDownloadStart(status, -1);
        });
    }
    return size * count;
}

size_t CHttpClient::Request::OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Request*>(user);
    const size_t n = size * count;
    if (r->cancelled.load()) return 0;
    // A redirect's body, or an error page, is not the download.
    if (r->redirecting || r->status < 200 || r->status > 299) return n;
    if (r->keepBody) {
        // The piece that would pass the cap is refused whole: with a cap of 100 and 90 kept, 10
        // more bytes fit and 11 do not. The worker counts in kept because m_body belongs to the
        // main loop.
        if (r->kept + n > r->cap) {
            r->tooLarge = true;
            return 0;
        }
        r->kept += n;
    }
    // libcurl's buffer is valid only during this call, while the closure runs later on the main
    // loop.
    std::vector<uint8_t> bytes(data, data + n);
    r->Post([bytes = std::move(bytes), keep = r->keepBody, mask = r->mask](CHttpClient& c) {
        // Appended before the event, so a handler already finds the piece in GetDownloadBuffer;
        // the client is not touched after the sink returns, as it may be gone.
        if (keep) c.m_body.insert(c.m_body.end(), bytes.begin(), bytes.end());
        if (mask & kHttpEvData) c.m_sink->OnRecvData(0, 0, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    });
    return n;
}

// A nonzero answer makes libcurl abort the transfer.
int CHttpClient::Request::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Request*>(user)->cancelled.load() ? 1 : 0;
}

int CHttpClient::Request::OnPrereq(void* user, char* ip, char*, int, int) {
    auto* r = static_cast<Request*>(user);
    if (r->mask & kHttpEvConnected) {
        const std::wstring address = Util::Convert::Utf8ToWS(ip ? ip : "");
        r->Post([address](CHttpClient& c) { c.m_sink->OnConnected(0, address.c_str()); });
    }
    return CURL_PREREQFUNC_OK;
}
