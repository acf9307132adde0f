/*
 * Serves a few small HTML pages to a browser over loopback HTTP. The constructor binds a port and
 * starts one thread; Serve polls the listener and passes connections one at a time to Answer,
 * which reads the request head, picks a page by path and sends it. The destructor sets m_bStop and
 * joins the thread. As connections are handled in turn, a slow client holds up those behind it.
 */
#include "sim/test_page_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace sim {
namespace {

// Everything the page receives lands in `got`: answers, notifications and the log of what it did.
// `?call=<URL>` makes the page navigate there once it has loaded (for pages inside frames).
constexpr char kBridgePage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bridge test page</title></head>
<body style="background:#3366cc;color:#fff"><p id="text">bridge test page</p>
<script>
window.got = [];
window.canary = 0;
window.alert = function () { window.canary++; };
window.chain = null;
window.unloads = 0;
addEventListener('beforeunload', () => { unloads++; });
function onFunctionCallback(id, result) {
  if (window.chain) {
    if (++chain.answers < chain.total) next();
    return;
  }
  got.push(['onFunctionCallback', String(id), String(result)]);
}
function onNotify(text) { got.push(['onNotify', String(text)]); }
function issue(url) { location.href = url; }
function issueTwo(first, second) { location.href = first; location.href = second; }
function issueByLink(url) {
  const a = document.createElement('a');
  a.href = url;
  document.body.appendChild(a);
  a.click();
}
function issueByFrame(url) {
  const f = document.createElement('iframe');
  f.src = url;
  document.body.appendChild(f);
}
function next() { location.href = 'jsBridge://h/showToast/' + chain.answers + '/x'; }
function startChain(total) {
  window.chain = {answers: 0, total: total};
  next();
}
const call = new URLSearchParams(location.search).get('call');
if (call) location.href = call;
</script></body></html>)";

constexpr char kPlainPage[] = "<!DOCTYPE html><html><body><p>plain page</p></body></html>";
constexpr char kMissingPage[] = "<!DOCTYPE html><html><body><p>no such page</p></body></html>";

// Decodes %XX escapes and copies the rest unchanged, malformed escapes included: "%2Fa" gives
// "/a", while "100%" and "%zz" stay as they are. A plus sign is not turned into a space.
std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Makes the text fit for a double-quoted attribute, so that a quote in the address can't end src
// early; the browser turns the entities back into the original characters.
std::string EscapeAttribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

void SendAll(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return, where SIGPIPE would by default end the process.
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

TestPageServer::TestPageServer() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is left 0 for the system to choose, and getsockname reads the choice back. If a
    // step fails, Port() stays 0 and no thread starts.
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

TestPageServer::~TestPageServer() {
    m_bStop = true;
    // Joined before the listener is closed, as Serve still polls that descriptor; an idle Serve
    // sees the flag within about 100 ms.
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) close(m_listener);
}

std::string TestPageServer::Origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

void TestPageServer::Serve() {
    while (!m_bStop) {
        pollfd ready = {m_listener, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        Answer(connection);
        close(connection);
    }
}

void TestPageServer::Answer(int connection) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd ready = {connection, POLLIN, 0};
        // Each wait for more data is limited to 2 seconds, so a connection that sends nothing is
        // dropped, uncounted, and the one thread can go on.
        if (poll(&ready, 1, 2000) <= 0) return;
        const ssize_t n = recv(connection, chunk, sizeof(chunk), 0);
        if (n <= 0) return;
        head.append(chunk, static_cast<size_t>(n));
    }
    ++m_nRequests;
    const size_t start = head.find(' ') + 1;
    const std::string target = head.substr(start, head.find(' ', start) - start);
    const std::string path = target.substr(0, target.find('?'));
    // Without a question mark, path is the whole target and the query is empty.
    // "/frame.html?src=a" has an 11-character path, so its query starts at 12.
    const std::string query = target.size() > path.size() ? target.substr(path.size() + 1) : "";
    int status = 200;
    std::string body;
    // The query is not looked at here: the page's own script reads `call` from its address.
    if (path == "/page.html") {
        body = kBridgePage;
    } else if (path == "/plain") {
        body = kPlainPage;
    } else if (path == "/frame.html" && query.rfind("src=", 0) == 0) {
        // Everything after src= is the address, so a bare & stays part of it. Decoding comes
        // before escaping, because a quote may arrive as %22 and must still be escaped.
        body = "<!DOCTYPE html><html><body><iframe src=\"" + EscapeAttribute(Decode(query.substr(4))) + "\"></iframe></body></html>";
    } else {
        status = 404;
        body = kMissingPage;
    }
    // no-store makes the browser fetch a page again on each load, so that Requests() counts it.
    SendAll(connection, "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                            "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace sim
