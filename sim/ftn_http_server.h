// The file server's HTTP side, as a loopback peer: ftn_handler block uploads (each block's MD5
// checked, data written at its offset, the next offset or the done flag answered), uploads the old
// way (a Range header in, the next offset in the "Range" header out), and downloads by rkey with
// their FTN5K cookie. Uploads and downloads can live in files (sparse, for big ones). Faults can be
// queued per request. Thread-safe; each connection is served on a thread of its own, on real time,
// which reads a body in whole (a block's data digested as it arrives) before it answers; upload
// files are written by one writer thread, and a whole upload is on disk before its last answer.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sim {

class FtnHttpServer {
public:
    // One fault, used up by the next request that arrives (any kind).
    struct Fault {
        uint32_t httpStatus = 0;     // nonzero: answer with this status and no data written
        std::string userReturnCode;  // sent as "User-ReturnCode" with that status (500 if none)
        uint32_t ftnErrorCode = 0;   // ftn_handler: nonzero error field in the answer's head
        bool shortBody = false;      // announce more body than is sent, then close
        uint32_t delayMs = 0;        // real-time wait before answering

        static Fault Status(uint32_t status, std::string returnCode = {}) {
            Fault f;
            f.httpStatus = status;
            f.userReturnCode = std::move(returnCode);
            return f;
        }
        static Fault FtnError(uint32_t code) {
            Fault f;
            f.ftnErrorCode = code;
            return f;
        }
        static Fault ShortBody() {
            Fault f;
            f.shortBody = true;
            return f;
        }
        static Fault Delay(uint32_t ms) {
            Fault f;
            f.delayMs = ms;
            return f;
        }
    };
    // A block as the server received it.
    struct Block {
        uint64_t offset = 0;
        uint64_t dataLength = 0;
        bool accepted = false;
    };
    // An upload the server expects, with what it has received so far.
    struct Upload {
        uint64_t size = 0;
        std::vector<uint8_t> data;  // empty when the upload goes to a file
        std::string path;
        uint64_t nextOffset = 0;
        std::vector<Block> blocks;
    };

    FtnHttpServer();
    ~FtnHttpServer();
    FtnHttpServer(const FtnHttpServer&) = delete;
    FtnHttpServer& operator=(const FtnHttpServer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string BaseUrl() const;

    // An upload of `size` bytes under `fileKey` (ftn_handler: the block's fileKey; the Range way:
    // the path "/range/<fileKey>", or "...?ukey=..&filekey=<fileKey>&filesize=..").
    void ExpectUpload(const std::string& fileKey, uint64_t size);
    // The same upload written into `path` (made sparse, `size` bytes long). The server already holds
    // the bytes below `have`, so a sender's first block elsewhere is answered with that offset.
    void ExpectUploadToFile(const std::string& fileKey, uint64_t size, const std::string& path,
                            uint64_t have = 0);
    // A download at "/download?rkey=<rkey>" that needs the cookie "FTN5K=<cookie>" (none when empty).
    // Also served at "/?rkey=<rkey>".
    void AddDownload(const std::string& rkey, const std::string& cookie, std::string bytes);
    // The same download of the bytes of a file.
    void AddDownloadFile(const std::string& rkey, const std::string& cookie, const std::string& path);
    void QueueFault(const Fault& fault);
    // The largest request body taken (default 64 MiB); a bigger one ends its connection.
    void SetBodyLimit(uint64_t bytes);

    Upload GetUpload(const std::string& fileKey) const;
    size_t RequestCount() const;

private:
    struct Answer;
    struct Request;
    // Bytes accepted for an upload file, for the writer thread.
    struct Write {
        std::string path;
        uint64_t offset = 0;
        std::shared_ptr<const char[]> owner;
        const uint8_t* data = nullptr;
        size_t len = 0;
    };
    using Digest = std::array<uint8_t, 16>;
    void AcceptLoop();
    void Serve(int fd);
    Answer Handle(const Request& req);
    Answer HandleFtnHandler(const Request& req);
    Answer HandleRange(const std::string& key, const Request& req);
    // Takes `data` at `offset` when it continues what was received (the server then wants the byte
    // after it); an upload file's bytes are written by the writer thread, `owner` holding them.
    // Under the lock, which it may wait on.
    bool Accept(std::unique_lock<std::mutex>& lock, Upload& up, uint64_t offset, const uint8_t* data,
                uint64_t len, const std::shared_ptr<const char[]>& owner);
    void WaitForWrites(std::unique_lock<std::mutex>& lock) const;
    void WriteLoop();

    mutable std::mutex m_mutex;
    std::map<std::string, Upload> m_uploads;
    std::map<std::string, std::pair<std::string, std::string>> m_downloads;      // rkey -> cookie, bytes
    std::map<std::string, std::pair<std::string, std::string>> m_downloadFiles;  // rkey -> cookie, path
    std::deque<Fault> m_faults;
    size_t m_requests = 0;
    uint64_t m_bodyLimit = 64 << 20;
    std::vector<int> m_open;  // connections being served
    bool m_bStop = false;
    // Upload files are written in the order their bytes were accepted, beside the reception.
    std::deque<Write> m_writes;
    bool m_bWriteInProgress = false;
    bool m_bWriterStop = false;
    std::condition_variable m_writeQueued;
    mutable std::condition_variable m_writesDone;

    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
    std::thread m_writer;
};

// The key an account's upload names the file at `path` by at the file server: its SHA-1, raw.
std::string UploadKeyOf(const std::string& path);

}  // namespace sim
