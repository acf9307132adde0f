// The back end's small-file servers: one HTTP server on two loopback ports (the two ports a client
// may pick) that takes "POST .../<segment>/upload_common_file" and ".../download_common_file" with
// the key/value bodies of the small-file protocol, read and written here by hand. Uploads are put
// together from their ranges and stored under a new file id once the whole content arrived with its
// MD5; downloads answer the asked range. It issues the authorisation keys the RTOSReq service hands
// out and answers -5103011 to a key it no longer accepts. A test can hold requests (to see how many
// run at once, or to accept and never answer), expire the key, answer a status of its choice, flip
// a bit of what it sends, announce a total size of its choice, or hand out oversized keys.
// Thread-safe: requests are served on threads of their own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/buffer.h"
#include "sim/connection_threads.h"

namespace sim {

inline constexpr int32_t kSmallFileAuthExpired = -5103011;
inline constexpr int32_t kSmallFileUnknownFile = -6101;

class SmallFileServer {
public:
    // One request as the server read it.
    struct Request {
        std::string strLeaf;  // "upload_common_file" or "download_common_file"
        std::map<std::string, std::string> entries;
    };

    explicit SmallFileServer(std::string pathSegment);
    ~SmallFileServer();
    SmallFileServer(const SmallFileServer&) = delete;
    SmallFileServer& operator=(const SmallFileServer&) = delete;

    uint16_t PortA() const { return m_ports[0]->Port(); }
    uint16_t PortB() const { return m_ports[1]->Port(); }
    const std::string& PathSegment() const { return m_strSegment; }
    // Points an in-process client's settings (both ports, the path segment) at this server.
    void ServeThisProcess() const;

    // A new key; the earlier ones are no longer accepted.
    std::string IssueAuthKey();
    // The current key is no longer accepted either (until the next IssueAuthKey).
    void ExpireAuthKey();

    // Held requests wait before they are answered; releasing lets them all go.
    void SetHold(bool hold);
    // Waits (real time, up to `limitMs`) until `count` requests are held at once.
    bool WaitForHeld(int count, int limitMs);
    // Requests being answered at once, at most, since the start.
    int GetMaxInFlight() const;
    // Answers every request with this status and an empty body.
    void SetStatusOverride(std::optional<int> status);
    // Download replies flip the lowest bit of their first data byte.
    void SetCorruptDownloads(bool corrupt);
    // Download replies announce this "totalsize" instead of the file's size.
    void SetAnnouncedTotalSize(std::optional<uint64_t> totalSize);
    // Keys issued from now on are padded to this many bytes.
    void SetAuthKeyLength(size_t length);
    // Stores `content` as if uploaded; returns its file id.
    std::string Store(const CBIBuffer& content);

    std::vector<Request> Requests() const;
    std::optional<CBIBuffer> Content(const std::string& fileId) const;

private:
    struct Upload {
        CBIBuffer bufData;
        std::vector<bool> received;
        size_t nReceived = 0;
    };
    void Serve(boost::asio::ip::tcp::socket& sock);
    std::string Answer(const std::string& target, const std::string& body, int* status);
    // Puts the reply's head; false, with the reply finished, when the request's key is not the one
    // the server handed out.
    bool StartReply(const std::map<std::string, std::string>& e, std::string& reply) const;
    std::string HandleUpload(const std::map<std::string, std::string>& e);
    std::string HandleDownload(const std::map<std::string, std::string>& e);

    const std::string m_strSegment;
    std::unique_ptr<ConnectionThreads> m_ports[2];  // stopped first: their threads use the state below

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_strAuthKey;
    uint32_t m_dwKeyCount = 0;
    uint32_t m_dwFileCount = 0;
    bool m_bHold = false;
    bool m_bStopping = false;
    int m_nHeld = 0;
    int m_nInFlight = 0;
    int m_nMaxInFlight = 0;
    std::optional<int> m_status;
    bool m_bCorrupt = false;
    std::optional<uint64_t> m_announcedTotal;
    size_t m_nKeyLength = 0;
    std::map<std::string, Upload> m_mapUploads;   // by "filemd5"
    std::map<std::string, CBIBuffer> m_mapFiles;  // by file id
    std::vector<Request> m_vecRequests;
};

}  // namespace sim
