/*
 * Carries out one small-file transfer on the calling thread, in either direction, as a series of
 * HTTP POSTs over a single connection. RunUpload hashes the source, sends it in ranges through
 * UploadChunks until a reply brings a file id, then encodes the file key. RunDownload takes such a
 * key apart to choose the saved name, cap the size and check the content, and asks for range after
 * range until the announced total has arrived. Both return 0 or a failure code and leave their
 * output in the task record itself. The one state shared between concurrent transfers here is the
 * request sequence counter; each transfer has its own Connection.
 */
#include "core/smallfile/mini_file_worker.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/messaging/buffer_msg.h"
#include "core/smallfile/mini_file_body.h"
#include "core/smallfile/mini_file_http.h"
#include "core/smallfile/mini_file_key.h"
#include "core/smallfile/mini_file_socket_watch.h"
#include "core/smallfile/mini_file_trans_info.h"
#include "platform/base/block_socket.h"
#include "platform/base/file.h"
#include "platform/base/log.h"
#include "platform/base/md5.h"
#include "platform/base/net.h"
#include "platform/base/settings.h"

namespace minifile {
namespace {

constexpr const char* kTag = "smartdevice";
// Files are hashed in blocks of this size, so memory use does not grow with the file.
constexpr size_t kDigestBlock = 4096;
// With the plain name as number 0, ChooseTarget tries at most 513 names.
constexpr int kMaxNumberedNames = 512;
constexpr const char* kBid = "10005";

// Atomic because transfers on several threads draw numbers from it; the increment comes first, so
// the first request carries "1".
std::atomic<uint32_t> g_dwSeq{0};

std::string NextSeq() { return std::to_string(++g_dwSeq); }

std::string Url(const CMiniFileTransInfo& task, const char* leaf) {
    return "http://" + vxnet_iptostr(task.server.dwIp) + ":" + std::to_string(task.server.wPort) + "/" +
           task.server.strPathSegment + "/" + leaf;
}

// A connected socket whose connect and each exchange must end within the socket time-out; closed
// with the guard.
class Connection {
public:
    // A failure leaves m_sock negative instead of throwing, so callers must ask IsConnected before
    // the first Exchange. The connect blocks, which is why the watch is armed before it and not
    // after.
    explicit Connection(const tag_st_minifile_server& server) : m_sock(vxsocket_create_block()) {
        if (m_sock < 0) return;
        Watch();
        const bool connected = vxsocket_connect(m_sock, server.dwIp, server.wPort);
        Unwatch();
        if (!connected) Close();
    }
    ~Connection() { Close(); }
    // A copy would close the same socket a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool IsConnected() const { return m_sock >= 0; }
    // HttpRequest on this connection.
    int Exchange(const std::string& request, int* status, std::string* body) {
        // Armed anew for each exchange, so the time limit applies to one request and its reply,
        // not to the whole transfer.
        Watch();
        const int ret = HttpRequest(m_sock, request, status, body);
        Unwatch();
        return ret;
    }

private:
    // The id from the previous Arm is handed back in and replaced by the returned one; Disarm does
    // not reset it, so one connection keeps passing its own id along.
    void Watch() { m_dwWatch = GetMiniFileSocketWatch()->Arm(m_dwWatch, m_sock); }
    void Unwatch() {
        // Zero means that this connection has not armed a watch, as when no socket could be
        // created.
        if (m_dwWatch != 0) GetMiniFileSocketWatch()->Disarm(m_dwWatch);
    }
    void Close() {
        // The watch goes before the socket: once closed, the descriptor number can be given to
        // another socket, which a watch still armed could then hit. After a failed connect, Close
        // runs a second time from the destructor, with m_sock at -1.
        Unwatch();
        vxsocket_close(m_sock);
        m_sock = -1;
    }

    int m_sock;
    uint32_t m_dwWatch = 0;
};

// `digest` is written only when the result is true. A file of 10000 bytes is read as 4096, 4096
// and 1808 bytes, and the read that yields 0 ends the loop.
bool DigestOfFile(const std::string& path, uint8_t digest[16]) {
    vx::io::CFile file;
    if (!file.Open(path, vx::io::OpenMode::Read)) return false;
    MD5_CTX_VX ctx;
    MD5_Init(&ctx);
    std::vector<uint8_t> block(kDigestBlock);
    for (;;) {
        const size_t n = file.Read(block.data(), block.size());
        if (n == 0) break;
        MD5_Update(&ctx, block.data(), n);
    }
    MD5_Final(digest, &ctx);
    return true;
}

void Progress(const CMiniFileTransInfo& task, int64_t done, int64_t total) {
    if (task.callbacks.pfnProgress) task.callbacks.pfnProgress(task.dwCookie, done, total);
}

// Used when the chosen name has no extension of its own; for other types the empty result leaves
// the name without a suffix.
std::string DefaultExtension(uint32_t fileType) {
    switch (fileType) {
        case 2154:
            return "jpg";
        case 2108:
            return "amr";
        case 2201:
            return "mp4";
        default:
            return {};
    }
}

// The file at `path` exists and its content has `digest`.
bool HoldsContent(const std::string& path, const std::string& digest) {
    uint8_t actual[16];
    // The length test must come first, since memcmp reads 16 bytes of `digest`. Without a usable
    // digest the answer is false, so an existing file is not mistaken for the wanted one and the
    // caller tries the next name.
    return digest.size() == 16 && DigestOfFile(path, actual) && std::memcmp(actual, digest.data(), 16) == 0;
}

// kNew: the path is free to create. kAlreadyThere: a file with the wanted content exists, so no
// transfer is needed. kNone: no usable name was found and the path is left unset.
enum class Target { kNew, kAlreadyThere, kNone };

// Chooses the saved file's path: the key's name (its base name only) or the digest's hex, with the
// extension; a taken name with other content moves on to "name(1).ext" ... "name(512).ext".
Target ChooseTarget(const CMiniFileTransInfo& task, const FileKey& key, std::string* path) {
    std::string name = GetFileNameFromPath(key.strName);
    if (!IsSafeReceiveName(name)) {
        // A key without a name is an ordinary case and gives no warning; for a refused name the
        // log gets its length, not its text.
        if (!key.strName.empty()) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                     "minifile-download: file name of the key refused, len[%zu]", key.strName.size());
        }
        uint8_t digest[16];
        // The fallback name is the key's digest in hex, or else the MD5 of the file id, so the
        // same id leads to the same base name each time. strFileIdA is the right field because
        // only file tasks come here.
        if (key.strDigest.size() == 16) {
            std::memcpy(digest, key.strDigest.data(), 16);
        } else {
            const auto md5 =
                vx::Md5({reinterpret_cast<const uint8_t*>(task.strFileIdA.data()), task.strFileIdA.size()});
            std::memcpy(digest, md5.data(), 16);
        }
        name = UpperHex(digest);
    }
    // Split at the last dot so that the number lands before the extension: "a.tar.gz" becomes stem
    // "a.tar" and ext "gz", and the second candidate is "a.tar(1).gz". "photo" with file type 2154
    // becomes "photo.jpg". A trailing dot counts as no extension.
    std::string stem = name, ext;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        stem = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    if (ext.empty()) ext = DefaultExtension(task.dwFileType);
    const std::string suffix = ext.empty() ? std::string() : "." + ext;
    for (int counter = 0; counter <= kMaxNumberedNames; ++counter) {
        const std::string candidate =
            counter == 0 ? stem + suffix : stem + "(" + std::to_string(counter) + ")" + suffix;
        std::optional<std::string> full = JoinInside(task.strReceiveFolder, candidate);
        // A candidate that cannot be placed inside the receive folder ends the search at once;
        // further numbers are not tried.
        if (!full) return Target::kNone;
        if (!vxio_exists(full->c_str())) {
            *path = *full;
            return Target::kNew;
        }
        // Checked for each taken name, not just the plain one: a file saved earlier as
        // "name(1).ext" is found again and reported instead of being stored once more as
        // "name(2).ext". Each check hashes the whole existing file.
        if (HoldsContent(*full, key.strDigest)) {
            *path = *full;
            return Target::kAlreadyThere;
        }
    }
    return Target::kNone;
}

// Needs a `size` above 0 and, for a file, a read position at the start. `file` is null for a
// buffer upload, and `hex` is the digest of the whole source, not of a chunk.
int32_t UploadChunks(CMiniFileTransInfo& task, Connection& connection, vx::io::CFile* file, uint64_t size,
                     const std::string& hex) {
    const std::string url = Url(task, "upload_common_file");
    std::vector<uint8_t> chunk(std::min<uint64_t>(size, kChunkSize));
    uint64_t sent = 0;
    while (sent < size) {
        // Full chunks until the last, which is cut to what remains: a source of two and a half
        // chunks goes out as full, full, half.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - sent));
        size_t got = 0;
        if (file) {
            got = file->Read(chunk.data(), want);
        } else {
            std::memcpy(chunk.data(), task.bufData.GetBuffer() + sent, want);
            got = want;
        }
        // The size was announced as the total and the digest taken beforehand, so a file that has
        // since become shorter cannot be completed and the upload stops.
        if (got != want) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     "minifile-upload: read size is[%d], but rangestart[%d] is less than totalsize[%d]",
                     static_cast<int>(got), static_cast<int>(sent), static_cast<int>(size));
            return kResultFailed;
        }
        KeyValueWriter body(kRequestArea);
        body.Add("ver", "0");
        body.Add("seq", NextSeq());
        body.AddNumber("openid", static_cast<int64_t>(task.u64TinyId));
        body.Add("authkey", task.server.strAuthKey);
        body.AddNumber("rangestart", static_cast<int64_t>(sent));
        // The end of the range is inclusive: 1000 bytes from offset 0 are sent as 0 to 999, and
        // the next chunk starts at 1000.
        body.AddNumber("rangeend", static_cast<int64_t>(sent + got - 1));
        body.AddNumber("filetype", task.dwFileType);
        body.Add("filekey", hex);
        body.Add("isneedbitmap", "0");
        body.AddNumber("totalsize", static_cast<int64_t>(size));
        body.Add("bid", kBid);
        body.AddNumber("subbid", task.dwProductId);
        body.Add("filedata", chunk.data(), got);
        body.Add("filemd5", hex);
        if (!body.Fits()) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-upload: mvd_file_upload_req_encoder failed !");
            return kResultFailed;
        }
        int status = 0;
        std::string reply;
        const int ret = connection.Exchange(BuildPost(url, body.Bytes()), &status, &reply);
        vxsyslog(VXLOG_INFO, kTag, __LINE__,
                 "minifile-upload: mvd_http_request: http_ret[%d] status_code[%d]", ret, status);
        UploadReply rs;
        // Decoded before the status is looked at, so that the server's own code can be returned
        // even with an HTTP error status. A reply that does not decode gives kResultFailed
        // whatever the status was.
        if (!DecodeUploadReply(reply, &rs)) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-upload: mvd_file_upload_rsp_decoder failed !");
            return kResultFailed;
        }
        vxsyslog(VXLOG_INFO, kTag, __LINE__,
                 "minifile-upload: retcode[%d] fileid_len[%d] rangestart[%d] rangeend[%d]", rs.nRetCode,
                 static_cast<int>(rs.strFileId.size()), static_cast<int>(rs.nRangeStart),
                 static_cast<int>(rs.nRangeEnd));
        if (status != 200 || rs.nRetCode != 0) {
            // The server's code takes precedence: status 500 with code 7 returns 7, while status
            // 500 with code 0 returns kResultBadStatus.
            if (rs.nRetCode != 0) return rs.nRetCode;
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     "upload complete, ERROR!!!! response key NULL "
                     "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@"
                     "@@@@@@@@@@@@@@@@@@ ");
            return kResultBadStatus;
        }
        // The file id is what ends an upload successfully, at whichever chunk it arrives. The
        // return comes before the Progress call, so the chunk that brings the id is not reported
        // as progress.
        if (rs.bHasFileId) {
            vxsyslog(VXLOG_INFO, kTag, __LINE__, "minifile-upload: upload-succ: fileid[%s]",
                     rs.strFileId.c_str());
            (task.nMedium == CMiniFileTransInfo::kMediumFile ? task.strFileIdA : task.strFileIdB) =
                rs.strFileId;
            return 0;
        }
        // Moves on only once the chunk has been accepted; there is no retry, as each failure above
        // leaves the function.
        sent += got;
        Progress(task, static_cast<int64_t>(sent), static_cast<int64_t>(size));
    }
    return kResultFailed;  // every chunk accepted, yet no file id
}

// The most a download may announce: the task kind's limit, and the key's own size when it gives one.
uint64_t DownloadLimit(const CMiniFileTransInfo& task, const FileKey& key) {
    uint64_t limit = CBufferMsg::kMaxPayload;  // a buffer download carries a buffer message's payload
    if (task.nMedium == CMiniFileTransInfo::kMediumFile) {
        // A negative setting is raised to 0 before the cast, which would otherwise turn it into an
        // enormous limit.
        limit = static_cast<uint64_t>(std::max<int64_t>(
            vx::Settings::Instance().GetInt("smallfile.max_file_bytes", kDefaultMaxFileBytes), 0));
    }
    // The key's size can lower the limit but not raise it: with a limit of 100, a key saying 40
    // gives 40 and one saying 250 gives 100.
    return key.ddwSize ? std::min(limit, *key.ddwSize) : limit;
}

}  // namespace

// Connects before touching the source, so an unreachable server costs no hashing. On success the
// file id and strFileKey are both set; strFileKey is left as it was on failure.
int32_t RunUpload(CMiniFileTransInfo& task) {
    Connection connection(task.server);
    if (!connection.IsConnected()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-upload: connect server failed[%s : %d]",
                 vxnet_iptostr(task.server.dwIp).c_str(), task.server.wPort);
        return kResultUploadConnect;
    }
    const bool isFile = task.nMedium == CMiniFileTransInfo::kMediumFile;
    vx::io::CFile file;
    uint8_t digest[16];
    uint64_t size = 0;
    if (isFile) {
        // DigestOfFile opens the path separately, so `file` is still at its start when
        // UploadChunks begins to read from it.
        if (!file.Open(task.strLocalPath, vx::io::OpenMode::Read) ||
            !DigestOfFile(task.strLocalPath, digest)) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-upload: can't open file[%s]",
                     task.strLocalPath.c_str());
            return kResultUnreadableFile;
        }
        // A negative size is treated as 0 and ends below as an empty source.
        size = static_cast<uint64_t>(std::max<int64_t>(file.GetSize(), 0));
    } else {
        size = task.bufData.GetSize();
        MD5_CTX_VX ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, task.bufData.GetBuffer(), task.bufData.GetSize());
        MD5_Final(digest, &ctx);
    }
    int32_t result = 0;
    // Without this test UploadChunks would skip its loop and return the general kResultFailed; an
    // empty source gets a result of its own.
    if (size == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-upload: file[%s] size is 0",
                 task.strLocalPath.c_str());
        result = kResultEmptySource;
    } else {
        result = UploadChunks(task, connection, isFile ? &file : nullptr, size, UpperHex(digest));
    }
    file.Close();
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "minifile-upload: final result_ret[%d]", result);
    if (result == 0) {
        // These are the values RunDownload later works from: the digest verifies the content, the
        // name picks the saved file and the size caps the download. A buffer has no name to give.
        task.strFileKey = EncodeFileKey(
            digest, isFile ? GetFileNameFromPath(task.strLocalPath) : std::string(), size, task.dwKeyFlags);
    }
    return result;
}

// On success strLocalPath or bufData holds the result, depending on the medium; after a failed
// transfer both are cleared.
int32_t RunDownload(CMiniFileTransInfo& task) {
    Connection connection(task.server);
    if (!connection.IsConnected()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-download: connect server failed[%s : %d]",
                 vxnet_iptostr(task.server.dwIp).c_str(), task.server.wPort);
        return kResultFailed;
    }
    // A key that is missing or does not decode is not an error: the download goes on with an empty
    // one, so the name falls back to a hash, the key adds no size cap and the digest check is
    // skipped.
    const FileKey key = DecodeFileKey(task.strFileKey).value_or(FileKey());
    const bool isFile = task.nMedium == CMiniFileTransInfo::kMediumFile;
    const std::string& fileId = isFile ? task.strFileIdA : task.strFileIdB;
    FILE* out = nullptr;
    if (isFile) {
        std::string path;
        const Target target = ChooseTarget(task, key, &path);
        // No request is sent for content already on disk, but the caller still gets one progress
        // report with done equal to total, then success.
        if (target == Target::kAlreadyThere) {
            vxsyslog(VXLOG_INFO, kTag, __LINE__, "file already exist!!");
            task.strLocalPath = path;
            vx::io::CFile existing;
            const int64_t size = existing.Open(path, vx::io::OpenMode::Read) ? existing.GetSize() : 0;
            Progress(task, size, size);
            return 0;
        }
        // "x": never replaces a file that appeared since the name was chosen.
        out = target == Target::kNew ? std::fopen(path.c_str(), "wbx") : nullptr;
        if (!out) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-download: no file to save into in[%s]",
                     task.strReceiveFolder.c_str());
            return kResultWriteFailed;
        }
        // Set only after the file has been created here, because the clean-up at the end removes
        // whatever this path names.
        task.strLocalPath = path;
    } else {
        // Ranges are appended and the digest covers the whole buffer, so bytes left from before
        // would spoil both.
        task.bufData.Clear();
    }

    const uint64_t limit = DownloadLimit(task, key);
    const std::string url = Url(task, "download_common_file");
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "minifile-download: url [%s]", url.c_str());
    int32_t result = kResultFailed;
    int64_t received = 0;
    int64_t total = 0;  // as the first reply announced it
    // Each pass asks for the range starting at `received` and moves on by what actually came, so
    // ranges shorter than asked for are fine. With a total of 250 and replies of 100 bytes,
    // `received` goes 100, 200, 250 and the loop ends.
    for (;;) {
        KeyValueWriter body(kRequestArea);
        body.Add("ver", "0");
        body.Add("seq", NextSeq());
        body.AddNumber("openid", static_cast<int64_t>(task.u64TinyId));
        body.Add("authkey", task.server.strAuthKey);
        body.Add("fileid", fileId);
        body.AddNumber("rangestart", received);
        // Inclusive end. It may lie past the end of the file, since the total is unknown at the
        // first request and the last range is not trimmed.
        body.AddNumber("rangeend", received + kChunkSize - 1);
        body.AddNumber("filetype", task.dwFileType);
        body.Add("bid", kBid);
        body.AddNumber("subbid", task.dwProductId);
        if (!body.Fits()) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-download: mvd_file_download_req_encoder failed");
            result = kResultFailed;
            break;
        }
        int status = 0;
        std::string reply;
        const int ret = connection.Exchange(BuildPost(url, body.Bytes()), &status, &reply);
        vxsyslog(VXLOG_INFO, kTag, __LINE__,
                 "minifile-download: mvd_http_request: http_ret[%d] status_code[%d]", ret, status);
        if (ret <= 0) {
            result = kResultFailed;  // no reply: the connection failed or timed out
            break;
        }
        DownloadReply rs;
        if (!DecodeDownloadReply(reply, &rs)) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-download: mvd_file_download_rsp_decoder failed");
            result = kResultFailed;
            break;
        }
        vxsyslog(
            VXLOG_INFO, kTag, __LINE__,
            "minifile-download: mvd_file_download_rsp_decoder: retcode[%d] filedata_len[%d] totalsize[%d] "
            "rangestart[%d] rangeend[%d]",
            rs.nRetCode, static_cast<int>(rs.strFileData.size()), static_cast<int>(rs.nTotalSize),
            static_cast<int>(rs.nRangeStart), static_cast<int>(rs.nRangeEnd));
        if (status != 200 || rs.nRetCode != 0) {
            // A refused range is a failure whatever the server's code says.
            result = rs.nRetCode != 0 ? rs.nRetCode : kResultBadStatus;
            break;
        }
        // True in the first pass alone, as each accepted range adds at least one byte. The limit
        // is therefore applied before anything is stored.
        if (received == 0) {
            total = rs.nTotalSize;
            // The sign is tested first because a negative total would become huge in the cast.
            // Totals of 0 or less pass this test but fail the next one, so an empty download ends
            // as kResultFailed.
            if (total > 0 && static_cast<uint64_t>(total) > limit) {
                vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                         "minifile-download: totalsize[%lld] is more than the limit[%llu]",
                         static_cast<long long>(total), static_cast<unsigned long long>(limit));
                result = kResultFailed;
                break;
            }
        }
        // Every range adds data, and none reaches past (or changes) what the first one announced.
        const auto length = static_cast<int64_t>(rs.strFileData.size());
        // With a total of 250 and 200 received, a range of 50 is taken and one of 51 refused.
        // Together with the limit this bounds what is written to disk or held in memory, and a
        // range without data cannot keep the loop going for ever.
        if (length == 0 || rs.nTotalSize != total || length > total - received) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     "minifile-download: range of [%lld] at [%lld] does not fit totalsize[%lld] of [%lld]",
                     static_cast<long long>(length), static_cast<long long>(received),
                     static_cast<long long>(rs.nTotalSize), static_cast<long long>(total));
            result = kResultFailed;
            break;
        }
        if (out) {
            const size_t written = std::fwrite(rs.strFileData.data(), 1, rs.strFileData.size(), out);
            if (written != rs.strFileData.size()) {
                vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-download: mvd_sys_file_write: file_ret[%d]",
                         static_cast<int>(written));
                result = kResultWriteFailed;
                break;
            }
        } else {
            task.bufData.Append(rs.strFileData.data(), rs.strFileData.size());
        }
        // Counted after the data has been stored, so progress does not run ahead of the file or
        // buffer.
        received += length;
        Progress(task, received, total);
        // The single way out of the loop with success; the other exits leave a failure in
        // `result`.
        if (received == total) {
            if (out)
                vxsyslog(VXLOG_INFO, kTag, __LINE__, "minifile-download: download-succ: file name[%s]",
                         task.strLocalPath.c_str());
            result = 0;
            break;
        }
    }
    // fclose writes out what is still buffered, so a full disk may show up only here. It runs for
    // failed downloads too, without replacing their result, and must come before the file is read
    // back for its digest or removed.
    if (out && std::fclose(out) != 0 && result == 0) result = kResultWriteFailed;
    // Checks the complete content once, after the last range; a key without a 16-byte digest
    // leaves nothing to compare with.
    if (result == 0 && key.strDigest.size() == 16) {
        uint8_t digest[16];
        bool ok = false;
        if (isFile) {
            ok = DigestOfFile(task.strLocalPath, digest);
        } else {
            const auto md5 = vx::Md5(task.bufData.Span());
            std::memcpy(digest, md5.data(), 16);
            ok = true;
        }
        // `ok` is tested first because `digest` is not filled in when the saved file cannot be
        // opened.
        if (!ok || std::memcmp(digest, key.strDigest.data(), 16) != 0) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-download: MD5 check failed!!!!");
            result = kResultDigestMismatch;
        }
    }
    if (result != 0) {
        // Nothing failed stays behind or is handed on: neither the file made for it nor its bytes.
        if (out && !vxio_remove(task.strLocalPath.c_str())) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile-download: cannot remove [%s]",
                     task.strLocalPath.c_str());
        }
        // Cleared after the removal and its log line, which both need the path.
        task.strLocalPath.clear();
        task.bufData.Clear();
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "minifile-download: result_ret[%d]", result);
    return result;
}

}  // namespace minifile
