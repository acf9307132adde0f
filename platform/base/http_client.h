// The base library's HTTP client: one request at a time (a body post or a download to a file or
// to memory), on libcurl. The transfers run on one process-wide network thread; every callback is
// re-posted to the task the client was created for, and the client is used on that task only
// (destroy it there, or once that task has stopped). Time-outs run on the base library's timers,
// so the injectable clock drives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/buffer.h"
#include "platform/base/timer.h"

class CVXTaskBase;

// Completion codes beside 0 (success): libcurl's codes for a failed transfer (below 100), and the
// HTTP status for an answer that is not 2xx.
enum : uint32_t {
    kHttpErrTimeout = 28,   // no connection, or no progress, within the set time
    kHttpErrTooLarge = 63,  // the body would grow past its cap or its announced length
};

// What the client reports, on the client's task.
class IHttpClientSink {
public:
    virtual ~IHttpClientSink() = default;
    // The answer's head arrived: its HTTP status and announced length (-1 as u64 when none).
    virtual void OnDownloadStart(uint64_t statusCode, uint64_t contentLength) {}
    // Bytes moved so far: of the body going out for a post (`upload` 1), else of the answer
    // (`upload` 0); `userValue` is the value set before the request.
    virtual void OnProgress(uint64_t done, uint64_t total, uint32_t upload, uint64_t userValue) {}
    // Once per request that was not cancelled.
    virtual void OnDownloadComplete(uint32_t errorCode) {}
};

class IHttpClient {
public:
    virtual ~IHttpClient() = default;

    virtual void SetSink(IHttpClientSink* sink) = 0;
    // Redirects followed at most, when following is on.
    virtual void SetMaxRedirects(uint32_t count) = 0;
    // Milliseconds until the first byte moves, without any progress, and for the whole request;
    // 0: no limit.
    virtual void SetTimeouts(uint32_t connectMs, uint32_t stallMs, uint32_t totalMs) = 0;
    // A request that moves fewer than `bytes` (sent and received together) in any `intervalMs`
    // since it started times out; 0: no limit. Unlike the stall limit, a trickle does not keep it
    // alive.
    virtual void SetLowSpeedLimit(uint64_t bytes, uint32_t intervalMs) = 0;
    // Whether the process-wide proxy (type 1 HTTP, 2 SOCKS5) is used; off: always direct.
    virtual void SetUseProxy(bool use) = 0;
    // Redirects are followed only to the same scheme, host and port; a redirect elsewhere ends
    // the request with its own 3xx status.
    virtual void SetFollowRedirects(bool follow) = 0;
    // Handed back with every progress report.
    virtual void SetUserValue(uint64_t value) = 0;
    // A header line ("Name: value") for the next request only.
    virtual void AddHeader(const vx::strutf16& line) = 0;

    // Each starts a request, ending any earlier one silently; false when it cannot start (then
    // nothing is reported). A body kept in memory stops at `maxBytes` (0: 64 MiB); a file
    // download at `maxBytes` when nonzero; either at the length the answer announced.
    // The body is the request's until it ends (taken, not copied).
    virtual bool PostData(const vx::strutf8& url, vx::stream body) = 0;
    // `truncate` 1: the file starts empty; 0: bytes are appended.
    virtual bool DownloadToFile(const vx::strutf8& url, const vx::strutf8& path, uint64_t maxBytes,
                                int truncate) = 0;
    virtual bool DownloadToMemory(const vx::strutf16& url, uint64_t maxBytes) = 0;

    // The answer of the last request, once it completed.
    virtual void GetResponseBody(const uint8_t*& data, size_t& len) const = 0;
    // The value of the last header of that name (any case); false when none.
    virtual bool GetResponseHeader(const vx::strutf8& name, vx::strutf8& value) const = 0;
    virtual uint32_t GetStatusCode() const = 0;
    // The body of the last post, handed back once that request ended, so that its memory can
    // carry the next one; empty before then, for other requests, and once taken.
    virtual vx::stream TakePostBody() = 0;
    // Ends the request; nothing more is reported for it.
    virtual void Cancel() = 0;
};

// A client for `task` (null: the calling thread's task).
IHttpClient* vx_create_httpclient(CVXTaskBase* task);
