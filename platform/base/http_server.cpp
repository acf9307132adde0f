/*
 * Serves HTTP answers from a file or a stream reader, one request per connection, over
 * asynchronous sockets. A port is opened first, then handlers register prefixes on it; an accepted
 * connection becomes a numbered session whose request head is read and matched against those
 * prefixes. The chosen handler gets the session's id and later answers by that id with an error
 * text or a file, whose progress and end are reported through a callback. Public calls change the
 * shared maps under locks and post socket work to the network thread, where reads, writes and
 * deadlines run. The range parser at the end decides which bytes of a file are sent.
 */
#include "platform/base/http_server.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/log_throttle.h"
#include "platform/base/net_thread.h"
#include "platform/base/settings.h"
#include "platform/base/task.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr const char* kTag = "base.http_server";
// Also the capacity of the session's input buffer: when it fills up before the blank line arrives,
// the read fails and the session is dropped.
constexpr size_t kMaxRequestHead = 16 * 1024;
constexpr size_t kSendChunk = 4 * 1024 * 1024;  // per sendfile call
constexpr size_t kReadChunk = 256 * 1024;       // per stream-reader write

// A whole request head must arrive within this time of the connection.
constexpr const char* kHeadTimeoutKey = "http_server.head_timeout_ms";
constexpr int64_t kDefaultHeadTimeoutMs = 15000;
// A peer that takes no byte of an answer for this long is dropped.
constexpr const char* kSendIdleKey = "http_server.send_idle_ms";
constexpr int64_t kDefaultSendIdleMs = 60000;
// Connections beyond this many are closed as they come.
constexpr const char* kMaxSessionsKey = "http_server.max_sessions";
constexpr int64_t kDefaultMaxSessions = 256;
// The pause before accepting again after an accept failed (descriptors exhausted, say).
constexpr const char* kAcceptBackoffKey = "http_server.accept_backoff_ms";
constexpr int64_t kDefaultAcceptBackoffMs = 100;

// The clamp turns zero and negative settings into 1, so the casts to unsigned types at the callers
// cannot produce a huge timeout or session limit.
int64_t Setting(const char* key, int64_t def) {
    return std::clamp<int64_t>(vx::Settings::Instance().GetInt(key, def), 1, UINT32_MAX);
}

// Errors after which the listening socket cannot accept again; the others pass.
bool IsListenerBroken(const boost::system::error_code& ec) {
    return ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument ||
           ec == asio::error::not_socket || ec == asio::error::operation_not_supported;
}

// An empty prefix matches any text, so a handler registered with one is a candidate for every
// request.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // tolower is undefined for negative values other than EOF, which a plain char above
               // 127 may be, hence the casts.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The value of the header `name` (without its colon), trimmed; false when absent.
bool FindHeader(const std::string& request, const std::string& name, std::string& value) {
    // The search starts after the first newline, so the request line itself is never taken for a
    // header. When a header is repeated, the first one wins.
    size_t pos = request.find('\n');
    while (pos != std::string::npos && pos + 1 < request.size()) {
        const size_t start = pos + 1;
        // npos is the largest size_t, so min turns "no further newline" into the end of the text
        // and the last line is still examined.
        const size_t end = std::min(request.find('\n', start), request.size());
        std::string line = request.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The colon must follow the name directly: looking for "Range" skips a line such as
        // "Range-Unit: x", since the character after the match is '-'.
        if (StartsWithNoCase(line, name) && line.size() > name.size() && line[name.size()] == ':') {
            const size_t b = line.find_first_not_of(" \t", name.size() + 1);
            const size_t e = line.find_last_not_of(" \t");
            // A header with nothing but blanks after the colon counts as present with an empty
            // value.
            value = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
            return true;
        }
        pos = end < request.size() ? end : std::string::npos;
    }
    return false;
}

// Accepts decimal digits only: a sign, a blank, trailing text or a value over 64 bits gives false.
// `out` may have changed even then: "12x" stores 12 before the trailing 'x' is noticed.
bool ParseU64(std::string_view text, uint64_t& out) {
    if (text.empty()) return false;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

const char* Reason(uint32_t status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        default:
            return "Error";
    }
}

// `extra` is zero or more complete header lines, each with its own "\r\n", because the Connection
// line is appended straight after it. `length` must equal the body bytes that follow, as the peer
// relies on it to know whether the answer is complete.
std::string Head(uint32_t status, uint64_t length, const std::string& extra) {
    return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "Connection: close\r\n\r\n";
}

// Two locks divide the work. m_mutex covers the maps briefly and is never held during a callback;
// m_cbMutex is held through callbacks and by the methods that remove or replace a callback
// pointer. So once such a method returns on another thread, the old callback is not running and
// will not be called again through that entry. Remaining session state belongs to the network
// thread, and handlers keep a session alive by holding its shared_ptr.
class CHttpServer : public IHttpServer {
public:
    CHttpServer() : m_io(vx::NetIoContext()) { m_timers.Start(); }

    bool IsListening(uint16_t port) override {
        std::lock_guard lock(m_mutex);
        return port != 0 && m_listeners.count(port) != 0;
    }

    // Tries the ports in ascending order and returns the first that can be opened, or 0 when none
    // can or when `first` is 0.
    uint16_t ListenInRange(uint16_t first, uint16_t last) override {
        // The counter is wider than a port on purpose: with `last` at 65535 a uint16_t would wrap
        // to 0 and never exceed it.
        for (uint32_t port = first; port != 0 && port <= last; ++port) {
            auto acceptor = std::make_shared<tcp::acceptor>(m_io);
            boost::system::error_code ec;
            acceptor->open(tcp::v4(), ec);
            if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
            if (!ec) acceptor->bind({asio::ip::address_v4::any(), static_cast<uint16_t>(port)}, ec);
            if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
            // A port that is taken, or fails at another step, is skipped; its acceptor closes as
            // the last reference goes.
            if (ec) continue;
            {
                std::lock_guard lock(m_mutex);
                // Entered in the map before returning, so the caller can register prefixes at
                // once. Peers that connect before the posted Accept runs wait in the system's
                // listen queue.
                m_listeners[static_cast<uint16_t>(port)].acceptor = acceptor;
            }
            asio::post(m_io, [this, acceptor, port] { Accept(acceptor, static_cast<uint16_t>(port)); });
            return static_cast<uint16_t>(port);
        }
        return 0;
    }

    // Stops new connections only; sessions already accepted go on. One whose request head is
    // completed after this finds no listener in Route and is answered with 404.
    void ClosePort(uint16_t port) override {
        std::shared_ptr<tcp::acceptor> acceptor;
        {
            std::lock_guard cb(m_cbMutex);
            std::lock_guard lock(m_mutex);
            auto it = m_listeners.find(port);
            if (it == m_listeners.end()) return;
            acceptor = it->second.acceptor;
            m_listeners.erase(it);
        }
        // The acceptor is in use on the network thread, so it is closed there. The pending accept
        // then ends with operation_aborted, which Accept takes as a deliberate close and does not
        // report through OnClose.
        asio::post(m_io, [acceptor] {
            boost::system::error_code ec;
            acceptor->close(ec);
        });
    }

    void SetListenNotify(uint16_t port, CHttpListenSocketNotify* notify) override {
        std::lock_guard cb(m_cbMutex);
        std::lock_guard lock(m_mutex);
        auto it = m_listeners.find(port);
        if (it != m_listeners.end()) it->second.closeNotify = notify;
    }

    // The prefix is compared with the start of the whole request, so it includes the method, as in
    // "GET /files/". Registering the same prefix again replaces its handler. A null handler is
    // refused, since Route reads null as "no match".
    bool RegisterPrefix(uint16_t port, const std::string& prefix, CHttpRequestNotify* notify) override {
        std::lock_guard cb(m_cbMutex);
        std::lock_guard lock(m_mutex);
        auto it = m_listeners.find(port);
        if (it == m_listeners.end() || !notify) return false;
        it->second.prefixes[prefix] = notify;
        return true;
    }

    void UnregisterPrefix(uint16_t port, const std::string& prefix) override {
        std::lock_guard cb(m_cbMutex);
        std::lock_guard lock(m_mutex);
        auto it = m_listeners.find(port);
        if (it != m_listeners.end()) it->second.prefixes.erase(prefix);
    }

    // Nothing is reported back: an unknown id is ignored, and the session ends without OnComplete
    // once the text is written or the write fails.
    void SendError(uint64_t id, const std::string& body, uint32_t status) override {
        std::shared_ptr<Session> s = Find(id);
        if (!s) return;
        asio::post(m_io, [this, s, text = Head(status, body.size(), "Content-Type: text/plain\r\n") + body] {
            WriteAndClose(s, text);
        });
    }

    // False means the session is gone and `notify` will not be called. True means only that the
    // send is queued; failure to open or read arrives later through OnComplete. With a reader
    // given, `path` is not used.
    bool SendFile(uint64_t id, const std::string& path, CHttpNotify* notify,
                  std::unique_ptr<IVXStreamReader> reader) override {
        std::shared_ptr<Session> s = Find(id);
        if (!s) return false;
        {
            // The callback is set before the send is posted, so even a failure in the first step
            // of StartSend reaches it.
            std::lock_guard cb(m_cbMutex);
            s->notify = notify;
        }
        asio::post(m_io, [this, s, path, r = std::shared_ptr<IVXStreamReader>(std::move(reader))]() mutable {
            StartSend(s, path, std::move(r));
        });
        return true;
    }

    // Ends a session without OnComplete. Clearing the callback under m_cbMutex means that, after
    // this returns on another thread, the owner hears nothing more about the session and may
    // destroy its callback object.
    void CloseSession(uint64_t id) override {
        std::shared_ptr<Session> s;
        {
            std::lock_guard cb(m_cbMutex);
            std::lock_guard lock(m_mutex);
            auto it = m_sessions.find(id);
            if (it == m_sessions.end()) return;
            s = it->second;
            s->notify = nullptr;
            m_sessions.erase(it);
        }
        // Closing the socket makes pending reads and writes fail; their handlers reach Finish,
        // which finds no callback left. The last handler to let go of the session also closes its
        // file.
        asio::post(m_io, [this, s] {
            Disarm(*s);
            Shut(*s);
        });
    }

    std::string GetPeerAddress(uint64_t id) override {
        std::shared_ptr<Session> s = Find(id);
        // Readable from any thread without m_cbMutex because the address is set before the session
        // enters the map and not changed afterwards.
        return s ? s->peer : std::string();
    }

private:
    // The callback pointers are not owned, so their objects must stay alive until they are
    // unregistered or the port is closed.
    struct Listener {
        std::shared_ptr<tcp::acceptor> acceptor;
        CHttpListenSocketNotify* closeNotify = nullptr;
        std::map<std::string, CHttpRequestNotify*> prefixes;
    };

    // One connection; its socket is touched on the network thread only.
    struct Session {
        Session(uint64_t sid, tcp::socket sock) : id(sid), socket(std::move(sock)) {}
        ~Session() {
            if (fd >= 0) ::close(fd);
        }
        const uint64_t id;
        tcp::socket socket;
        std::string peer;
        std::string request;
        asio::streambuf in{kMaxRequestHead};
        CHttpNotify* notify = nullptr;  // guarded by m_cbMutex
        int fd = -1;
        std::shared_ptr<IVXStreamReader> reader;
        std::vector<char> buffer;
        // Holds the outgoing head or short answer for as long as an asynchronous write refers to
        // it; asio buffers do not own their bytes.
        std::string head;
        uint64_t pos = 0;  // the next file offset to send
        uint64_t end = 0;  // one past the last
        uint64_t size = 0;
        bool finished = false;
        uint64_t deadline = 0;     // handle of the pending deadline on m_timers, 0: none
        uint64_t deadlineGen = 0;  // changes whenever the deadline is replaced or dropped
    };

    // The returned reference keeps the session object alive even if it is removed from the map
    // right after the lock is released.
    std::shared_ptr<Session> Find(uint64_t id) {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(id);
        return it == m_sessions.end() ? nullptr : it->second;
    }

    // Errors are ignored because the peer may have gone already, and because CloseSession and a
    // later Finish can both get here for the same session.
    static void Shut(Session& s) {
        boost::system::error_code ec;
        s.socket.shutdown(tcp::socket::shutdown_both, ec);
        s.socket.close(ec);
    }

    // For lines a peer can make the server repeat at will: one a second per kind at most.
    void LogLimited(const char* kind, int line, const std::string& text) {
        // `held` receives the number of lines suppressed for this kind, which is reported with the
        // next line let through.
        uint64_t held = 0;
        if (!m_log.Allow(kind, held)) return;
        if (held) {
            vxsyslog(VXLOG_WARNING, kTag, line, "%s (%llu more like it since the last line)", text.c_str(),
                     static_cast<unsigned long long>(held));
        } else {
            vxsyslog(VXLOG_WARNING, kTag, line, "%s", text.c_str());
        }
    }

    // Ends the session with kHttpSrvErrSend unless it is re-armed or disarmed within `ms`: the
    // time is the injectable clock's, the end runs on the network thread.
    void Arm(const std::shared_ptr<Session>& s, int64_t ms, const char* what) {
        Disarm(*s);
        const uint64_t gen = s->deadlineGen;
        // Weak, so that a waiting deadline does not keep a finished session, its socket and its
        // open file alive.
        std::weak_ptr<Session> weak = s;
        s->deadline = m_timers.PostAt(vx::GetClock().MonotonicMs() + static_cast<uint64_t>(ms),
                                      [this, weak, gen, what] {
                                          asio::post(m_io, [this, weak, gen, what] {
                                              std::shared_ptr<Session> late = weak.lock();
                                              // An expiry may already be posted when the deadline
                                              // is replaced, and cancelling the timer cannot take
                                              // it back. Say it was armed with generation 5: the
                                              // next Arm or Disarm makes it 6, and the old expiry
                                              // sees the difference and leaves the session alone.
                                              if (!late || late->finished || late->deadlineGen != gen) return;
                                              late->deadline = 0;
                                              LogLimited("deadline", __LINE__,
                                                         "session " + std::to_string(late->id) + " from " +
                                                             late->peer + ": " + what + "; closed");
                                              Finish(late, kHttpSrvErrSend);
                                          });
                                      });
    }

    void Disarm(Session& s) {
        ++s.deadlineGen;
        if (s.deadline) m_timers.CancelAt(s.deadline);
        s.deadline = 0;
    }

    void ArmSend(const std::shared_ptr<Session>& s) {
        Arm(s, Setting(kSendIdleKey, kDefaultSendIdleMs), "the peer takes no bytes");
    }

    // After a failed accept the port stays open and accepting resumes after a pause.
    void AcceptLater(std::shared_ptr<tcp::acceptor> acceptor, uint16_t port) {
        const auto pause = static_cast<uint64_t>(Setting(kAcceptBackoffKey, kDefaultAcceptBackoffMs));
        m_timers.PostAt(vx::GetClock().MonotonicMs() + pause, [this, acceptor, port] {
            asio::post(m_io, [this, acceptor, port] {
                // ClosePort may have run during the pause; accepting on the closed acceptor is
                // then not resumed.
                if (acceptor->is_open()) Accept(acceptor, port);
            });
        });
    }

    // Keeps one accept pending per port: each completed accept starts the next, apart from the
    // error cases that end or delay it.
    void Accept(std::shared_ptr<tcp::acceptor> acceptor, uint16_t port) {
        acceptor->async_accept([this, acceptor, port](boost::system::error_code ec, tcp::socket socket) {
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
                if (!IsListenerBroken(ec)) {
                    LogLimited("accept", __LINE__,
                               "port " + std::to_string(port) + ": accept failed: " + ec.message() +
                                   "; accepting again shortly");
                    AcceptLater(acceptor, port);
                    return;
                }
                vxsyslog(VXLOG_ERROR, kTag, __LINE__, "listen socket of port %u failed: %s", port,
                         ec.message().c_str());
                std::lock_guard cb(m_cbMutex);
                CHttpListenSocketNotify* notify = nullptr;
                {
                    std::lock_guard lock(m_mutex);
                    auto it = m_listeners.find(port);
                    // The port may have been closed and opened again in the meantime; comparing
                    // acceptors keeps an old failure from removing the new listener.
                    if (it == m_listeners.end() || it->second.acceptor != acceptor) return;
                    notify = it->second.closeNotify;
                    m_listeners.erase(it);
                }
                // Called with m_mutex released, so the callback can call back into the server, for
                // instance to open another port.
                if (notify) notify->OnClose(port);
                return;
            }
            auto s = std::make_shared<Session>(m_nextId.fetch_add(1), std::move(socket));
            boost::system::error_code peerEc;
            const tcp::endpoint remote = s->socket.remote_endpoint(peerEc);
            if (!peerEc && remote.address().is_v4()) s->peer = remote.address().to_v4().to_string();
            const auto cap = static_cast<size_t>(Setting(kMaxSessionsKey, kDefaultMaxSessions));
            bool full = false;
            {
                std::lock_guard lock(m_mutex);
                // Sessions count until they finish or are closed. With the limit at 256, a
                // connection that comes while 256 exist is shut at once, without entering the map
                // and without any handler hearing of it.
                full = m_sessions.size() >= cap;
                if (!full) m_sessions[s->id] = s;
            }
            if (full) {
                LogLimited("full", __LINE__,
                           "port " + std::to_string(port) + ": " + std::to_string(cap) +
                               " sessions already; a connection from " + s->peer + " is closed");
                Shut(*s);
            } else {
                Arm(s, Setting(kHeadTimeoutKey, kDefaultHeadTimeoutMs), "no whole request head in time");
                ReadHead(s, port);
            }
            Accept(acceptor, port);
        });
    }

    // Any failure here, including the head deadline closing the socket, ends the session before a
    // handler has learnt its id.
    void ReadHead(const std::shared_ptr<Session>& s, uint16_t port) {
        asio::async_read_until(
            s->socket, s->in, "\r\n\r\n", [this, s, port](boost::system::error_code ec, size_t n) {
                if (ec) {
                    Drop(s);
                    return;
                }
                // The head deadline ends here and the next one starts with the answer, so the time
                // a handler takes to answer is not limited.
                Disarm(*s);
                // `n` counts up to and including the blank line. Bytes the peer sent beyond it
                // remain in the input buffer and are not used.
                s->request.assign(asio::buffers_begin(s->in.data()), asio::buffers_begin(s->in.data()) + n);
                Route(s, port);
            });
    }

    void Route(const std::shared_ptr<Session>& s, uint16_t port) {
        std::unique_lock cb(m_cbMutex);
        CHttpRequestNotify* target = nullptr;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_listeners.find(port);
            if (it != m_listeners.end()) {
                for (const auto& [prefix, notify] : it->second.prefixes) {
                    // There is no break, so the last match in map order wins. Of "GET /a" and "GET
                    // /a/b" the longer sorts later, and a request for /a/b/c goes to it.
                    if (StartsWithNoCase(s->request, prefix)) target = notify;
                }
            }
        }
        if (target) {
            // m_cbMutex stays held so that UnregisterPrefix cannot return on another thread while
            // the handler runs. Being recursive, it lets the handler answer or close the session
            // from inside this call.
            target->OnRequest(s->id, s->request);
            return;
        }
        cb.unlock();
        WriteAndClose(s, Head(404, 0, ""));
    }

    // Forgets the session; its callback, if any, hears `code`.
    void Finish(const std::shared_ptr<Session>& s, uint32_t code) {
        if (s->finished) return;
        s->finished = true;
        Disarm(*s);
        {
            std::lock_guard cb(m_cbMutex);
            {
                std::lock_guard lock(m_mutex);
                // Removed before the callback runs, so calls made from OnComplete with this id
                // find no session.
                m_sessions.erase(s->id);
            }
            if (s->notify) s->notify->OnComplete(s->id, code);
            s->notify = nullptr;
        }
        // Closed after the owner heard of the end, so a peer that sees the close finds it told.
        Shut(*s);
    }

    // Ends the session silently: with the callback cleared first, the 0 passed on is heard by
    // nobody.
    void Drop(const std::shared_ptr<Session>& s) {
        {
            std::lock_guard cb(m_cbMutex);
            s->notify = nullptr;
        }
        Finish(s, 0);
    }

    void WriteAndClose(const std::shared_ptr<Session>& s, std::string text) {
        s->head = std::move(text);
        ArmSend(s);
        asio::async_write(s->socket, asio::buffer(s->head),
                          [this, s](boost::system::error_code, size_t) { Drop(s); });
    }

    // Finds the size, picks the byte range, then sends the head and, once that is out, the body.
    // The opened file or the reader stays with the session until its last handler is done.
    void StartSend(const std::shared_ptr<Session>& s, const std::string& path,
                   std::shared_ptr<IVXStreamReader> reader) {
        // The session may have ended between SendFile and this posted step.
        if (s->finished) return;
        if (reader) {
            const int64_t size = reader->GetSize();
            if (size < 0) return Finish(s, kHttpSrvErrOpen);
            s->size = static_cast<uint64_t>(size);
            s->reader = std::move(reader);
        } else {
            s->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (s->fd < 0 || ::fstat(s->fd, &st) != 0) {
                vxsyslog(VXLOG_ERROR, kTag, __LINE__, "session %llu: the file does not open",
                         static_cast<unsigned long long>(s->id));
                return Finish(s, kHttpSrvErrOpen);
            }
            s->size = static_cast<uint64_t>(st.st_size);
        }
        uint64_t first = 0;
        uint64_t last = 0;
        const auto range = CHttpInfoParser::GetByteRange(s->request, s->size, first, last);
        std::string extra = "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n";
        uint32_t status = 200;
        if (range == CHttpInfoParser::RangeResult::kUnsatisfiable) {
            s->head = Head(416, 0, "Content-Range: bytes */" + std::to_string(s->size) + "\r\n");
            ArmSend(s);
            // The peer gets the 416 before the owner hears of kHttpSrvErrRange, which it does
            // whether or not the write succeeds.
            asio::async_write(s->socket, asio::buffer(s->head),
                              [this, s](boost::system::error_code, size_t) { Finish(s, kHttpSrvErrRange); });
            return;
        }
        if (range == CHttpInfoParser::RangeResult::kPart) {
            status = 206;
            extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                     std::to_string(s->size) + "\r\n";
            s->pos = first;
            // `last` is inclusive while `end` is not. For "bytes=200-299" of 1000 bytes, pos is
            // 200 and end is 300, which gives a Content-Length of 100 and "Content-Range: bytes
            // 200-299/1000".
            s->end = last + 1;
        } else {
            s->pos = 0;
            s->end = s->size;
        }
        // Done before the head goes out: after a success status is sent, a failed seek could only
        // show as a broken-off body.
        if (s->reader && !s->reader->Seek(static_cast<int64_t>(s->pos), IVXStreamReader::kSeekBegin)) {
            return Finish(s, kHttpSrvErrRead);
        }
        s->head = Head(status, s->end - s->pos, extra);
        ArmSend(s);
        asio::async_write(s->socket, asio::buffer(s->head), [this, s](boost::system::error_code ec, size_t) {
            if (ec) return Finish(s, kHttpSrvErrSend);
            SendBody(s);
        });
    }

    void Progress(const std::shared_ptr<Session>& s) {
        std::lock_guard cb(m_cbMutex);
        // Progress is given as the absolute file offset against the whole file size. A request for
        // bytes 200-299 of 1000 thus reports positions from above 200 up to 300, not 0 to 100. The
        // pointer is read anew each time because CloseSession may have cleared it.
        if (s->notify) s->notify->OnProgress(s->id, s->pos, s->size, 0, 0);
    }

    // Runs after the head and again whenever the socket or the reader path is ready for more;
    // `pos` alone records how far the body has got. An empty file ends here at once with code 0.
    void SendBody(const std::shared_ptr<Session>& s) {
        if (s->finished) return;
        if (s->pos >= s->end) return Finish(s, 0);
        if (s->reader) return SendFromReader(s);
        boost::system::error_code ec;
        // Without this, sendfile would block on a full socket and hold up everything else on the
        // network thread.
        s->socket.native_non_blocking(true, ec);
        while (s->pos < s->end) {
            // sendfile advances this copy and leaves the descriptor's own file position alone, so
            // resuming needs only `pos`.
            off_t offset = static_cast<off_t>(s->pos);
            const ssize_t n =
                ::sendfile(s->socket.native_handle(), s->fd, &offset,
                           static_cast<size_t>(std::min<uint64_t>(s->end - s->pos, kSendChunk)));
            if (n > 0) {
                s->pos += static_cast<uint64_t>(n);
                Progress(s);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                // The socket is full. The idle deadline starts afresh with each wait, so it limits
                // the time without progress, not the length of the whole transfer.
                ArmSend(s);
                s->socket.async_wait(tcp::socket::wait_write, [this, s](boost::system::error_code wec) {
                    if (wec) return Finish(s, kHttpSrvErrSend);
                    SendBody(s);
                });
                return;
            }
            // Zero bytes before `end` means the file is now shorter than when its size was taken.
            // The promised Content-Length cannot be met, so it is reported as a read error.
            return Finish(s, n == 0 ? kHttpSrvErrRead : kHttpSrvErrSend);
        }
        Finish(s, 0);
    }

    // A chunk read from the stream goes out in as many writes as the peer needs, each one
    // progress, so a slow reader is told from one that stopped.
    void SendFromReader(const std::shared_ptr<Session>& s) {
        s->buffer.resize(kReadChunk);
        // Limited to what is left of the range, so the reader is not asked for bytes beyond it. A
        // body of 600 KiB asks for 256, 256 and 88 KiB when every read is filled.
        const int64_t want = static_cast<int64_t>(std::min<uint64_t>(s->end - s->pos, kReadChunk));
        const int64_t n = s->reader->Read(s->buffer.data(), want);
        if (n <= 0) return Finish(s, kHttpSrvErrRead);
        // Shrunk to what was really read, since WriteChunk takes the buffer's size as the amount
        // to send. A short read is fine, as SendBody asks again for the rest.
        s->buffer.resize(static_cast<size_t>(n));
        WriteChunk(s, 0);
    }

    // Sends the buffer from offset `from` on. If the peer takes 100000 bytes of a 262144-byte
    // chunk, the next call starts at 100000 with 162144 left. The buffer must stay unchanged until
    // the chunk is out; only then does SendBody read the next one.
    void WriteChunk(const std::shared_ptr<Session>& s, size_t from) {
        ArmSend(s);
        s->socket.async_write_some(asio::buffer(s->buffer.data() + from, s->buffer.size() - from),
                                   [this, s, from](boost::system::error_code ec, size_t n) {
                                       if (ec) return Finish(s, kHttpSrvErrSend);
                                       s->pos += n;
                                       Progress(s);
                                       if (from + n < s->buffer.size()) return WriteChunk(s, from + n);
                                       SendBody(s);
                                   });
    }

    asio::io_context& m_io;
    // Deadlines and accept pauses, on the injectable clock; their ends run on the network thread.
    CVXTaskIO m_timers{"HttpServerTimer", 10, 1};
    vx::LogThrottle m_log;
    std::recursive_mutex m_cbMutex;  // held around every callback; taken before m_mutex
    std::mutex m_mutex;              // the two maps
    std::map<uint16_t, Listener> m_listeners;
    std::map<uint64_t, std::shared_ptr<Session>> m_sessions;
    // Ids start at 1 and are not reused while the process runs, so a late call with an old id
    // cannot hit a newer session.
    std::atomic<uint64_t> m_nextId{1};
};

}  // namespace

// Handlers and timers capture the server as a bare pointer, which stays valid because the object
// is never deleted. The static is initialised once even if several threads call first.
IHttpServer* GetHttpServerInstance() {
    // Lives until the process ends, like the network thread it runs on.
    static IHttpServer* server = new CHttpServer;
    return server;
}

// Gives only the start of the range, for callers without a file size. "bytes=500-" gives 500,
// while "bytes=-500" gives false because its start depends on the size.
bool CHttpInfoParser::GetRange(const std::string& request, uint64_t& offset) {
    offset = 0;
    std::string value;
    if (!FindHeader(request, "Range", value) || !StartsWithNoCase(value, "bytes=")) return false;
    const std::string_view rangeText = std::string_view(value).substr(6);
    const size_t dash = rangeText.find('-');
    if (dash == std::string_view::npos || dash == 0) return false;
    if (ParseU64(rangeText.substr(0, dash), offset)) return true;
    // A start such as "5x" has already stored 5 by the time it is refused, so the offset is set
    // back to 0.
    offset = 0;
    return false;
}

// `first` and `last` are both inclusive and written only for kPart. A missing, malformed or
// multi-part range gives kWhole, so the peer gets the full file instead of an error.
CHttpInfoParser::RangeResult CHttpInfoParser::GetByteRange(const std::string& request, uint64_t size,
                                                           uint64_t& first, uint64_t& last) {
    std::string value;
    if (!FindHeader(request, "Range", value) || !StartsWithNoCase(value, "bytes="))
        return RangeResult::kWhole;
    const std::string_view rangeText = std::string_view(value).substr(6);
    const size_t dash = rangeText.find('-');
    if (dash == std::string_view::npos || rangeText.find(',') != std::string_view::npos)
        return RangeResult::kWhole;
    const std::string_view a = rangeText.substr(0, dash);
    const std::string_view b = rangeText.substr(dash + 1);
    uint64_t x = 0;
    uint64_t y = 0;
    if (a.empty()) {  // the last y bytes
        if (!ParseU64(b, y)) return RangeResult::kWhole;
        if (y == 0 || size == 0) return RangeResult::kUnsatisfiable;
        // For 1000 bytes, "bytes=-200" gives 800 to 999. Asking for the last 2000 is cut to 1000
        // and gives 0 to 999, so the subtraction cannot wrap.
        first = size - std::min(y, size);
        last = size - 1;
        return RangeResult::kPart;
    }
    if (!ParseU64(a, x) || (!b.empty() && (!ParseU64(b, y) || y < x))) return RangeResult::kWhole;
    // This also catches every start in an empty file, so `size - 1` below cannot wrap.
    if (x >= size) return RangeResult::kUnsatisfiable;
    first = x;
    // An end beyond the file is cut to its last byte: "bytes=900-5000" of 1000 bytes gives 900 to
    // 999, and so does "bytes=900-".
    last = b.empty() ? size - 1 : std::min(y, size - 1);
    return RangeResult::kPart;
}
