// The back end's web side, as a loopback peer (Boost.Beast): the product icon server and the CGI
// endpoints.
// - Icons at "/<d0d1>/<d2d3>/<d4d5>/<d6d7>/<product id>.png" (the path of the product icon URL): a
//   small PNG per product with a Last-Modified of its own; a request whose If-Modified-Since is not
//   before it is answered 304. Switches: change a product's icon (a new picture, a later
//   Last-Modified), and make every icon request fail with 500, stall (accepted, never answered) or
//   get a body that is no picture. Counted per product: pictures sent, 304s, failures.
// - CGI at any other path: the answer a test set for the path (status and JSON body), else, at
//   "/cgi/echo", a JSON echo {"method","target","body"}; 404 otherwise. CGI requests can be held
//   (to see how many run at once) and released one at a time.
// Thread-safe; each connection is served on a thread of its own, on real time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/connection_threads.h"

namespace sim {

class WebServer {
public:
    enum class IconMode { kNormal, kFail, kStall, kNotImage };
    struct IconCounts {
        size_t sent = 0, notModified = 0, failed = 0;
    };

    WebServer();
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    uint16_t Port() const;
    // "http://127.0.0.1:<port>".
    std::string BaseUrl() const;
    // Called with a line for every icon answer ("icon 1000000202 sent", "... not modified", "... failed").
    void SetReporter(std::function<void(const std::string&)> reporter);

    void AddIcon(uint32_t productId);
    void ChangeIcon(uint32_t productId);
    void SetIconMode(IconMode mode);
    IconCounts Counts(uint32_t productId) const;
    // The picture the server sends for a product now.
    std::string IconBytes(uint32_t productId) const;

    void SetCgiAnswer(const std::string& path, unsigned status, std::string body);
    // Answers the CGI requests of `path` by calling `handler` (on the connection's thread) with the
    // target and the request's "Cookie" header; it gives the status and the JSON body.
    using CgiHandler = std::function<std::pair<unsigned, std::string>(const std::string& target, const std::string& cookie)>;
    void SetCgiHandler(const std::string& path, CgiHandler handler);
    void HoldCgi(bool hold);
    size_t HeldCgi() const;
    // Lets the longest-held request go on; false when none is held.
    bool ReleaseOneCgi();
    // Every CGI request as "METHOD target body", in arrival order.
    std::vector<std::string> CgiRequests() const;

private:
    struct Icon {
        uint32_t version = 0;
        IconCounts counts;
    };
    struct Answer {
        unsigned status = 0;  // 0: never answered
        std::string contentType, body, lastModified;
    };
    void Serve(boost::asio::ip::tcp::socket& socket);
    Answer Handle(const std::string& method, const std::string& target, const std::string& ifModifiedSince,
                  const std::string& body, const std::string& cookie);
    Answer HandleIcon(uint32_t productId, const std::string& ifModifiedSince);
    Answer HandleCgi(const std::string& method, const std::string& target, const std::string& body,
                     const std::string& cookie);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<uint32_t, Icon> m_mapIcons;
    IconMode m_mode = IconMode::kNormal;
    std::map<std::string, std::pair<unsigned, std::string>> m_mapCgiAnswers;
    std::map<std::string, CgiHandler> m_mapCgiHandlers;
    std::vector<std::string> m_vecCgiRequests;
    bool m_bHold = false;
    size_t m_nHeld = 0;
    uint64_t m_nNextTicket = 0, m_nReleasedUpTo = 0;  // held requests go in ticket order
    bool m_bStopping = false;
    std::function<void(const std::string&)> m_reporter;
    std::unique_ptr<ConnectionThreads> m_pConnections;  // stopped first: its threads use the state above
};

// A PNG of `side`×`side` pixels of one colour.
std::string SolidPng(uint32_t side, uint32_t rgb);

}  // namespace sim
