/*
 * Stores and hands out files in byte ranges over HTTP, each body being a list of length-prefixed
 * keys and values. Serve reads requests one after another on a connection and passes them to
 * Answer, which logs them, waits while the hold is on and then calls HandleUpload or
 * HandleDownload. Ranges gather in m_mapUploads under the file's MD5; a complete file moves to
 * m_mapFiles under a new id, from which downloads read. The mutex guards this state and the test
 * switches, and the handlers run with it held by Answer.
 */
#include "sim/small_file_server.h"

// clang-format off
#include <utility>  // before Asio: Boost 1.74's Asio uses std::exchange without including it
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/base/log.h"
#include "platform/base/md5.h"
#include "platform/base/settings.h"
#include "sim/wire.h"

namespace sim {
namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

constexpr const char* kTag = "sim.small_file";
constexpr size_t kMaxBody = 1 << 20;
// The first range of an upload allocates the whole announced size, so this caps it at 16 MiB. With
// bodies limited to 1 MiB, a file that large takes more than 16 requests.
constexpr uint64_t kMaxFileSize = 16 << 20;

// An entry is a 4-byte big-endian key length, the key, a 4-byte value length and the value: key
// "seq" with value "7" puts valuePos at 7 and the next entry at 12. A cut-off entry ends the
// reading but keeps those before it, and a repeated key keeps its last value.
std::map<std::string, std::string> ReadEntries(const std::string& body) {
    std::map<std::string, std::string> entries;
    size_t pos = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    while (body.size() - pos >= 4) {
        const uint64_t keyLen = ReadBE(p + pos, 4);
        // Compared with the bytes that remain, not added to pos first; the loop condition has made
        // sure that the subtraction cannot wrap.
        if (keyLen > body.size() - pos - 4) break;
        const size_t valuePos = pos + 4 + keyLen;
        if (body.size() - valuePos < 4) break;
        const uint64_t valueLen = ReadBE(p + valuePos, 4);
        if (valueLen > body.size() - valuePos - 4) break;
        entries[body.substr(pos + 4, keyLen)] = body.substr(valuePos + 4, valueLen);
        pos = valuePos + 4 + valueLen;
    }
    return entries;
}

void PutEntry(std::string& out, const std::string& key, const std::string& value) {
    CBIBuffer bytes;
    PutBE(bytes, key.size(), 4);
    bytes.Append(key.data(), key.size());
    PutBE(bytes, value.size(), 4);
    bytes.Append(value.data(), value.size());
    out.append(reinterpret_cast<const char*>(bytes.GetBuffer()), bytes.GetSize());
}

std::optional<uint64_t> Number(const std::map<std::string, std::string>& e, const std::string& key) {
    auto it = e.find(key);
    // Nineteen digits at most: even nineteen nines stay below 2^64, so the sum cannot overflow.
    // Signs and spaces are refused below.
    if (it == e.end() || it->second.empty() || it->second.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (char c : it->second) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::string Get(const std::map<std::string, std::string>& e, const std::string& key) {
    auto it = e.find(key);
    return it == e.end() ? std::string() : it->second;
}

// Upper-case digits. HandleUpload compares the text exactly, so a filemd5 in lower case does not
// match.
std::string Md5Hex(const uint8_t* data, size_t len) {
    const auto digest = vx::Md5({data, len});
    std::string hex;
    char digit[3];
    for (uint8_t b : digest) {
        std::snprintf(digit, sizeof digit, "%02X", b);
        hex += digit;
    }
    return hex;
}

}  // namespace

SmallFileServer::SmallFileServer(std::string pathSegment) : m_strSegment(std::move(pathSegment)) {
    for (auto& port : m_ports) port = std::make_unique<ConnectionThreads>([this](tcp::socket& sock) { Serve(sock); });
}

SmallFileServer::~SmallFileServer() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
        // Requests held in Answer wake only when the hold is off, so it is lifted before the ports
        // are stopped.
        m_bHold = false;
    }
    m_cv.notify_all();
    for (auto& port : m_ports) port->Stop();
}

void SmallFileServer::Serve(tcp::socket& sock) {
    // Outlives the single request, since a read may already have taken in bytes of the next one;
    // the parser serves one message and is made anew.
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        // A larger body makes the read fail, which ends the connection without an answer.
        parser.body_limit(kMaxBody);
        boost::system::error_code error;
        http::read(sock, buffer, parser, error);
        if (error) break;
        const auto& request = parser.get();
        {
            std::lock_guard state(m_mutex);
            m_nMaxInFlight = std::max(m_nMaxInFlight, ++m_nInFlight);
        }
        int status = 200;
        http::response<http::string_body> response;
        response.body() = Answer(std::string(request.target()), request.body(), &status);
        response.result(static_cast<unsigned>(status));
        response.version(11);
        response.prepare_payload();
        {
            // Before the answer leaves: the client starts its next transfer only once it has it.
            std::lock_guard state(m_mutex);
            --m_nInFlight;
        }
        http::write(sock, response, error);
        if (error) break;
    }
}

std::string SmallFileServer::Answer(const std::string& target, const std::string& body, int* status) {
    // The client sends the absolute URL: the path starts after "http://host:port".
    std::string path = target;
    if (path.rfind("http://", 0) == 0) {
        const size_t slash = path.find('/', 7);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    const std::string prefix = "/" + m_strSegment + "/";
    const std::string leaf = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : std::string();
    Request request{leaf, ReadEntries(body)};
    std::unique_lock lock(m_mutex);
    m_vecRequests.push_back(request);
    // WaitForHeld watches this count. With no hold the wait below returns without letting go of
    // the lock, so other threads never see such a request counted. After a hold the lock is taken
    // again and kept to the end, so the handlers run one at a time.
    ++m_nHeld;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return !m_bHold; });
    --m_nHeld;
    // Checked after the hold and before any handler, so an overridden request leaves uploads and
    // files untouched.
    if (m_status) {
        *status = *m_status;
        return {};
    }
    if (leaf != "upload_common_file" && leaf != "download_common_file") {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "unknown small-file request [%s]", path.c_str());
        *status = 404;
        return {};
    }
    *status = 200;
    return leaf == "upload_common_file" ? HandleUpload(request.entries) : HandleDownload(request.entries);
}

// Puts in the entries each reply begins with. On false the reply already has its retcode, and the
// caller must return it as it stands.
bool SmallFileServer::StartReply(const std::map<std::string, std::string>& e, std::string& reply) const {
    PutEntry(reply, "ver", "0");
    PutEntry(reply, "seq", Get(e, "seq"));
    // With no key issued, or after ExpireAuthKey, every request is refused, even one whose authkey
    // is empty or missing.
    if (!m_strAuthKey.empty() && Get(e, "authkey") == m_strAuthKey) return true;
    PutEntry(reply, "retcode", std::to_string(kSmallFileAuthExpired));
    return false;
}

std::string SmallFileServer::HandleUpload(const std::map<std::string, std::string>& e) {
    std::string reply;
    if (!StartReply(e, reply)) return reply;
    const auto start = Number(e, "rangestart");
    const auto end = Number(e, "rangeend");
    const auto total = Number(e, "totalsize");
    const std::string data = Get(e, "filedata");
    const std::string md5 = Get(e, "filemd5");
    // Both ends of a range are inclusive: 0 to 1023 needs exactly 1024 bytes of filedata and a
    // totalsize of at least 1024.
    if (!start || !end || !total || *total == 0 || *total > kMaxFileSize || *end < *start || *end >= *total ||
        *end - *start + 1 != data.size() || md5.size() != 32 || Get(e, "filekey") != md5) {
        PutEntry(reply, "retcode", "-1");
        return reply;
    }
    Upload& upload = m_mapUploads[md5];
    // A range announcing another total size for the same MD5 discards what had arrived and starts
    // over.
    if (upload.bufData.GetSize() != *total) {
        upload = Upload();
        upload.bufData.Resize(*total);
        upload.received.assign(*total, false);
    }
    for (size_t i = 0; i < data.size(); ++i) {
        upload.bufData[*start + i] = static_cast<uint8_t>(data[i]);
        // Each byte counts once, however often it is sent: for a total of 10, ranges 0-5 and 4-9
        // add 6 and 4, not 12 in all. So nReceived reaches the total only when no gap is left, in
        // whatever order the ranges come.
        if (!upload.received[*start + i]) {
            upload.received[*start + i] = true;
            ++upload.nReceived;
        }
    }
    PutEntry(reply, "rangestart", std::to_string(*start));
    PutEntry(reply, "rangeend", std::to_string(*end));
    if (upload.nReceived == *total) {
        if (Md5Hex(upload.bufData.GetBuffer(), upload.bufData.GetSize()) != md5) {
            // Nothing tells which range was bad, so all are dropped and the client has to send the
            // file from its first byte.
            m_mapUploads.erase(md5);
            PutEntry(reply, "retcode", "-2");
            return reply;
        }
        const std::string fileId = "sim-file-" + std::to_string(++m_dwFileCount);
        m_mapFiles[fileId] = upload.bufData;
        // `upload` refers into this map, so the data is copied out first and the reference is not
        // used afterwards.
        m_mapUploads.erase(md5);
        PutEntry(reply, "fileid", fileId);
    }
    PutEntry(reply, "retcode", "0");
    return reply;
}

std::string SmallFileServer::HandleDownload(const std::map<std::string, std::string>& e) {
    std::string reply;
    if (!StartReply(e, reply)) return reply;
    auto file = m_mapFiles.find(Get(e, "fileid"));
    const auto start = Number(e, "rangestart");
    const auto end = Number(e, "rangeend");
    // The start must lie inside the file, while the end may run past it. An empty file has no
    // valid start and gets the unknown-file code.
    if (file == m_mapFiles.end() || !start || !end || *end < *start || *start >= file->second.GetSize()) {
        PutEntry(reply, "retcode", std::to_string(kSmallFileUnknownFile));
        return reply;
    }
    // For a file of 1000 bytes, a request for 512 to 2047 is cut to 512 to 999, which is 488
    // bytes; the reply's rangeend tells the client so.
    const size_t last = std::min<uint64_t>(*end, file->second.GetSize() - 1);
    std::string data(reinterpret_cast<const char*>(file->second.GetBuffer()) + *start, last - *start + 1);
    // Flips one bit in the first byte of each range sent; the stored file stays whole. The range
    // holds at least one byte here.
    if (m_bCorrupt) data[0] = static_cast<char>(data[0] ^ 1);
    PutEntry(reply, "rangestart", std::to_string(*start));
    PutEntry(reply, "rangeend", std::to_string(last));
    // The override changes only the announced number; ranges are still cut at the real size.
    PutEntry(reply, "totalsize", std::to_string(m_announcedTotal.value_or(file->second.GetSize())));
    PutEntry(reply, "filedata", data);
    PutEntry(reply, "retcode", "0");
    return reply;
}

void SmallFileServer::ServeThisProcess() const {
    auto& settings = vx::Settings::Instance();
    settings.Set("smallfile.port_a", std::to_string(PortA()));
    settings.Set("smallfile.port_b", std::to_string(PortB()));
    settings.Set("smallfile.path_segment", m_strSegment);
}

// Replaces the current key, so requests with the earlier one are refused from now on. With a
// length of 16, "sim-auth-1" gets six 'k' added; a key already longer is not shortened.
std::string SmallFileServer::IssueAuthKey() {
    std::lock_guard lock(m_mutex);
    m_strAuthKey = "sim-auth-" + std::to_string(++m_dwKeyCount);
    if (m_strAuthKey.size() < m_nKeyLength) m_strAuthKey.resize(m_nKeyLength, 'k');
    return m_strAuthKey;
}

void SmallFileServer::ExpireAuthKey() {
    std::lock_guard lock(m_mutex);
    m_strAuthKey.clear();
}

void SmallFileServer::SetHold(bool hold) {
    {
        std::lock_guard lock(m_mutex);
        m_bHold = hold;
    }
    m_cv.notify_all();
}

// True as soon as at least `count` requests are waiting together, false if that has not happened
// after `limitMs` of real time.
bool SmallFileServer::WaitForHeld(int count, int limitMs) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return m_nHeld >= count; });
}

int SmallFileServer::GetMaxInFlight() const {
    std::lock_guard lock(m_mutex);
    return m_nMaxInFlight;
}

void SmallFileServer::SetStatusOverride(std::optional<int> status) {
    std::lock_guard lock(m_mutex);
    m_status = status;
}

void SmallFileServer::SetCorruptDownloads(bool corrupt) {
    std::lock_guard lock(m_mutex);
    m_bCorrupt = corrupt;
}

void SmallFileServer::SetAnnouncedTotalSize(std::optional<uint64_t> totalSize) {
    std::lock_guard lock(m_mutex);
    m_announcedTotal = totalSize;
}

// Holds from the next IssueAuthKey; the current key keeps its length.
void SmallFileServer::SetAuthKeyLength(size_t length) {
    std::lock_guard lock(m_mutex);
    m_nKeyLength = length;
}

// Puts a file in place without an upload, so neither key nor MD5 is checked. The counter is shared
// with HandleUpload, which keeps the ids distinct.
std::string SmallFileServer::Store(const CBIBuffer& content) {
    std::lock_guard lock(m_mutex);
    const std::string fileId = "sim-file-" + std::to_string(++m_dwFileCount);
    m_mapFiles[fileId] = content;
    return fileId;
}

std::vector<SmallFileServer::Request> SmallFileServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_vecRequests;
}

std::optional<CBIBuffer> SmallFileServer::Content(const std::string& fileId) const {
    std::lock_guard lock(m_mutex);
    auto it = m_mapFiles.find(fileId);
    if (it == m_mapFiles.end()) return std::nullopt;
    return it->second;
}

}  // namespace sim
