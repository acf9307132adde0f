// CGI requests: CNEXCgiRequest sends HTTP requests to the back end's web interfaces through the
// host's download object, one object per request, at most three at a time (the others wait in the
// order given), and hands each reply to its one result listener as text, cut at its first zero byte.
// Method 1 is a GET of the URL; any other method POSTs the body up to its first zero byte. The
// sender is a member of its user, which sets the listener once and clears it before it goes (the
// sender keeps no reference to it); destroying the sender cancels what runs and calls nobody.
// Main thread only (checked), the host's completion reports included.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_http_download.h"
#include "plugin/plugin_helpers.h"

namespace plugin {

class ICgiResultListener {
public:
    // `success` is the transport's: the reply is empty when it failed.
    virtual void OnCgiResult(uint32_t requestId, BOOL success, const std::wstring& reply, IMVData* request) = 0;

protected:
    ~ICgiResultListener() = default;
};

// The bytes of a host byte buffer.
class ResponseBuffer : public MVBufferPtr {
public:
    // As a narrow string of that many bytes; empty without a buffer.
    std::string ToStringA() const;
};

class CNEXCgiRequest : public CMVHttpDownloadSink {
public:
    static constexpr uint32_t kMaxRunning = 3;
    static constexpr uint32_t kMethodGet = 1;

    CNEXCgiRequest();
    ~CNEXCgiRequest() override;
    CNEXCgiRequest(const CNEXCgiRequest&) = delete;
    CNEXCgiRequest& operator=(const CNEXCgiRequest&) = delete;

    // Null clears.
    void SetListener(ICgiResultListener* listener);
    // Queues the request and starts what may start; a request that cannot start is reported failed
    // before this returns.
    void SendRequest(const std::wstring& url, uint32_t method, uint32_t requestId, IMVData* request,
                     const std::string& body);
    // The same with a "Cookie" header line, which carries what must stay out of the URL.
    void SendRequest(const std::wstring& url, uint32_t method, uint32_t requestId, IMVData* request,
                     const std::string& body, const std::wstring& cookie);
    void OnDownloadComplete(CMVHttpDownload* download, int32_t result) override;

    uint32_t RunningCount() const { return m_nRunning; }

private:
    struct Record {
        uint32_t state = 0;  // 0 waiting, 1 running
        std::wstring url;
        uint32_t requestId = 0;
        uint32_t method = 0;
        std::string body;
        CComPtr<IMVData> request;
        std::unique_ptr<CMVHttpDownload> download;
    };
    void StartPending();
    bool Start(Record& record);
    void DeliverSuccess(Record& record);
    void DeliverFailure(Record& record);

    std::list<Record> m_listRequests;
    uint32_t m_nRunning = 0;
    ICgiResultListener* m_pListener = nullptr;
    std::shared_ptr<bool> m_pAlive;  // tells a report whether a listener destroyed the sender
};

}  // namespace plugin
