/*
 * Reads HTTP requests from loopback connections and answers them from state that a test changes
 * while the server runs. Serve loops over one connection and passes each request to Handle, which
 * picks HandleIcon or HandleCgi; the Answer that comes back is written by Serve. The switches,
 * tables and counters are guarded by m_mutex, and stalled icons and held CGI requests wait on the
 * one m_cv, so a change to what they wait for must notify all of them. The reporter and the CGI
 * handlers run with the mutex released, so they may call the server's methods.
 */
#include "sim/web_server.h"

#include <zlib.h>

// clang-format off
#include <utility>  // before Asio: Boost 1.74's Asio uses std::exchange without including it
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on
#include <ctime>

#include "platform/base/log.h"

namespace sim {
namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

constexpr const char* kTag = "sim.web";
// 1,048,576 bytes; a longer request body makes the read in Serve fail, which ends the connection
// without a reply.
constexpr size_t kMaxBody = 1 << 20;
// Icons carry Last-Modified times from 2026-01-01T00:00:00Z on; a change moves one an hour on.
constexpr int64_t kIconEpoch = 1767225600;

std::string HttpDate(int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The text is 29 characters and a terminator, so 40 bytes are enough.
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

// -1 for a text that is no HTTP date.
int64_t ParseHttpDate(const std::string& text) {
    std::tm tm{};
    // strptime gives null on a mismatch and otherwise the first unread character, so text after
    // "GMT" is refused as well.
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // timegm reads the fields as UTC, which makes this the inverse of HttpDate; mktime would shift
    // the result by the local time zone.
    return end && *end == '\0' ? static_cast<int64_t>(timegm(&tm)) : -1;
}

void PutBE32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
}

// Appends one PNG chunk: length, four-character type, data, CRC. The length counts the data alone,
// while the CRC covers type and data, which is why the two are joined first.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBE32(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    PutBE32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

// The product id of an icon path, whose four directories are the pairs of its last eight digits.
bool IconProductId(const std::string& path, uint32_t& productId) {
    std::vector<std::string> parts;
    // Starts at 1 to skip the leading slash. A trailing slash adds an empty part, so such a path
    // fails the checks below.
    for (size_t at = 1; at <= path.size();) {
        const size_t slash = std::min(path.find('/', at), path.size());
        parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    // At least five characters means at least one digit before ".png", so stoull never gets an
    // empty text.
    if (parts.size() != 5 || parts[4].size() < 5 || parts[4].substr(parts[4].size() - 4) != ".png") return false;
    const std::string digits = parts[4].substr(0, parts[4].size() - 4);
    // Ten digits cannot overflow the 64-bit id; the next check then refuses values above 32 bits,
    // such as 4294967296.
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const uint64_t id = std::stoull(digits);
    if (id > UINT32_MAX) return false;
    // Short ids are filled with zeros on the left: 5 becomes 00000005 and belongs under
    // /00/00/00/05. A longer id such as 1000000101 keeps its last eight digits, 00000101, and
    // belongs under /00/00/01/01.
    const std::string padded = std::string(digits.size() < 8 ? 8 - digits.size() : 0, '0') + digits;
    const std::string last8 = padded.substr(padded.size() - 8);
    for (int i = 0; i < 4; ++i) {
        if (parts[i] != last8.substr(2 * i, 2)) return false;
    }
    productId = static_cast<uint32_t>(id);
    return true;
}

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    // The unsigned type matters: as signed characters, UTF-8 bytes from 0x80 on would be negative
    // and fall into the control-character branch instead of passing through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

// Each row is a filter byte and three bytes per pixel, so side 16 gives 16 × 49 = 784 bytes before
// compression.
std::string SolidPng(uint32_t side, uint32_t rgb) {
    std::string rows;
    for (uint32_t y = 0; y < side; ++y) {
        rows += '\0';  // no filter
        for (uint32_t x = 0; x < side; ++x) {
            rows += static_cast<char>(rgb >> 16 & 0xFF);
            rows += static_cast<char>(rgb >> 8 & 0xFF);
            rows += static_cast<char>(rgb & 0xFF);
        }
    }
    // compressBound gives the worst-case size; compress2 then replaces packedSize with the length
    // really used, and the resize cuts off the rest.
    uLongf packedSize = compressBound(rows.size());
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
              rows.size(), 9);
    packed.resize(packedSize);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string head;
    PutBE32(head, side);
    PutBE32(head, side);
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end. With the two sizes the header data is 13 bytes.
    head += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    PutChunk(png, "IHDR", head);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", "");
    return png;
}

WebServer::WebServer()
    : m_pConnections(std::make_unique<ConnectionThreads>([this](tcp::socket& socket) { Serve(socket); })) {}

WebServer::~WebServer() {
    {
        // Set under the mutex so that no waiter can test the flag, miss the notification and then
        // sleep on.
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    // Waiting requests must wake before the connections are stopped, since their threads would
    // otherwise still sit in m_cv.
    m_cv.notify_all();
    m_pConnections->Stop();
}

uint16_t WebServer::Port() const { return m_pConnections->Port(); }

std::string WebServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(Port()); }

// An answer already under way may still call the previous reporter, because HandleIcon works with
// a copy.
void WebServer::SetReporter(std::function<void(const std::string&)> reporter) {
    std::lock_guard lock(m_mutex);
    m_reporter = std::move(reporter);
}

void WebServer::AddIcon(uint32_t productId) {
    std::lock_guard lock(m_mutex);
    // Adding a known product again keeps its version and counts.
    m_mapIcons.try_emplace(productId);
}

void WebServer::ChangeIcon(uint32_t productId) {
    std::lock_guard lock(m_mutex);
    // A product not added before is created here, and its first version is then 1.
    ++m_mapIcons[productId].version;
}

void WebServer::SetIconMode(IconMode mode) {
    std::lock_guard lock(m_mutex);
    m_mode = mode;
    // Wakes the stalled requests when the mode leaves kStall; they still end unanswered, and only
    // later requests see the new mode.
    m_cv.notify_all();
}

WebServer::IconCounts WebServer::Counts(uint32_t productId) const {
    std::lock_guard lock(m_mutex);
    auto it = m_mapIcons.find(productId);
    return it == m_mapIcons.end() ? IconCounts() : it->second.counts;
}

std::string WebServer::IconBytes(uint32_t productId) const {
    // Takes the mutex itself, so it must not be called with m_mutex held. An unknown product gets
    // the colour of version 0.
    std::lock_guard lock(m_mutex);
    auto it = m_mapIcons.find(productId);
    // Each product and version its own colour.
    return SolidPng(16, (productId * 2654435761u + (it == m_mapIcons.end() ? 0 : it->second.version) * 40503u) &
                            0xFFFFFF);
}

void WebServer::SetCgiHandler(const std::string& path, CgiHandler handler) {
    std::lock_guard lock(m_mutex);
    m_mapCgiHandlers[path] = std::move(handler);
}

void WebServer::SetCgiAnswer(const std::string& path, unsigned status, std::string body) {
    std::lock_guard lock(m_mutex);
    // An answer set here wins over a handler for the same path, since HandleCgi looks in this
    // table first. The key is the path without its query.
    m_mapCgiAnswers[path] = {status, std::move(body)};
}

void WebServer::HoldCgi(bool hold) {
    std::lock_guard lock(m_mutex);
    m_bHold = hold;
    m_cv.notify_all();
}

size_t WebServer::HeldCgi() const {
    std::lock_guard lock(m_mutex);
    return m_nHeld;
}

bool WebServer::ReleaseOneCgi() {
    std::lock_guard lock(m_mutex);
    // Tickets below m_nReleasedUpTo may go. When it has caught up with the next ticket to be
    // given, no request is waiting for a release.
    if (m_nReleasedUpTo >= m_nNextTicket) return false;
    ++m_nReleasedUpTo;
    m_cv.notify_all();
    return true;
}

std::vector<std::string> WebServer::CgiRequests() const {
    std::lock_guard lock(m_mutex);
    return m_vecCgiRequests;
}

void WebServer::Serve(tcp::socket& socket) {
    // Lives as long as the connection, because a read may already have taken in bytes of the next
    // request. The parser serves one message and is made anew.
    boost::beast::flat_buffer buffer;
    for (;;) {  // a client may keep its connection for the next request
        http::request_parser<http::string_body> parser;
        parser.body_limit(kMaxBody);
        boost::system::error_code error;
        http::read(socket, buffer, parser, error);
        if (error) return;
        const auto& request = parser.get();
        const Answer answer = Handle(std::string(request.method_string()), std::string(request.target()),
                                     std::string(request[http::field::if_modified_since]), request.body(),
                                     std::string(request[http::field::cookie]));
        // Status 0 is a stalled icon: incoming bytes are thrown away until the client closes or
        // the socket fails, so the client sees an open connection with no answer.
        if (answer.status == 0) {
            char byte;
            while (socket.read_some(boost::asio::buffer(&byte, 1), error) > 0) {
            }
            return;
        }
        http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
        if (!answer.contentType.empty()) response.set(http::field::content_type, answer.contentType);
        if (!answer.lastModified.empty()) response.set(http::field::last_modified, answer.lastModified);
        response.body() = answer.body;
        // Sets Content-Length from the body, so it has to follow the body; a client that keeps the
        // connection needs it to find the end of the answer.
        response.prepare_payload();
        http::write(socket, response, error);
        if (error) return;
    }
}

WebServer::Answer WebServer::Handle(const std::string& method, const std::string& target,
                                    const std::string& ifModifiedSince, const std::string& body,
                                    const std::string& cookie) {
    uint32_t productId = 0;
    // Another method on an icon path, or a path whose directories do not fit the id, is handled
    // and recorded as a CGI request.
    if (method == "GET" && IconProductId(target, productId)) return HandleIcon(productId, ifModifiedSince);
    return HandleCgi(method, target, body, cookie);
}

WebServer::Answer WebServer::HandleIcon(uint32_t productId, const std::string& ifModifiedSince) {
    // Made before the lock is taken, because IconBytes locks the same mutex, which is not
    // recursive.
    const std::string picture = IconBytes(productId);
    std::unique_lock lock(m_mutex);
    auto it = m_mapIcons.find(productId);
    Answer answer;
    std::string line = "icon " + std::to_string(productId);
    if (it == m_mapIcons.end()) {
        answer = {404, "text/plain", "no such product", ""};
        line += " unknown";
    } else if (m_mode == IconMode::kStall) {
        it->second.counts.failed++;
        m_cv.wait(lock, [this] { return m_bStopping || m_mode != IconMode::kStall; });
        // The empty Answer has status 0, and the reporter gets no line for it.
        return {};
    } else if (m_mode == IconMode::kFail) {
        it->second.counts.failed++;
        answer = {500, "text/plain", "icon store unavailable", ""};
        line += " failed";
    } else {
        // For product 1000000101 the remainder is 6501, so its time is 6501 s after kIconEpoch,
        // and 10101 s after one change.
        const int64_t modified = kIconEpoch + productId % 86400 + 3600 * static_cast<int64_t>(it->second.version);
        // A missing or unreadable date becomes -1, which is before every icon's time, so the
        // picture is sent.
        const int64_t since = ifModifiedSince.empty() ? -1 : ParseHttpDate(ifModifiedSince);
        if (since >= modified) {
            it->second.counts.notModified++;
            answer = {304, "", "", HttpDate(modified)};
            line += " not modified";
        } else {
            it->second.counts.sent++;
            answer = {200, "image/png", m_mode == IconMode::kNotImage ? "<html>no picture</html>" : picture,
                      HttpDate(modified)};
            line += " sent";
        }
    }
    const auto reporter = m_reporter;
    lock.unlock();
    if (reporter) reporter(line);
    return answer;
}

WebServer::Answer WebServer::HandleCgi(const std::string& method, const std::string& target,
                                       const std::string& body, const std::string& cookie) {
    std::unique_lock lock(m_mutex);
    // Recorded before any wait, so held requests are already in the list. The ticket is taken
    // under the same lock and follows the same order.
    m_vecCgiRequests.push_back(method + " " + target + " " + body);
    const uint64_t ticket = m_nNextTicket++;
    if (m_bHold) {
        ++m_nHeld;
        // With tickets 3 and 4 waiting and the mark at 3, one release moves it to 4 and only
        // ticket 3 passes.
        m_cv.wait(lock, [&] { return m_bStopping || !m_bHold || ticket < m_nReleasedUpTo; });
        --m_nHeld;
    }
    // Requests that were not held move the mark too; otherwise ReleaseOneCgi would later count
    // them as waiting and return true.
    m_nReleasedUpTo = std::max(m_nReleasedUpTo, ticket + 1);
    const std::string path = target.substr(0, target.find('?'));
    if (auto it = m_mapCgiAnswers.find(path); it != m_mapCgiAnswers.end()) {
        return {it->second.first, "application/json", it->second.second, ""};
    }
    if (auto it = m_mapCgiHandlers.find(path); it != m_mapCgiHandlers.end()) {
        // Copied and called without the lock, so a slow handler does not block other requests.
        const CgiHandler handler = it->second;
        lock.unlock();
        const auto [status, json] = handler(target, cookie);
        return {status, "application/json", json, ""};
    }
    if (path == "/cgi/echo") {
        return {200, "application/json",
                "{\"body\":" + JsonText(body) + ",\"method\":" + JsonText(method) + ",\"target\":" +
                    JsonText(target) + "}",
                ""};
    }
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no CGI answer for %s", path.c_str());
    return {404, "application/json", "{\"error\":\"unknown\"}", ""};
}

}  // namespace sim
