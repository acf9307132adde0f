// The host's streaming HTTP client: one GET at a time over libcurl on a worker thread of its own,
// its steps reported to an event sink on the host's main loop: 2 connecting, 3 connected (the
// peer's address), 4 the answer's head, 5 before each redirect is followed (the client follows
// them itself; a handler that answers a failure, or cancels, refuses it), 6 a piece of the body (of a 2xx answer only),
// and 1 at the end with one of the end codes below. Only http and https are followed, and header
// values holding CR or LF are refused. A body kept in the internal buffer stops at the setting
// "http_client.max_buffer_bytes" (64 MiB). The client may be cancelled and deleted inside its own
// events; a cancelled request reports nothing more, and Cancel returns once its worker has ended
// (within a poll round of 50 ms). DownloadToFile keeps the body as the download's file instead (in
// the host's temporary folder), written before event 1 and removed with the client or its next
// download. Made, used and deleted on the
// main loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"

class CHttpClient;

// End codes of event 1.
enum : int32_t {
    kHttpEndComplete = 0,       // the whole body arrived (any 2xx status)
    kHttpEndNotModified = 1,    // 304
    kHttpEndConnectFailed = 2,  // the name did not resolve, or no connection could be made
    kHttpEndStatus = 3,         // an answer whose status is neither 2xx nor 304 (or a redirect not followed)
    kHttpEndTransfer = 4,       // the connection broke or the answer was damaged
    kHttpEndTooLarge = 5,       // the internal buffer's cap was reached
    kHttpEndRedirectRefused = 6,  // a redirect target the handler or the client refused
    kHttpEndClosed = 9,         // the server closed a body of unknown length (a live stream's usual end)
};

// Which events are raised: bit n-1 for event n, except data (0x40).
enum : uint32_t {
    kHttpEvComplete = 0x01,
    kHttpEvConnecting = 0x02,
    kHttpEvConnected = 0x04,
    kHttpEvStart = 0x08,
    kHttpEvRedirect = 0x10,
    kHttpEvData = 0x40,
};

// The sink {8C8943E0-3080-47F3-B5FD-AE63B2CDC64F}, in slot order; called on the main loop.
class IHttpClientEvents {
public:
    virtual ~IHttpClientEvents() = default;
    virtual HRESULT OnDownloadComplete(CHttpClient* client, int32_t errorCode) = 0;
    virtual HRESULT OnConnecting(uint32_t reserved1, uint32_t reserved2) = 0;
    virtual HRESULT OnConnected(uint32_t reserved, const wchar_t* address) = 0;
    // The answer's status and announced length (-1 when none).
    virtual HRESULT OnDownloadStart(uint32_t statusCode, int64_t contentLength) = 0;
    virtual HRESULT OnRedirected(uint32_t reserved1, const wchar_t* url, uint32_t reserved2) = 0;
    virtual HRESULT OnRecvData(uint32_t reserved1, uint32_t reserved2, uint32_t reserved3, const uint8_t* data,
                               uint32_t length) = 0;
};

class CHttpClient {
public:
    CHttpClient();
    ~CHttpClient();  // cancels what runs
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    void SetEventMask(uint32_t mask);
    // 1: the body goes only to data events and is not kept.
    void SetNoInternalBuffer(int value);
    // 1: the URL is not written to the log.
    void SetDontLogURL(int value);
    // The setters of header values refuse (false, with a log line) a value holding CR or LF.
    bool SetHost(const std::wstring& host);
    void SetNoInternalCookie(int value);
    bool AddCookie(const std::wstring& cookie);
    bool SetAccept(const std::wstring& accept);
    bool SetUserAgent(const std::wstring& agent);
    void SetConnectionClose(int value);
    void SetAcceptEncodingIndentity(int value);
    bool SetCacheControl(const std::wstring& value);
    bool AddCustomHeader(const std::wstring& key, const wchar_t* format, const std::wstring& value);
    void SetUserdata(uint64_t value) { m_userdata = value; }
    uint64_t GetUserdata() const { return m_userdata; }
    // The property bag a caller attaches to its download; null clears.
    void SetUserdata(IMVData* bag) { m_pUserBag = bag; }
    // S_FALSE (null) when none is attached.
    HRESULT GetUserdata(IMVData** bag) const;

    // Starts the GET (ending an earlier one silently); false when it cannot start (nothing is
    // reported then). `flags` is the host's and must be 0.
    bool DownloadToBuffer(const std::wstring& url, uint32_t flags, IHttpClientEvents* sink);
    // The same GET, its body written to the download's file.
    bool DownloadToFile(const std::wstring& url, uint32_t flags, IHttpClientEvents* sink);
    // The file of the last DownloadToFile that completed; empty before one.
    const std::wstring& GetDownloadQNCPath() const { return m_strFilePath; }
    bool IsRunning() const;
    void Cancel();
    // The status of the last answer (0 before one), and the body kept in the internal buffer.
    uint32_t GetStatusCode() const { return m_statusCode; }
    const std::vector<uint8_t>& GetDownloadBuffer() const { return m_body; }

private:
    struct Request;
    void Raise(uint32_t bit);
    bool Start(const std::wstring& url, uint32_t flags, IHttpClientEvents* sink, bool toFile);
    void RemoveFile();
    // Writes the kept body to a new file of the download folder; false (logged) when it cannot.
    bool WriteFile();
    friend struct Request;

    std::shared_ptr<Request> m_request;
    std::thread m_worker;
    IHttpClientEvents* m_sink = nullptr;
    uint32_t m_mask = 0x5f;
    bool m_noInternalBuffer = false;
    bool m_dontLogUrl = false;
    bool m_noInternalCookie = false;
    bool m_connectionClose = false;
    bool m_identity = false;
    std::vector<std::string> m_headers;  // "Name: value" lines
    std::string m_cookies;
    uint64_t m_userdata = 0;
    uint32_t m_statusCode = 0;
    std::vector<uint8_t> m_body;
    CComPtr<IMVData> m_pUserBag;
    bool m_bToFile = false;
    std::wstring m_strFilePath;
};
