/*
 * Runs HTTP transfers on libcurl for clients that each live on a task. A client builds a Request
 * on its task, arms its timers and queues the request to the one network thread, which drives a
 * curl multi handle and is woken for additions and removals. Curl's callbacks fill the request
 * there and send reports back through PostToClient, which drops them once the client is gone, has
 * cancelled or has moved on. The two sides share the Request, and the client reads the answer from
 * it only after OnDone has handed it over.
 */
#include "platform/base/http_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/proxy.h"
#include "platform/base/task.h"

namespace {

constexpr const char* kTag = "base.http_client";
// Bounds the answer of a post, and that of a memory download asked for with a maxBytes of 0.
constexpr uint64_t kDefaultMemoryCap = 64ULL << 20;
// The first three end the request when they fire; the low-speed one first checks how much has
// moved.
enum : uint32_t { kTimerConnect = 1, kTimerStall = 2, kTimerTotal = 3, kTimerLowSpeed = 4 };

class CHttpClient;

// One transfer. The network thread owns it while it runs; the client reads the answer only after
// the completion was posted, which orders those reads after the network thread's last writes.
struct Request {
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // Curl reads the outgoing bytes straight from here, so this must stay unchanged while the
    // transfer runs.
    vx::stream postBody;
    FILE* file = nullptr;
    bool toMemory = true;
    bool post = false;  // progress counts the body going out
    uint64_t cap = 0;   // 0: none
    uint64_t received = 0;
    bool tooLarge = false;
    vx::stream body;
    std::vector<std::pair<std::string, std::string>> headers;
    long status = 0;
    // Set by the first head with a status of 200 or more, so OnHead is posted at most once per
    // request.
    bool headPosted = false;
    bool follow = false;
    bool redirectRefused = false;  // ended at a redirect it may not follow: completes with its status
    std::atomic<bool> cancelled{false};
    // Written by the network thread and read on the client's task while the transfer runs, hence
    // atomic.
    std::atomic<uint64_t> dlNow{0}, dlTotal{0}, ulNow{0}, ulTotal{0};
    std::atomic<bool> progressPending{false};

    // Where reports go: a client that may be gone by then, checked on its task. The client's
    // cancel clears the task under the lock, since the task may end right after it.
    std::mutex taskMutex;
    // Guarded by taskMutex; null means that nothing more may be posted.
    CVXTaskBase* task = nullptr;
    std::weak_ptr<CHttpClient*> owner;
    uint64_t generation = 0;
    // Curl's callbacks get a raw pointer and need a shared one to post with. It is weak so that
    // the request does not keep itself alive.
    std::weak_ptr<Request> self;

    // Runs when the last holder lets go, be it a queue, the network thread, the client or a posted
    // report. Finish clears `file` once it has closed it, so a file still set here belongs to a
    // transfer that never got that far.
    ~Request() {
        if (headerList) curl_slist_free_all(headerList);
        if (easy) curl_easy_cleanup(easy);
        if (file) std::fclose(file);
    }
};

// The value of the last header `name` (any case) of the answer so far; null when none.
const std::string* LastHeader(const Request& r, const char* name) {
    for (auto it = r.headers.rbegin(); it != r.headers.rend(); ++it) {
        // The pointer leads into r.headers, so it holds only until the next status line clears
        // them.
        if (strcasecmp(it->first.c_str(), name) == 0) return &it->second;
    }
    return nullptr;
}

// The process-wide network thread: a curl multi handle and a queue of handles to add or remove.
class CNetwork {
public:
    static CNetwork& Get() {
        static auto* net = new CNetwork;  // lives until the process ends
        return *net;
    }
    // The request is queued before the wake-up, so the loop finds it when it wakes. Of the multi
    // handle's calls, curl_multi_wakeup is the one made for use from other threads; the rest stay
    // in Loop.
    void Add(std::shared_ptr<Request> r) {
        {
            std::lock_guard lock(m_mutex);
            m_adds.push_back(std::move(r));
        }
        curl_multi_wakeup(m_multi);
    }
    void Remove(std::shared_ptr<Request> r) {
        {
            std::lock_guard lock(m_mutex);
            m_removes.push_back(std::move(r));
        }
        curl_multi_wakeup(m_multi);
    }

private:
    CNetwork() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_multi = curl_multi_init();
        // Started last, because Loop uses m_multi at once.
        std::thread([this] { Loop(); }).detach();
    }
    void Loop();
    void Finish(const std::shared_ptr<Request>& r, CURLcode rc);

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Request>> m_adds, m_removes;
    CURLM* m_multi;
    // These references keep each request alive while curl holds raw pointers to it.
    std::map<CURL*, std::shared_ptr<Request>> m_active;  // network thread only
};

// A request goes from NewRequest through the caller's own options to Start, and ends in OnDone or
// Cancel. m_pRunning holds it while in flight and m_pDone once it has completed; at most one of
// the two is set.
class CHttpClient : public IHttpClient, public CVXTimer {
public:
    // m_pSelf is the liveness token: posted reports hold it weakly, and it expires with the
    // client, so a late report finds nothing to call.
    explicit CHttpClient(CVXTaskBase* task)
        : CVXTimer(0, task), m_pTask(task), m_pSelf(std::make_shared<CHttpClient*>(this)) {}
    ~CHttpClient() override { Cancel(); }

    void SetSink(IHttpClientSink* sink) override { m_pSink = sink; }
    void SetMaxRedirects(uint32_t count) override { m_dwMaxRedirects = count; }
    // The values stay for later requests. Start alone reads the connect and total times, while the
    // stall time is read again at each report of progress.
    void SetTimeouts(uint32_t connectMs, uint32_t stallMs, uint32_t totalMs) override {
        m_dwConnectMs = connectMs;
        m_dwStallMs = stallMs;
        m_dwTotalMs = totalMs;
    }
    void SetLowSpeedLimit(uint64_t bytes, uint32_t intervalMs) override {
        m_u64LowSpeedBytes = bytes;
        m_dwLowSpeedMs = intervalMs;
    }
    void SetUseProxy(bool use) override { m_bUseProxy = use; }
    void SetFollowRedirects(bool follow) override { m_bFollow = follow; }
    void SetUserValue(uint64_t value) override { m_u64UserValue = value; }
    void AddHeader(const vx::strutf16& line) override { m_headers.push_back(vx::Utf16ToUtf8(line)); }

    bool PostData(const vx::strutf8& url, vx::stream body) override {
        auto r = NewRequest(url);
        if (!r) return false;
        // The body moves in before its address is taken, since curl keeps the pointer set below
        // and makes no copy.
        r->postBody = std::move(body);
        r->post = true;
        curl_easy_setopt(r->easy, CURLOPT_POST, 1L);
        curl_easy_setopt(r->easy, CURLOPT_POSTFIELDS, r->postBody.GetBuffer());
        // Without an explicit size curl would measure the body as a C string and stop at its first
        // zero byte.
        curl_easy_setopt(r->easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(r->postBody.GetSize()));
        r->cap = kDefaultMemoryCap;
        return Start(std::move(r));
    }
    bool DownloadToFile(const vx::strutf8& url, const vx::strutf8& path, uint64_t maxBytes,
                        int truncate) override {
        auto r = NewRequest(url);
        if (!r) return false;
        r->file = std::fopen(path.c_str(), truncate ? "wb" : "ab");
        // By now NewRequest has already ended the earlier request and dropped its answer, so a
        // false return does not bring those back.
        if (!r->file) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "cannot write %s", path.c_str());
            return false;
        }
        r->toMemory = false;
        // Zero stays zero here, which leaves a file without a cap, unlike a download to memory.
        r->cap = maxBytes;
        return Start(std::move(r));
    }
    bool DownloadToMemory(const vx::strutf16& url, uint64_t maxBytes) override {
        auto r = NewRequest(vx::Utf16ToUtf8(url));
        if (!r) return false;
        r->cap = maxBytes ? maxBytes : kDefaultMemoryCap;
        return Start(std::move(r));
    }

    // The pointer leads into the completed request and holds until the next request starts or the
    // client goes. Before completion, and after a time-out, it is null with length 0.
    void GetResponseBody(const uint8_t*& data, size_t& len) const override {
        data = m_pDone ? m_pDone->body.GetBuffer() : nullptr;
        len = m_pDone ? m_pDone->body.GetSize() : 0;
    }
    bool GetResponseHeader(const vx::strutf8& name, vx::strutf8& value) const override {
        const std::string* found = m_pDone ? LastHeader(*m_pDone, name.c_str()) : nullptr;
        // When the header is missing, `value` keeps what the caller had in it.
        if (found) value = *found;
        return found != nullptr;
    }
    uint32_t GetStatusCode() const override { return m_pDone ? static_cast<uint32_t>(m_pDone->status) : 0; }
    vx::stream TakePostBody() override { return m_pDone ? std::move(m_pDone->postBody) : vx::stream(); }

    void Cancel() override {
        KillTimer(-1);
        // Reports already queued on this task carry the old number, so they are dropped when they
        // run.
        ++m_u64Generation;
        // The network thread posts a request's end holding its task lock, and may still be inside
        // that post when the end has already run here: taking the lock waits for it, so the task
        // can go once the client has.
        if (m_pDone) {
            std::lock_guard lock(m_pDone->taskMutex);
            m_pDone->task = nullptr;
        }
        if (m_pRunning) {
            // Makes the loop skip a request it has not added yet, and makes OnXferInfo abort one
            // that is running before the queued removal is reached.
            m_pRunning->cancelled = true;
            {
                std::lock_guard lock(m_pRunning->taskMutex);
                m_pRunning->task = nullptr;
            }
            // Giving the reference away leaves the curl handle to the network thread, which may be
            // using it at this moment.
            CNetwork::Get().Remove(std::move(m_pRunning));
            m_pRunning = nullptr;
        }
    }

    // Reports from the network thread, on this client's task.
    void OnHead(long status, curl_off_t length) {
        // A head counts as progress, so an answer without a body still stops the connect timer.
        Progressed();
        if (m_pSink) m_pSink->OnDownloadStart(static_cast<uint64_t>(status), static_cast<uint64_t>(length));
    }
    void OnProgressPosted(const std::shared_ptr<Request>& r) {
        // Cleared before the counts are read: a change that comes after the read then posts a new
        // report. Clearing it afterwards could lose the last change.
        r->progressPending = false;
        Progressed();
        if (!m_pSink) return;
        if (r->post) {
            m_pSink->OnProgress(r->ulNow, r->ulTotal, 1, m_u64UserValue);
        } else {
            m_pSink->OnProgress(r->dlNow, r->dlTotal, 0, m_u64UserValue);
        }
    }
    // The sink is called last, with the answer in place and nothing running, so it can read the
    // answer or start the next request from inside the call.
    void OnDone(const std::shared_ptr<Request>& r, uint32_t code) {
        KillTimer(-1);
        m_pRunning = nullptr;
        m_pDone = r;
        if (m_pSink) m_pSink->OnDownloadComplete(code);
    }
    bool IsCurrent(uint64_t generation) const { return generation == m_u64Generation; }

    void OnTimer(uint32_t id) override {
        if (!m_pRunning) return;
        if (id == kTimerLowSpeed) {
            // Compares totals between two checks. With a limit of 1000 bytes, 5000 moved at the
            // last check and 5600 now, the interval saw 600 and the request times out.
            const uint64_t moved = m_pRunning->dlNow + m_pRunning->ulNow;
            const uint64_t inInterval = moved - m_u64MovedAtCheck;
            m_u64MovedAtCheck = moved;
            if (inInterval >= m_u64LowSpeedBytes) return;
        }
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "request timed out (%s)",
                 id == kTimerConnect    ? "no first byte"
                 : id == kTimerStall    ? "no progress"
                 : id == kTimerLowSpeed ? "too slow"
                                        : "whole request");
        // Cancelling first outdates a completion that may already be queued, so the sink hears of
        // one end, not two.
        Cancel();
        // The network thread may still be writing the cancelled answer: none is shown.
        OnDone(nullptr, kHttpErrTimeout);
    }

private:
    // Prepares what the three kinds of request share; the caller adds its body or target and
    // passes the result to Start. Null means curl gave no handle.
    std::shared_ptr<Request> NewRequest(const vx::strutf8& url) {
        assert(CVXTaskBase::GetCurrentTask() == m_pTask);
        // The earlier request and its answer go first, even if the new one then fails to start.
        Cancel();
        m_pDone = nullptr;
        auto r = std::make_shared<Request>();
        r->easy = curl_easy_init();
        if (!r->easy) return nullptr;
        CURL* e = r->easy;
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, m_bFollow ? 1L : 0L);
        // The network thread reads this copy, since m_bFollow belongs to the client's task and may
        // change during the transfer.
        r->follow = m_bFollow;
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(m_dwMaxRedirects));
        // Stays 0 when the proxy is off, which leads to the direct branch below, as does a type
        // other than 1 or 2.
        int type = 0;
        std::string host, user, password;
        uint16_t port = 0;
        if (m_bUseProxy) VXGetGlobalProxyInfo(&type, &host, &port, &user, &password);
        if (type == 1 || type == 2) {
            // Curl copies string options such as this one, so the temporary may go right away.
            curl_easy_setopt(e, CURLOPT_PROXY, (host + ":" + std::to_string(port)).c_str());
            curl_easy_setopt(e, CURLOPT_PROXYTYPE, type == 1 ? CURLPROXY_HTTP : CURLPROXY_SOCKS5);
            if (!user.empty()) {
                curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, user.c_str());
                curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, password.c_str());
            }
        } else {
            curl_easy_setopt(e, CURLOPT_PROXY, "");  // not even one from the environment
        }
        // No "Expect: 100-continue" round trip before a body.
        r->headerList = curl_slist_append(r->headerList, "Expect:");
        for (const auto& h : m_headers) r->headerList = curl_slist_append(r->headerList, h.c_str());
        m_headers.clear();
        // Curl does not copy the list; the request keeps it until the transfer is over and then
        // frees it.
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headerList);
        curl_easy_setopt(e, CURLOPT_PRIVATE, r.get());
        return r;
    }

    bool Start(std::shared_ptr<Request> r);

    CVXTaskBase* m_pTask;
    std::shared_ptr<CHttpClient*> m_pSelf;
    IHttpClientSink* m_pSink = nullptr;
    uint32_t m_dwMaxRedirects = 5;
    uint32_t m_dwConnectMs = 0, m_dwStallMs = 0, m_dwTotalMs = 0;
    uint64_t m_u64LowSpeedBytes = 0;
    uint32_t m_dwLowSpeedMs = 0;
    uint64_t m_u64MovedAtCheck = 0;  // bytes the running request had moved at the last check
    bool m_bUseProxy = false;
    bool m_bFollow = false;
    uint64_t m_u64UserValue = 0;
    std::vector<std::string> m_headers;
    std::shared_ptr<Request> m_pRunning;
    std::shared_ptr<Request> m_pDone;
    // Raised by both Start and Cancel, so two requests never share a number.
    uint64_t m_u64Generation = 0;

public:
    // Gives the stall limit a fresh start and ends the wait for a first byte. With a 60000 ms
    // limit, progress at 50000 moves the deadline to 110000.
    void Progressed() {
        if (m_dwStallMs) SetTimer(m_dwStallMs, kTimerStall, 1);
        KillTimer(kTimerConnect);
    }
};

// Runs `fn(client, request)` on the request's task when its client still runs that request.
template <class Fn>
void PostToClient(const std::shared_ptr<Request>& r, Fn fn) {
    std::lock_guard lock(r->taskMutex);
    if (!r->task) return;  // cancelled
    // The report holds the request strongly, so its counts and answer are still there when it
    // runs, but the client only weakly.
    r->task->Post([r, fn, owner = r->owner, generation = r->generation] {
        auto self = owner.lock();
        if (!self || !(*self)->IsCurrent(generation)) return;
        fn(**self, r);
    });
}

// Takes one block of the body. A return other than `len` makes curl end the transfer with a write
// error.
size_t OnWrite(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Request*>(user);
    const size_t len = size * n;
    // Stays negative when the answer announces no length, as with a chunked one; then only the cap
    // applies.
    curl_off_t announced = -1;
    curl_easy_getinfo(r->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // Never past the cap nor past what the answer announced.
    if ((r->cap && r->received + len > r->cap) ||
        (announced >= 0 && r->received + len > static_cast<uint64_t>(announced))) {
        // The whole block is refused: with a cap of 10, 8 bytes received and 3 more arriving, 11
        // is over and none of the 3 are stored. The flag lets Finish tell this from a failed
        // write.
        r->tooLarge = true;
        return 0;
    }
    r->received += len;
    if (r->toMemory) {
        r->body.Append(data, len);
        return len;
    }
    // With an item size of 1 the result is a byte count, so a short write, for instance on a full
    // disk, reaches curl as a failure.
    return std::fwrite(data, 1, len, r->file);
}

// Whether the answer's Location (relative or not) keeps the scheme, host and port of the URL
// that was asked for; an answer without a Location goes nowhere, which is as good.
bool IsSameOriginRedirect(const Request& r) {
    const std::string* location = LastHeader(r, "Location");
    if (!location || location->empty()) return true;
    char* current = nullptr;
    // This is the URL of the latest hop, so each redirect is compared with the one before it. The
    // string belongs to curl and is not freed here.
    curl_easy_getinfo(r.easy, CURLINFO_EFFECTIVE_URL, &current);
    if (!current) return false;
    CURLU* from = curl_url();
    CURLU* to = curl_url();
    // Stays false when a URL cannot be parsed, so a Location that makes no sense counts as another
    // origin.
    bool same = false;
    if (from && to && curl_url_set(from, CURLUPART_URL, current, 0) == CURLUE_OK &&
        curl_url_set(to, CURLUPART_URL, current, 0) == CURLUE_OK &&
        curl_url_set(to, CURLUPART_URL, location->c_str(), 0) == CURLUE_OK) {
        same = true;
        for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
            char* a = nullptr;
            char* b = nullptr;
            const unsigned flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
            const bool ok = curl_url_get(from, part, &a, flags) == CURLUE_OK &&
                            curl_url_get(to, part, &b, flags) == CURLUE_OK && strcasecmp(a, b) == 0;
            curl_free(a);
            curl_free(b);
            same = same && ok;
        }
    }
    curl_url_cleanup(from);
    curl_url_cleanup(to);
    return same;
}

// Curl passes one complete header line per call. A status line starts a new set of headers, and an
// empty line ends the head and triggers the checks on it.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Request*>(user);
    const std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        r->headers.clear();  // a new answer (after a redirect or an interim one)
        return line.size();
    }
    if (line == "\r\n" || line == "\n") {
        curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &r->status);
        if (r->follow && r->status >= 300 && r->status < 400 && !IsSameOriginRedirect(*r)) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                     "a redirect (%ld) to another host or port is not followed", r->status);
            r->redirectRefused = true;
            // A return that differs from the line's size makes curl stop before it contacts the
            // new place.
            return 0;
        }
        // Interim answers are passed over: after a 100 and then a 200, the 200 is reported.
        if (r->status >= 200 && !r->headPosted) {
            r->headPosted = true;
            curl_off_t length = -1;
            curl_easy_getinfo(r->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            PostToClient(r->self.lock(),
                         [status = r->status, length](CHttpClient& c, const std::shared_ptr<Request>&) {
                             c.OnHead(status, length);
                         });
        }
        return line.size();
    }
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        // Trims the value: in "Range: 42\r\n" the colon is at 5, b goes from 6 to 7 and e from 11
        // to 9, which leaves "42".
        size_t b = colon + 1, e = line.size();
        while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
        while (e > b && (line[e - 1] == '\r' || line[e - 1] == '\n' || line[e - 1] == ' ')) --e;
        r->headers.emplace_back(line.substr(0, colon), line.substr(b, e - b));
    }
    return line.size();
}

}  // namespace

namespace {

int OnXferInfo(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    auto* r = static_cast<Request*>(user);
    // A nonzero return makes curl abort the transfer.
    if (r->cancelled) return 1;
    // The two exchanges stand apart because joining the calls with || would skip storing the
    // upload count whenever the download count changed.
    const bool dlChanged = r->dlNow.exchange(dlNow) != static_cast<uint64_t>(dlNow);
    const bool ulChanged = r->ulNow.exchange(ulNow) != static_cast<uint64_t>(ulNow);
    const bool changed = dlChanged || ulChanged;
    r->dlTotal = dlTotal;
    r->ulTotal = ulTotal;
    // One report in flight at a time; it reads the latest counts when it runs.
    if (changed && !r->progressPending.exchange(true)) {
        PostToClient(r->self.lock(),
                     [](CHttpClient& c, const std::shared_ptr<Request>& q) { c.OnProgressPosted(q); });
    }
    return 0;
}

void CNetwork::Loop() {
    for (;;) {
        std::vector<std::shared_ptr<Request>> adds, removes;
        {
            // The queues are swapped out whole, so clients never wait on this lock during curl's
            // work.
            std::lock_guard lock(m_mutex);
            adds.swap(m_adds);
            removes.swap(m_removes);
        }
        for (auto& r : adds) {
            if (r->cancelled) continue;
            m_active[r->easy] = r;
            curl_multi_add_handle(m_multi, r->easy);
        }
        for (auto& r : removes) {
            // Erases nothing when the request was skipped above or has already finished, so curl
            // is asked to remove only handles it was given.
            if (m_active.erase(r->easy)) curl_multi_remove_handle(m_multi, r->easy);
        }
        removes.clear();  // cancelled transfers are freed here, on this thread
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = m_active.find(msg->easy_handle);
            if (it == m_active.end()) continue;
            auto r = it->second;
            m_active.erase(it);
            curl_multi_remove_handle(m_multi, r->easy);
            Finish(r, msg->data.result);
        }
        // Sleeps until a socket is ready, a wake-up comes or a second passes. A wake-up sent
        // before this call still ends it at once, so a request queued during the pass does not
        // wait.
        curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
}

void CNetwork::Finish(const std::shared_ptr<Request>& r, CURLcode rc) {
    curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &r->status);
    if (r->file) {
        // Closing writes out what is still buffered, so a failure here means lost bytes and turns
        // a success into a write error. It comes before the completion is posted, so the sink
        // finds the file complete.
        if (std::fclose(r->file) != 0 && rc == CURLE_OK) rc = CURLE_WRITE_ERROR;
        r->file = nullptr;
    }
    uint32_t code;
    if (rc == CURLE_OK) {
        // For example 204 gives 0, while 404, or a 302 with following off, is its own code.
        code = r->status >= 200 && r->status < 300 ? 0 : static_cast<uint32_t>(r->status);
    } else if (r->redirectRefused) {
        // Curl reports a write error here because OnHeader refused the line; the answer's own
        // status replaces it.
        code = static_cast<uint32_t>(r->status);
    } else if (r->tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        // Reached when OnWrite refused a block, which curl calls a write error, or when curl
        // itself saw an announced length above the cap.
        code = kHttpErrTooLarge;
    } else {
        code = static_cast<uint32_t>(rc);
    }
    if (code) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "request failed: %u (%s), status %ld", code,
                 curl_easy_strerror(rc), r->status);
    }
    PostToClient(r, [code](CHttpClient& c, const std::shared_ptr<Request>& q) { c.OnDone(q, code); });
}

// Hands a prepared request to the network thread. The handle and the plain fields are set before
// Add, because from then on that thread uses them.
bool CHttpClient::Start(std::shared_ptr<Request> r) {
    if (!m_pTask) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "HTTP client without a task");
        return false;
    }
    CURL* e = r->easy;
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, r.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, r.get());
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnXferInfo);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, r.get());
    // Progress callbacks are off by default, and without them neither cancelling nor counting in
    // OnXferInfo would work.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    // Lets curl refuse an answer by its announced length; OnWrite covers one that announces none.
    if (r->cap) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r->cap));
    r->task = m_pTask;
    r->owner = m_pSelf;
    r->generation = ++m_u64Generation;
    r->self = r;
    if (m_dwConnectMs) SetTimer(m_dwConnectMs, kTimerConnect, 1);
    if (m_dwStallMs) SetTimer(m_dwStallMs, kTimerStall, 1);
    if (m_dwTotalMs) SetTimer(m_dwTotalMs, kTimerTotal, 1);
    m_u64MovedAtCheck = 0;
    // Passes 0 where the other timers pass 1, as this check has to come round each interval
    // instead of firing once.
    if (m_dwLowSpeedMs && m_u64LowSpeedBytes) SetTimer(m_dwLowSpeedMs, kTimerLowSpeed, 0);
    // The client keeps its own reference, for the counters in OnTimer and for Cancel.
    m_pRunning = r;
    CNetwork::Get().Add(std::move(r));
    return true;
}

}  // namespace

// The caller owns the client and deletes it. If there is no current task to fall back on, Start
// refuses the requests.
IHttpClient* vx_create_httpclient(CVXTaskBase* task) {
    return new CHttpClient(task ? task : CVXTaskBase::GetCurrentTask());
}
