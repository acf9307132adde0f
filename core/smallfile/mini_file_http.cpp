/*
 * Sends one request over a connected socket and collects the reply until its head and announced
 * body are in. HttpRequest keeps one fixed area and, after each receive, has ParseReplyHead start
 * again from the first byte, so the parser holds no state between calls. The parser tells a head
 * that still lacks its blank line, which means read on, from one that cannot be read, which ends
 * the exchange.
 */
#include "core/smallfile/mini_file_http.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <vector>

#include "platform/base/block_socket.h"
#include "platform/base/log.h"

namespace minifile {
namespace {

constexpr const char* kTag = "smartdevice";

// The size test keeps std::equal from reading past a short line, and the casts keep bytes above
// 0x7F in the range tolower accepts.
bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
    return line.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), line.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

std::string BuildPost(const std::string& url, const std::string& body) {
    std::string request =
        "POST " + url + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request += body;
    return request;
}

bool ParseReplyHead(const char* data, size_t len, size_t* headLen, int* status, size_t* bodyLen,
                    bool* malformed) {
    *malformed = false;
    const std::string_view text(data, len);
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    *headLen = end + 4;
    const std::string_view head = text.substr(0, end);
    const size_t lineEnd = head.find("\r\n");
    const std::string_view first = head.substr(0, lineEnd);
    const size_t s1 = first.find(' ');
    // The status is the text between the first two spaces, or up to the line's end without a
    // second one. A line with no space gives an empty code, which is refused below.
    const size_t s2 = s1 == std::string_view::npos ? s1 : first.find(' ', s1 + 1);
    const std::string_view code =
        s1 == std::string_view::npos
            ? std::string_view()
            : first.substr(s1 + 1, s2 == std::string_view::npos ? first.npos : s2 - s1 - 1);
    *status = 0;
    // from_chars stops at the first character that is no digit, so the pointer test refuses a code
    // such as 2x0.
    if (code.size() != 3 || std::from_chars(code.data(), code.data() + 3, *status).ptr != code.data() + 3) {
        *malformed = true;
        return false;
    }
    *bodyLen = 0;
    size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    // A repeated Content-Length overwrites the earlier one; without any the body length stays 0.
    while (pos < head.size()) {
        size_t next = head.find("\r\n", pos);
        if (next == std::string_view::npos) next = head.size();
        std::string_view line = head.substr(pos, next - pos);
        if (StartsWithNoCase(line, "content-length:")) {
            line.remove_prefix(15);
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
            auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), *bodyLen);
            // An empty value, a minus sign, trailing text and a number beyond size_t all end here.
            if (ec != std::errc() || ptr != line.data() + line.size()) {
                *malformed = true;
                return false;
            }
        }
        pos = next + 2;
    }
    return true;
}

int HttpRequest(int sock, const std::string& request, int* status, std::string* body) {
    *status = 0;
    body->clear();
    if (vxsocket_send(sock, request.data(), request.size()) != static_cast<int>(request.size())) return -1;
    std::vector<char> area(kReplyArea);
    size_t received = 0;
    for (;;) {
        size_t headLen = 0, bodyLen = 0;
        bool malformed = false;
        int code = 0;
        if (ParseReplyHead(area.data(), received, &headLen, &code, &bodyLen, &malformed)) {
            // headLen is at most received, which is at most kReplyArea, so the subtraction cannot
            // wrap, while headLen + bodyLen could for a huge length. A 60-byte head leaves room
            // for 66500 bytes.
            if (bodyLen > kReplyArea - headLen) {
                vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-http: reply body of %zu bytes does not fit",
                         bodyLen);
                return -1;
            }
            // Bytes after the announced body stay out of it but are counted in the result.
            if (received >= headLen + bodyLen) {
                *status = code;
                body->assign(area.data() + headLen, bodyLen);
                return static_cast<int>(received);
            }
        } else if (malformed) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-http: reply head cannot be read");
            return -1;
        }
        // Only an incomplete head gets here with a full area, since a complete one has returned
        // above. The test also keeps the receive from being asked for zero bytes.
        if (received == area.size()) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-http: reply head does not fit");
            return -1;
        }
        const int n = vxsocket_recv(sock, area.data() + received, area.size() - received);
        if (n <= 0) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-http: vxsocket_recv result [%d], last error [%d]",
                     n, vxsocket_lasterror());
            return n;
        }
        received += static_cast<size_t>(n);
    }
}

}  // namespace minifile
