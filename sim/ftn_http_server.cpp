/*
 * An HTTP server on the loopback address that takes uploads block by block and serves downloads,
 * with queued faults that replace or spoil its answers. One thread accepts, each connection has a
 * thread that reads, handles and answers its requests in turn, and one more thread writes upload
 * blocks to disk. They share the upload and download tables, the fault queue and the write queue
 * under one mutex, which is not held during disk or network I/O. An upload or download must be
 * registered before a request names it, or the request is refused.
 */
#include "sim/ftn_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "litetransfer/hash/calc_driver.h"
#include "litetransfer/hash/sha_calculator.h"
#include "platform/base/buffer.h"
#include "platform/base/log.h"
#include "platform/base/md5.h"
#include "platform/base/testing/loopback.h"

namespace sim {
namespace {

namespace http = boost::beast::http;
namespace asio = boost::asio;

// Blocks accepted and not yet written that hold up the next one; the writer keeps pace with the
// network here, so this only bounds memory when the disk does not.
constexpr size_t kMaxQueuedWrites = 8;

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void PutBe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (24 - 8 * i)));
}

// The answer to an ftn_handler block: the 16-byte head, then flag and next offset.
std::string FtnAnswer(uint32_t error, bool finished, uint64_t next) {
    std::string out;
    PutBe32(out, 0xABCD9876);
    PutBe32(out, error);
    PutBe32(out, 0);
    PutBe32(out, 0);
    out.push_back(finished ? 1 : 0);
    // The low word goes first, though each word is big-endian: an offset of 0x100000002 is sent as
    // 2, then 1.
    PutBe32(out, static_cast<uint32_t>(next));
    PutBe32(out, static_cast<uint32_t>(next >> 32));
    return out;
}

// The query value of `name` in a target "...?a=1&name=value&...", empty when absent.
std::string QueryValue(const std::string& target, const std::string& name) {
    const size_t q = target.find('?');
    if (q == std::string::npos) return {};
    size_t at = q + 1;
    while (at < target.size()) {
        // The last pair has no '&' after it, so npos is brought down to the end of the target. For
        // "/x?a=1&filekey=k" the pairs are "a=1" and "filekey=k", and the second gives "k". Values
        // are returned without percent-decoding.
        const size_t end = std::min(target.find('&', at), target.size());
        const std::string pair = target.substr(at, end - at);
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

// Where an ftn_handler block's data starts, once `have` bytes of the block are in (the head,
// ukey and fileKey with their lengths, then five words); 0 while that is not known yet.
size_t FtnDataStart(const uint8_t* p, size_t have) {
    // 18 is the 16-byte head and the ukey's 2-byte length; the fileKey's length ends at 20 + l1.
    // Five 4-byte words follow the keys, which makes 40 + l1 + l2: with keys of 4 and 6 bytes the
    // data starts at 50. The result may be beyond `have`, as the words need not have arrived yet.
    if (have < 18) return 0;
    const size_t l1 = Be16(p + 16);
    if (have < 20 + l1) return 0;
    return 40 + l1 + Be16(p + 18 + l1);
}

// A request as read: what the server uses of its head, and its body.
struct Received {
    std::string method, target, range, cookie;
    bool keepAlive = false;
    std::shared_ptr<char[]> bodyBytes;
    std::string_view body;  // in `bodyBytes`
    // An ftn_handler block's data digest, taken as the body arrived.
    std::optional<std::array<uint8_t, 16>> dataMd5;
};

// Reads the next request. A body of announced length is received straight into its own memory, in
// reads as large as the socket gives (the parser's own reads take 512 bytes at a time); an
// ftn_handler block's data is digested read by read, while the sender's next bytes are on their
// way. A chunked body goes through the parser. False when the connection ends, the request is bad
// or its body would be over `limit`.
bool ReadRequest(asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer, uint64_t limit,
                 Received& out) {
    http::request_parser<http::empty_body> head;
    // An announced length over the limit already fails the header read, before any memory is
    // allocated for the body.
    head.body_limit(limit);
    boost::system::error_code ec;
    http::read_header(socket, buffer, head, ec);
    if (ec) return false;
    const auto& msg = head.get();
    out.method = std::string(msg.method_string());
    out.target = std::string(msg.target());
    out.range = std::string(msg[http::field::range]);
    out.cookie = std::string(msg[http::field::cookie]);
    out.keepAlive = msg.keep_alive();
    // A request without a body is complete after its head; `body` stays empty and `bodyBytes`
    // null.
    if (head.is_done()) return true;
    if (!head.content_length()) {
        http::request_parser<http::string_body> chunked(std::move(head));
        chunked.body_limit(limit);
        http::read(socket, buffer, chunked, ec);
        if (ec) return false;
        // Into memory of its own: the writer thread may take these bytes after the request has gone.
        const std::string& text = chunked.get().body();
        out.bodyBytes.reset(new char[text.size()]);
        std::copy(text.begin(), text.end(), out.bodyBytes.get());
        out.body = {out.bodyBytes.get(), text.size()};
        return true;
    }
    const auto length = static_cast<size_t>(*head.content_length());
    out.bodyBytes.reset(new char[length]);
    auto* body = reinterpret_cast<uint8_t*>(out.bodyBytes.get());
    const bool block = out.method == "POST" && out.target.rfind("/ftn_handler", 0) == 0;
    MD5_CTX_VX md5;
    size_t digested = 0;  // 0: the data's start is not known yet
    // Reading the head may have taken in part of the body, or even the next request. At most
    // `length` bytes are copied, and whatever follows them stays in the buffer for the next call.
    size_t have = asio::buffer_copy(asio::buffer(body, length), buffer.data());
    buffer.consume(have);
    for (;;) {
        if (block && !digested) {
            digested = FtnDataStart(body, have);
            // A start beyond the body means the block's own lengths do not fit it. No digest is
            // taken then, and HandleFtnHandler rejects the block by its length checks.
            if (digested > length) digested = 0;
            if (digested) MD5_Init(&md5);
        }
        // From here `digested` is the position of the first byte not yet hashed. With data
        // starting at 50 and 30 bytes in, nothing is hashed; once 80 are in, bytes 50 to 79 are,
        // and `digested` becomes 80.
        if (digested && have > digested) {
            MD5_Update(&md5, body + digested, have - digested);
            digested = have;
        }
        if (have == length) break;
        // The socket can be read directly because the buffer has nothing left at this point: had
        // it held more than was copied, the body would be complete and the loop over.
        const ssize_t n = ::recv(socket.native_handle(), body + have, length - have, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed before the whole body came, which ends the connection just as
        // an error does.
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
    }
    if (digested) {
        out.dataMd5.emplace();
        MD5_Final(out.dataMd5->data(), &md5);
    }
    out.body = {reinterpret_cast<const char*>(body), length};
    return true;
}

}  // namespace

// Gives the nested type the contents of the file-local Received, so ReadRequest can fill a Request
// through its base.
struct FtnHttpServer::Request : Received {};

// What a handler wants sent back. When `filePath` is set, Serve sends that file with status 200
// and uses neither `status`, `headers` nor `body`.
struct FtnHttpServer::Answer {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string filePath;  // the body is this file's bytes
};

FtnHttpServer::FtnHttpServer() {
    m_listen = vx::testing::ListenOnLoopback(m_port, 16);
    m_acceptor = std::thread([this] { AcceptLoop(); });
    m_writer = std::thread([this] { WriteLoop(); });
}

FtnHttpServer::~FtnHttpServer() {
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
        // Shut down but not closed: this wakes a thread blocked in a read, while the descriptor
        // still belongs to the socket object in Serve, which closes it.
        for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(m_listen, SHUT_RDWR);
    // Joined before the loop below, which walks m_connections without the lock: the accept thread
    // is the one that adds to it.
    m_acceptor.join();
    ::close(m_listen);
    for (auto& t : m_connections) t.join();
    {
        std::lock_guard lock(m_mutex);
        // The writer stops last, since a connection thread may still be waiting in Accept for its
        // writes to finish.
        m_bWriterStop = true;  // once the writes queued are done
    }
    m_writeQueued.notify_one();
    m_writer.join();
}

bool FtnHttpServer::Accept(std::unique_lock<std::mutex>& lock, Upload& up, uint64_t offset,
                           const uint8_t* data, uint64_t len, const std::shared_ptr<const char[]>& owner) {
    // Waiting for room lets go of the lock, so it comes before the offset check: a second block at
    // the same offset (a retry on another connection) must see the first one's advance.
    if (!up.path.empty()) m_writesDone.wait(lock, [&] { return m_writes.size() < kMaxQueuedWrites; });
    // Refused blocks are recorded too, with `accepted` left false, so GetUpload shows every
    // attempt that reached this point.
    up.blocks.push_back({offset, len, false});
    // Blocks must arrive in order and without gaps. With nextOffset 100 and size 300, 50 bytes at
    // 100 move it to 150; the same block sent again is then refused.
    if (offset != up.nextOffset || offset + len > up.size) return false;
    if (up.path.empty()) {
        std::copy_n(data, len, up.data.begin() + static_cast<ptrdiff_t>(offset));
    } else {
        // `data` points into the request's memory, and `owner` keeps that alive until the writer
        // is done, even if the request has been answered and destroyed.
        m_writes.push_back(Write{up.path, offset, owner, data, static_cast<size_t>(len)});
        m_writeQueued.notify_one();
    }
    up.nextOffset += len;
    // The lock has been held since the push above, so the last entry is still this block. That
    // would not hold after the wait below, which releases it.
    up.blocks.back().accepted = true;
    // A whole upload is on disk before the answer that says so.
    if (up.nextOffset == up.size) WaitForWrites(lock);
    return true;
}

void FtnHttpServer::WaitForWrites(std::unique_lock<std::mutex>& lock) const {
    // An empty queue is not enough: the writer takes a block off the queue before writing it, so
    // the one in its hands has to be finished as well.
    m_writesDone.wait(lock, [&] { return m_writes.empty() && !m_bWriteInProgress; });
}

void FtnHttpServer::WriteLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_writeQueued.wait(lock, [&] { return m_bWriterStop || !m_writes.empty(); });
        // The wait ends with an empty queue only when stopping, so blocks still queued at shutdown
        // are written first.
        if (m_writes.empty()) return;
        Write w = std::move(m_writes.front());
        m_writes.pop_front();
        // Set before the lock is released, or a waiter could find the queue empty and take this
        // block for written.
        m_bWriteInProgress = true;
        lock.unlock();
        // No O_CREAT: the file is expected to exist at its full size, as ExpectUploadToFile makes
        // it, and each block is written in place at its offset.
        const int fd = ::open(w.path.c_str(), O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && ::pwrite(fd, w.data, w.len, static_cast<off_t>(w.offset)) ==
                                            static_cast<ssize_t>(w.len);
        if (fd >= 0) ::close(fd);
        if (!written)
            vxsyslog(VXLOG_ERROR, "sim.ftn_http_server", __LINE__, "cannot write %zu bytes at %llu of %s",
                     w.len, static_cast<unsigned long long>(w.offset), w.path.c_str());
        // This may be the last owner of a whole request body, so the memory is freed before the
        // lock is taken again.
        w.owner.reset();
        lock.lock();
        m_bWriteInProgress = false;
        // All are woken because they wait for different things: Accept for room in the queue,
        // WaitForWrites for no write left.
        m_writesDone.notify_all();
    }
}

std::string FtnHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

void FtnHttpServer::ExpectUpload(const std::string& fileKey, uint64_t size) {
    std::lock_guard lock(m_mutex);
    Upload& up = m_uploads[fileKey];
    // Registering a key again starts over, with the recorded blocks and the offset cleared.
    up = Upload{};
    up.size = size;
    // Full size from the start, so Accept can copy a block to its offset without growing the
    // vector.
    up.data.assign(size, 0);
}

void FtnHttpServer::ExpectUploadToFile(const std::string& fileKey, uint64_t size, const std::string& path,
                                       uint64_t have) {
    {
        std::unique_lock lock(m_mutex);
        WaitForWrites(lock);  // none of an earlier upload lands in the new file
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // Gives the file its final size at once; ranges not written yet read as zeros. If this
        // fails, the upload is not registered.
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            ::close(fd);
            return;
        }
        ::close(fd);
    }
    std::lock_guard lock(m_mutex);
    Upload& up = m_uploads[fileKey];
    up = Upload{};
    up.size = size;
    up.path = path;
    // An upload that resumes: with `have` 4096 the first block accepted must start at 4096. The
    // bytes before it stay zero in this file.
    up.nextOffset = have;
}

void FtnHttpServer::AddDownloadFile(const std::string& rkey, const std::string& cookie,
                                    const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_downloadFiles[rkey] = {cookie, path};
}

void FtnHttpServer::AddDownload(const std::string& rkey, const std::string& cookie, std::string bytes) {
    std::lock_guard lock(m_mutex);
    m_downloads[rkey] = {cookie, std::move(bytes)};
}

void FtnHttpServer::SetBodyLimit(uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_bodyLimit = bytes;
}

void FtnHttpServer::QueueFault(const Fault& fault) {
    std::lock_guard lock(m_mutex);
    m_faults.push_back(fault);
}

FtnHttpServer::Upload FtnHttpServer::GetUpload(const std::string& fileKey) const {
    // Waits for the writer, so a caller that goes on to read the file at the upload's path finds
    // the accepted blocks handled. The result is a copy, and an unknown key gives an empty Upload.
    std::unique_lock lock(m_mutex);
    WaitForWrites(lock);
    auto it = m_uploads.find(fileKey);
    return it == m_uploads.end() ? Upload{} : it->second;
}

size_t FtnHttpServer::RequestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FtnHttpServer::AcceptLoop() {
    for (;;) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        // Shutting down the listening socket in the destructor makes accept fail, which is how
        // this thread ends.
        if (fd < 0) return;
        std::lock_guard lock(m_mutex);
        // Checked under the same lock that the destructor holds to set it. A connection is
        // therefore either in m_open when the destructor shuts those down, or closed here.
        if (m_bStop) {
            ::close(fd);
            return;
        }
        m_open.push_back(fd);
        m_connections.emplace_back([this, fd] { Serve(fd); });
    }
}

void FtnHttpServer::Serve(int fd) {
    asio::io_context io;
    // The socket object takes over the descriptor and closes it when this function returns.
    asio::ip::tcp::socket socket(io, asio::ip::tcp::v4(), fd);
    // Outlives the single request, because it may already hold the beginning of the next one.
    boost::beast::flat_buffer buffer;
    for (;;) {
        uint64_t limit;
        {
            std::lock_guard lock(m_mutex);
            limit = m_bodyLimit;
        }
        Request req;
        if (!ReadRequest(socket, buffer, limit, req)) break;
        Fault fault;
        bool faulted = false;
        {
            std::lock_guard lock(m_mutex);
            ++m_requests;
            // One fault is used up per request, in queue order across all connections, and only
            // after the whole request has been read.
            if (!m_faults.empty()) {
                fault = m_faults.front();
                m_faults.pop_front();
                faulted = true;
            }
        }
        if (fault.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
        Answer answer;
        // A status or return code comes first, then an ftn error; both skip Handle, so the upload
        // does not advance. A fault with just a delay or a short body still has the request
        // handled: the block is taken even though the client gets a broken answer.
        if (faulted && (fault.httpStatus || !fault.userReturnCode.empty())) {
            answer.status = fault.httpStatus ? fault.httpStatus : 500;
            if (!fault.userReturnCode.empty())
                answer.headers.emplace_back("User-ReturnCode", fault.userReturnCode);
        } else if (faulted && fault.ftnErrorCode) {
            answer.body = FtnAnswer(fault.ftnErrorCode, false, 0);
        } else {
            answer = Handle(req);
        }
        boost::system::error_code ec;
        if (faulted && fault.shortBody) {
            // Announces 100 bytes more than the body has and sends half of it, then ends the
            // connection. For a 25-byte ftn answer the client is told 125 and gets 12.
            std::string raw = "HTTP/1.1 " + std::to_string(answer.status) +
                              " X\r\nContent-Length: " + std::to_string(answer.body.size() + 100) +
                              "\r\n\r\n" + answer.body.substr(0, answer.body.size() / 2);
            asio::write(socket, asio::buffer(raw), ec);
            break;
        }
        if (!answer.filePath.empty()) {
            http::response<http::file_body> res{http::status::ok, 11};
            res.body().open(answer.filePath.c_str(), boost::beast::file_mode::scan, ec);
            // A file that cannot be opened ends the connection with no answer at all.
            if (ec) break;
            res.keep_alive(req.keepAlive);
            res.prepare_payload();
            http::write(socket, res, ec);
        } else {
            http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
            for (auto& [name, value] : answer.headers) res.set(name, value);
            res.body() = std::move(answer.body);
            res.keep_alive(req.keepAlive);
            res.prepare_payload();
            http::write(socket, res, ec);
        }
        if (ec || !req.keepAlive) break;
    }
    std::lock_guard lock(m_mutex);
    // Taken off the list before the socket closes the descriptor. The system may give that number
    // out again, and the destructor would then shut down something else.
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

FtnHttpServer::Answer FtnHttpServer::Handle(const Request& req) {
    const std::string& method = req.method;
    const std::string& target = req.target;
    const std::string& cookie = req.cookie;
    // Order matters: the query form further down accepts any path, so the two fixed prefixes are
    // tried before it.
    if (method == "POST" && target.rfind("/ftn_handler", 0) == 0) return HandleFtnHandler(req);
    if (method == "POST" && target.rfind("/range/", 0) == 0) return HandleRange(target.substr(7), req);
    // The old way names its upload in the query, whatever the path.
    if (method == "POST" && !QueryValue(target, "filekey").empty())
        return HandleRange(QueryValue(target, "filekey"), req);
    Answer answer;
    if (method == "GET" && (target.rfind("/download?rkey=", 0) == 0 || target.rfind("/?rkey=", 0) == 0)) {
        const std::string rkey = QueryValue(target, "rkey");
        std::lock_guard lock(m_mutex);
        auto it = m_downloads.find(rkey);
        auto file = m_downloadFiles.find(rkey);
        // When a key is registered both ways, the bytes in memory win over the file, for the
        // cookie as well as the body.
        const std::string* wanted = it != m_downloads.end()         ? &it->second.first
                                    : file != m_downloadFiles.end() ? &file->second.first
                                                                    : nullptr;
        if (!wanted) {
            answer.status = 404;
        } else if (!wanted->empty() && cookie.find("FTN5K=" + *wanted) == std::string::npos) {
            answer.status = 403;
        } else if (it != m_downloads.end()) {
            answer.body = it->second.second;
        } else {
            answer.filePath = file->second.second;
        }
        return answer;
    }
    answer.status = 404;
    return answer;
}

FtnHttpServer::Answer FtnHttpServer::HandleFtnHandler(const Request& req) {
    const std::string& target = req.target;
    const std::string_view body = req.body;
    Answer answer;
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    const size_t n = body.size();
    // The block: magic, version, 0, length of the rest; ukey; fileKey; size low, offset low, data
    // length, size high, offset high; data.
    if (n < 18 || Be32(p) != 0xABCD9876 || Be32(p + 12) != n - 16) {
        answer.body = FtnAnswer(1, false, 0);
        return answer;
    }
    const size_t l1 = Be16(p + 16);
    if (n < 20 + l1) {
        answer.body = FtnAnswer(1, false, 0);
        return answer;
    }
    const size_t l2 = Be16(p + 18 + l1);
    const size_t fixed = 40 + l1 + l2;
    if (n < fixed) {
        answer.body = FtnAnswer(1, false, 0);
        return answer;
    }
    const std::string fileKey(body.substr(20 + l1, l2));
    const uint8_t* f = p + 20 + l1 + l2;
    // The offset's halves are not adjacent: the low word is the second of the five, the high word
    // the fifth. Low 0 and high 1 give 4 GiB. The size words are not read; the registered size
    // counts.
    const uint64_t offset = Be32(f + 4) | (uint64_t{Be32(f + 16)} << 32);
    const uint64_t dataLen = Be32(f + 8);
    if (fixed + dataLen != n) {
        answer.body = FtnAnswer(1, false, 0);
        return answer;
    }
    const size_t q = target.find("bmd5=");
    // A chunked body has no digest from its arrival, so it is computed here.
    const Digest digest = req.dataMd5 ? *req.dataMd5 : vx::Md5({p + fixed, static_cast<size_t>(dataLen)});
    // Everything after "bmd5=" is compared, so it must be the last parameter of the target. A
    // missing digest gets error 2, the same as a wrong one.
    if (q == std::string::npos || target.substr(q + 5) != vx::ToHex(digest)) {
        answer.body = FtnAnswer(2, false, 0);
        return answer;
    }
    std::unique_lock lock(m_mutex);
    auto it = m_uploads.find(fileKey);
    if (it == m_uploads.end()) {
        answer.body = FtnAnswer(3, false, 0);
        return answer;
    }
    Upload& up = it->second;
    // The result is not needed: a block refused for its offset also gets error 0, and the next
    // offset in the answer tells the sender where to go on.
    Accept(lock, up, offset, p + fixed, dataLen, req.bodyBytes);
    answer.body = FtnAnswer(0, up.nextOffset == up.size, up.nextOffset);
    return answer;
}

FtnHttpServer::Answer FtnHttpServer::HandleRange(const std::string& key, const Request& req) {
    const std::string& range = req.range;
    const std::string_view body = req.body;
    Answer answer;
    unsigned long long from = 0, to = 0;
    std::unique_lock lock(m_mutex);
    auto it = m_uploads.find(key);
    // Both ends of the range are inclusive: "bytes=100-149" needs a body of 50 bytes. An unknown
    // key, an unreadable range and a wrong length all give 400.
    if (it == m_uploads.end() || std::sscanf(range.c_str(), "bytes=%llu-%llu", &from, &to) != 2 ||
        to + 1 - from != body.size()) {
        answer.status = 400;
        return answer;
    }
    Upload& up = it->second;
    Accept(lock, up, from, reinterpret_cast<const uint8_t*>(body.data()), body.size(), req.bodyBytes);
    // The header carries the next offset expected, whether or not this block was taken.
    answer.headers.emplace_back("Range", std::to_string(up.nextOffset));
    return answer;
}

std::string UploadKeyOf(const std::string& path) {
    CCalcDriver driver;
    driver.Init(path, kCalcSHA1);
    // The hash has to be run over the file before GetResult can hand out its SHA-1, which is the
    // key.
    driver.Run();
    vx::stream sha;
    CSHACalculator::GetResult(&driver, kCalcSHA1, sha);
    return std::string(sha.View());
}

}  // namespace sim
