// The host's download object: one HTTP request at a time, over the base library's HTTP client —
// a GET into a temporary file (Download) or into memory (DownloadToBuffer), or a POST whose answer
// goes into memory (HttpRequestToBuffer). Every request that started ends in exactly one
// OnDownloadComplete to the sink: 0 downloaded (a 2xx answer), 1 not modified (304), 2 failed (any
// other status, a transport failure, an answer past "http_download.max_bytes" (32 MiB), a time-out).
// Time-outs run on the injectable clock: "http_download.connect_ms" (30000) until the first byte,
// "http_download.stall_ms" (30000) without progress, "http_download.total_ms" (300000) in all.
// The report always comes on the host's main loop as a task of its own, after the request has
// ended, so the sink may destroy the object inside it; a cancelled or destroyed request reports
// nothing. Made, used and destroyed on the main loop (checked).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/mv_data.h"
#include "platform/host/mv_time.h"

class IHttpClient;
class CMVHttpDownload;

class CMVHttpDownloadSink {
public:
    virtual ~CMVHttpDownloadSink() = default;
    virtual void OnDownloadComplete(CMVHttpDownload* download, int32_t result) = 0;
};

enum : int32_t { kMVDownloadOk = 0, kMVDownloadNotModified = 1, kMVDownloadFailed = 2 };

class CMVHttpDownload {
public:
    CMVHttpDownload();
    ~CMVHttpDownload();  // cancels what runs and deletes a temporary file it still holds
    CMVHttpDownload(const CMVHttpDownload&) = delete;
    CMVHttpDownload& operator=(const CMVHttpDownload&) = delete;

    // Null detaches: reports are dropped.
    void SetUIInterface(CMVHttpDownloadSink* sink);
    // Started and not yet reported.
    bool IsRunning() const;
    // Request headers stay set across requests until cleared; this drops them (the
    // If-Modified-Since of an earlier Download among them).
    void ClearRequestHeader();
    // The stand-in host keeps no cookie jar, so requests carry no cookies either way.
    void SetWithCookie(bool withCookie);
    // Adds a header line ("Name: value") to the requests from now on; false (nothing added, and a
    // log line that names the header only) for a line with a line break in it. Values are never
    // logged: a cookie header carries a session's secret.
    bool AddRequestHeader(const std::wstring& line);

    // Each starts a request (ending an earlier one silently) and answers nonzero when it started;
    // 0 means nothing will be reported. `ifModifiedSince` (or none) makes the GET conditional.
    // `savePath`, `flags` and `reserved` are the host's and must be none / 0.
    int Download(const wchar_t* url, const SYSTEMTIME* ifModifiedSince, const wchar_t* savePath = nullptr,
                 uint32_t flags = 0, void* reserved = nullptr);
    int DownloadToBuffer(const wchar_t* url, const SYSTEMTIME* ifModifiedSince);
    // `method` 1 is a POST of `length` bytes of `body`; no other method is known.
    int HttpRequestToBuffer(const wchar_t* url, uint32_t method, const uint8_t* body, uint32_t length);
    void CancelDownload();

    // After a report of 0: the temporary file of Download (its owner deletes it; the object deletes
    // it when the next request starts or when the object goes), and the body of a buffer request.
    std::wstring GetDownloadedFilePath() const;
    HRESULT GetDownloadedBuffer(IMVBuffer** out) const;
    // The answer's Last-Modified; 0 seconds when it had none.
    CMVTime GetLastModifyTime() const;

private:
    class Relay;
    enum class Kind { kFile, kBuffer, kPost };
    bool Begin(const wchar_t* url, Kind kind, const SYSTEMTIME* ifModifiedSince, const uint8_t* body,
               uint32_t length);
    void OnClientDone(uint32_t code);
    void DropTempFile();

    std::unique_ptr<Relay> m_pRelay;
    IHttpClient* m_pClient = nullptr;
    CMVHttpDownloadSink* m_pSink = nullptr;
    std::vector<std::u16string> m_vecHeaders;
    Kind m_kind = Kind::kBuffer;
    bool m_bRunning = false;
    uint64_t m_u64Generation = 0;
    std::shared_ptr<CMVHttpDownload*> m_pSelf;  // the posted report's way back, dead once we go
    std::string m_strTempFile;
    std::wstring m_strDoneFile;
    std::vector<uint8_t> m_bufBody;
    int64_t m_nLastModified = 0;
};
