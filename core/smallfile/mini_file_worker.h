// The upload and the download of one small-file task, run on the task's own thread against the
// server chosen for it: chunked uploads of at most 64 KiB and ranged downloads, each chunk one raw
// HTTP POST on one blocking connection, with the content's MD5 checked. Touches only its task and
// the process-wide "seq" counter (atomic).
#pragma once

#include <cstdint>

struct CMiniFileTransInfo;

namespace minifile {

// Results besides 0 (success) and the server's "retcode".
inline constexpr int32_t kResultFailed = 1;  // download connection, read, decode, no file id
inline constexpr int32_t kResultWriteFailed = 16;
inline constexpr int32_t kResultEmptySource = 19;
inline constexpr int32_t kResultUploadConnect = 21;
inline constexpr int32_t kResultUnreadableFile = 25;
inline constexpr int32_t kResultDigestMismatch = 47;
inline constexpr int32_t kResultBadStatus = 262147;  // non-200 status without a server code
inline constexpr int32_t kResultAuthExpired = -5103011;

inline constexpr uint32_t kChunkSize = 65536;
// The built-in "smallfile.max_file_bytes": the most a file download may announce.
inline constexpr int64_t kDefaultMaxFileBytes = 32 << 20;

// The upload's result; on 0 the task holds the file id and the new file key.
int32_t RunUpload(CMiniFileTransInfo& task);
// The download's result; on 0 a file task holds the saved path, a buffer task the bytes. A failed
// one holds neither, and the file it was saving into is gone. A server announcing more than the
// key's size or the task kind's limit fails it after its first reply.
int32_t RunDownload(CMiniFileTransInfo& task);

}  // namespace minifile
