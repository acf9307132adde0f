/*
 * Queues HTTP requests, runs a few at a time and reports each outcome to one listener. SendRequest
 * appends a record and StartPending starts waiting records from the front; OnDownloadComplete
 * takes the finished record out, delivers it and calls StartPending again. The listener may send
 * more requests or destroy the sender during a report, so a record leaves the list before its
 * report and members are touched afterwards only if the alive token still exists.
 */
#include "plugin/cgi_request.h"

#include <algorithm>

#include "platform/base/log.h"
#include "plugin/main_thread_check.h"

namespace plugin {
namespace {
constexpr const char* kTag = "CNEXCgiRequest";
}  // namespace

std::string ResponseBuffer::ToStringA() const {
    return GetData() ? std::string(reinterpret_cast<const char*>(GetData()), GetSize()) : std::string();
}

// The sender holds the only strong reference to the token, so a weak one expires exactly when the
// sender is destroyed.
CNEXCgiRequest::CNEXCgiRequest() : m_pAlive(std::make_shared<bool>(true)) {}

CNEXCgiRequest::~CNEXCgiRequest() {
    CheckOnMainThread(kTag, "~CNEXCgiRequest");
    for (Record& record : m_listRequests) {
        // A waiting record has no transfer to cancel and is simply dropped with the list.
        if (record.state != 1) continue;
        record.download->CancelDownload();
        record.download->SetUIInterface(nullptr);
    }
    m_listRequests.clear();
}

void CNEXCgiRequest::SetListener(ICgiResultListener* listener) { m_pListener = listener; }

void CNEXCgiRequest::SendRequest(const std::wstring& url, uint32_t method, uint32_t requestId, IMVData* request,
                                 const std::string& body) {
    SendRequest(url, method, requestId, request, body, std::wstring());
}

void CNEXCgiRequest::SendRequest(const std::wstring& url, uint32_t method, uint32_t requestId, IMVData* request,
                                 const std::string& body, const std::wstring& cookie) {
    CheckOnMainThread(kTag, "SendRequest");
    Record record;
    record.url = url;
    record.requestId = requestId;
    record.method = method;
    record.body = body;
    record.request = request;
    record.download = std::make_unique<CMVHttpDownload>();
    record.download->SetUIInterface(this);
    record.download->SetWithCookie(false);
    if (!cookie.empty()) record.download->AddRequestHeader(L"Cookie: " + cookie);
    m_listRequests.push_back(std::move(record));
    StartPending();
}

bool CNEXCgiRequest::Start(Record& record) {
    if (record.method == kMethodGet) return record.download->DownloadToBuffer(record.url.c_str(), nullptr) != 0;
    MVBufferPtr bytes;
    // find gives npos, the largest value, when there is no zero byte, so min picks the whole size;
    // "a=1\0b" gives 3.
    const size_t length = std::min(record.body.find('\0'), record.body.size());
    bytes.SetData(reinterpret_cast<const uint8_t*>(record.body.data()), static_cast<uint32_t>(length));
    return record.download->HttpRequestToBuffer(record.url.c_str(), 1, bytes.GetData(), bytes.GetSize()) != 0;
}

void CNEXCgiRequest::StartPending() {
    // The walk starts over after every failure: its listener may have sent or finished requests.
    const std::weak_ptr<bool> alive = m_pAlive;
    while (m_nRunning < kMaxRunning) {
        auto it = std::find_if(m_listRequests.begin(), m_listRequests.end(),
                               [](const Record& r) { return r.state == 0; });
        if (it == m_listRequests.end()) return;
        if (Start(*it)) {
            it->state = 1;
            ++m_nRunning;
            continue;
        }
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "request %u cannot start", it->requestId);
        // Moved out and erased first, because the listener may call SendRequest, which walks and
        // changes this list again.
        Record record = std::move(*it);
        m_listRequests.erase(it);
        DeliverFailure(record);
        // The listener destroyed the sender, so not even the loop condition may be read.
        if (alive.expired()) return;
    }
}

void CNEXCgiRequest::OnDownloadComplete(CMVHttpDownload* download, int32_t result) {
    CheckOnMainThread(kTag, "OnDownloadComplete");
    auto it = std::find_if(m_listRequests.begin(), m_listRequests.end(),
                           [download](const Record& r) { return r.download.get() == download; });
    if (it != m_listRequests.end()) {
        // The slot is freed before the report. With three running and a fourth waiting, a fifth
        // sent from the listener finds one free slot, but the fourth stands ahead of it in the
        // list and starts first.
        --m_nRunning;
        Record record = std::move(*it);
        m_listRequests.erase(it);
        const std::weak_ptr<bool> alive = m_pAlive;
        if (result == kMVDownloadOk || result == kMVDownloadNotModified) {
            DeliverSuccess(record);
        } else {
            DeliverFailure(record);
        }
        // Only locals are valid once the sender is gone, and StartPending would use its members.
        if (alive.expired()) return;
    }
    StartPending();
}

void CNEXCgiRequest::DeliverSuccess(Record& record) {
    ResponseBuffer buffer;
    CComPtr<IMVBuffer> downloaded;
    record.download->GetDownloadedBuffer(&downloaded);
    buffer.Assign(downloaded);
    const std::string bytes = buffer.ToStringA();
    // Without a zero byte find gives npos and substr keeps the whole reply.
    const std::wstring reply = Util::Convert::Utf8ToWS(bytes.substr(0, bytes.find('\0')));
    // The record belongs to the caller's stack, so it stays usable below even if the listener
    // destroys the sender.
    if (m_pListener) m_pListener->OnCgiResult(record.requestId, 1, reply, record.request);
    record.download.reset();  // inside its own report, which the host allows
}

void CNEXCgiRequest::DeliverFailure(Record& record) {
    // Unlike on success, nothing is read from the download, so it goes before the listener runs.
    record.download.reset();
    if (m_pListener) m_pListener->OnCgiResult(record.requestId, 0, std::wstring(), record.request);
}

}  // namespace plugin
