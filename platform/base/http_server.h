// The base library's HTTP server: listening ports, request prefixes routed to a request callback,
// and one answer per request: an error body, or a file (or stream) sent from the offset of the
// request's Range header, with progress. Each connection carries one request and is closed after
// its answer. No peer can hold the server: a connection must bring its whole request head within
// "http_server.head_timeout_ms" (15000) and take bytes of its answer at least every
// "http_server.send_idle_ms" (60000), timed by the injectable clock, or it is closed; beyond
// "http_server.max_sessions" (256) connections are closed as they come; a failed accept (no
// descriptor left, say) pauses accepting for "http_server.accept_backoff_ms" (100) and the port
// goes on listening.
// Runs on the base library's network thread (net_thread.h), where every callback is called; owners
// re-post to their own task. All operations are thread-safe. Once a call that clears a callback
// (SetListenNotify with null, UnregisterPrefix, CloseSession) returns, no call into the old
// callback is in flight or follows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/stream_reader.h"

class CHttpListenSocketNotify {
public:
    virtual ~CHttpListenSocketNotify() = default;
    // The listening socket of `port` broke and closed by itself (not through ClosePort).
    virtual void OnClose(uint16_t port) = 0;
};

class CHttpRequestNotify {
public:
    virtual ~CHttpRequestNotify() = default;
    // A request arrived; `request` is its request line and headers. The owner answers it with
    // SendError or SendFile, or ends it with CloseSession.
    virtual void OnRequest(uint64_t srvSessionId, const std::string& request) = 0;
};

class CHttpNotify {
public:
    virtual ~CHttpNotify() = default;
    // `done` is the file offset reached, `total` the file's size.
    virtual void OnProgress(uint64_t srvSessionId, uint64_t done, uint64_t total, uint32_t a, uint64_t b) = 0;
    // Once per sent answer: 0 when every byte went out, else one of the kHttpSrvErr* codes.
    virtual void OnComplete(uint64_t srvSessionId, uint32_t errorCode) = 0;
};

enum : uint32_t {
    kHttpSrvErrSend = 2,   // the peer went away or the socket failed
    kHttpSrvErrRange = 3,  // the Range lies past the end of the file (answered 416)
    kHttpSrvErrOpen = 5,   // the file does not open
    kHttpSrvErrRead = 6,   // the file (or stream) ended or failed before the announced length
};

class IHttpServer {
public:
    virtual ~IHttpServer() = default;
    virtual bool IsListening(uint16_t port) = 0;
    // Listens on all interfaces on the first port of [first, last] that can be opened; 0 when none.
    virtual uint16_t ListenInRange(uint16_t first, uint16_t last) = 0;
    virtual void ClosePort(uint16_t port) = 0;
    // Null clears.
    virtual void SetListenNotify(uint16_t port, CHttpListenSocketNotify* notify) = 0;
    // Requests on `port` whose text starts with `prefix` (any case) go to `notify`; others are
    // answered 404.
    virtual bool RegisterPrefix(uint16_t port, const std::string& prefix, CHttpRequestNotify* notify) = 0;
    virtual void UnregisterPrefix(uint16_t port, const std::string& prefix) = 0;
    virtual void SendError(uint64_t srvSessionId, const std::string& body, uint32_t status) = 0;
    // Sends the file at `path`, or, when `reader` is given, the bytes of the reader (which the
    // server then owns), honouring one byte range of the request. False for an unknown session.
    virtual bool SendFile(uint64_t srvSessionId, const std::string& path, CHttpNotify* notify,
                          std::unique_ptr<IVXStreamReader> reader) = 0;
    // Ends the session without an answer (or in the middle of one); its callback gets nothing more.
    virtual void CloseSession(uint64_t srvSessionId) = 0;
    // Dotted IPv4 text of the peer; empty for an unknown session.
    virtual std::string GetPeerAddress(uint64_t srvSessionId) = 0;
};

// The process-wide server; its network thread starts with the first call.
IHttpServer* GetHttpServerInstance();

// Reading the Range header of a request text.
class CHttpInfoParser {
public:
    // The first byte of a "Range: bytes=N-..." header; false (offset 0) without one.
    static bool GetRange(const std::string& request, uint64_t& offset);

    enum class RangeResult { kWhole, kPart, kUnsatisfiable };
    // The bytes [first, last] of a file of `size` bytes that the request asks for. A header that
    // is not one plain byte range asks for the whole file.
    static RangeResult GetByteRange(const std::string& request, uint64_t size, uint64_t& first,
                                    uint64_t& last);
};
