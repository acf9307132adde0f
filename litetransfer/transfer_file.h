// Free helpers that the lite transfer's tasks, transfer manager and facade share: splitting paths,
// the name announced for a file, existence, size and free space, the 10 MB MD5 and the check of a
// received file against it, renames, hex text, the control notice of a session or group, and the
// LAN download URL. They keep no state and run on the caller's thread.
//
// Paths are UTF-8. A separator is '\' or '/'; every search for one looks for the last '\' first
// and falls back to the last '/' only when there is no '\'.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>

#include "litetransfer/msg_body.h"
#include "platform/base/buffer.h"
#include "platform/base/file.h"

class CGroup;
class CSession;

namespace LiteTransfer {

// How much of a file its 10 MB MD5 covers.
inline constexpr uint64_t k10MMD5Bytes = 10002432;

// The text after the last separator. Without one, or for an empty path: the whole path, false.
bool GetFileName(const vx::strutf8& path, vx::strutf8& name);
// The text up to and including the last separator. Without one, or for an empty path: "", false.
bool GetFileDir(const vx::strutf8& path, vx::strutf8& dir);
// The text after the last separator up to the last '.' after it (all of it without such a '.').
// False only for an empty path.
bool GetFileBaseName(const vx::strutf8& path, vx::strutf8& base);
// The text after the last '.' that follows the last separator. Without such a '.', or for an
// empty path, `ext` is left unchanged and the result is false.
bool GetFileExt(const vx::strutf8& path, vx::strutf8& ext);

// The name announced for a file and given to a received one: trimmed, with \ / : * ? " < > | and
// control characters replaced by '_', and cut to 52 UTF-16 units, keeping the extension where it
// can, without splitting a character. A name that is empty or only dots is refused: false, `out`
// empty.
bool MakeLegalFileName(vx::strutf8& out, const vx::strutf8& name);
// The path of a received file or of its temporary file: `name` inside `folder`, with a '/' put
// between them when the folder does not end in a separator. False, `out` unchanged, when the folder is empty or the name could
// lead out of it (empty, only dots, a separator or a control character).
bool JoinReceivedPath(const vx::strutf8& folder, const vx::strutf8& name, vx::strutf8& out);

// Creates the folder (and its parents) when it does not exist; true when it exists afterwards.
bool EnsureDirectory(const vx::strutf8& path);
// False for an empty path.
bool FileExists(const vx::strutf8& path);
bool GetFileSize(const vx::strutf8& path, uint64_t& size);
// Deletes the file when it is empty (the result is then whether that worked); true for any other
// file; false for an empty path or a file that does not open.
bool DeleteIfEmpty(const vx::strutf8& path);
// Whether the volume of the path's folder has `needed` bytes free. Passes for an empty path and
// when the volume cannot be queried.
bool CheckFreeSpace(const vx::strutf8& path, uint64_t needed);

// The 10 MB MD5: the MD5 of the first k10MMD5Bytes of the file (all of it when shorter), read from
// its start. `out` is zeroed first; the result is whether any byte was read.
bool CalcFileMD5(vx::io::CFile& file, uint8_t out[16]);
// The same digest of a memory block, into a 16-byte stream.
bool CalcMemMD5(const void* data, uint64_t len, vx::stream& out);
// False when the file does not open or nothing could be read.
bool GetFileSizeAndMD5(const vx::strutf8& path, uint64_t& size, vx::stream& md5);
// Whether the file's 10 MB MD5 equals `expected` (which must be 16 bytes). A file that fails is
// deleted.
bool CheckFileMD5(uint64_t uSessionID, uint64_t uTaskID, const vx::strutf8& path, const vx::stream& expected);

// Upper-case hexadecimal, two digits a byte.
bool ToHex(const vx::stream& bytes, vx::strutf8& out);

// Up to three renames 500 ms apart. A rename never replaces an existing file, so an occupied
// target fails every attempt; an empty path fails at once.
bool RenameWithRetry(uint64_t uSessionID, uint64_t uTaskID, const vx::strutf8& from, const vx::strutf8& to);
// Test only: `pause` (empty: sleep) replaces the wait between rename attempts.
void SetRenamePauseForTest(std::function<void(uint32_t ms)> pause);

// The URL under which the local HTTP server serves one file to the LAN peer, with a token made
// for this PC's local address. False when the file key or the token cannot be encoded.
bool BuildLanUrl(const vx::stream& tokenKey, const vx::stream& fileKey, uint32_t ip, uint16_t port,
                 vx::strutf8& out);

// What NotifySession needs of its group and session.
struct NotifyTarget {
    uint32_t dwGroupID = 0;
    uint32_t uMaxBatchID = 0;  // the group's highest batch id, 0 without a group
    bool bHasSession = false;
    uint64_t uSessionID = 0;
    uint32_t dwGroupIndex = 0;
};

// Logs the notice and builds its file-control body; nullopt (nothing to send) when the peer
// header has no destination id. An inward header (one that arrived) is swapped to answer it.
std::optional<MsgCSBody> MakeSessionNotify(uint32_t dwOperate, const NotifyTarget& target, bool bOutward,
                                           const PeerHeader& peer);

// Tells the peer about a control operation on a session, or on a whole group when there is no
// session; sent through the operator callback without a reply handler. Group and session may be
// null. Runs on the thread that owns them.
template <class Operate, class Group = CGroup, class Session = CSession>
void NotifySession(Operate& operate, uint32_t dwOperate, const std::type_identity_t<Group>* group,
                   const std::type_identity_t<Session>* session, bool bOutward, const PeerHeader& peer) {
    NotifyTarget target;
    if (group) {
        target.dwGroupID = group->m_dwGroupID;
        target.uMaxBatchID = group->GetMaxBatchID();
    } else if (session) {
        target.dwGroupID = session->dwGroupID;
    }
    if (session) {
        target.bHasSession = true;
        target.uSessionID = session->uSessionID;
        target.dwGroupIndex = session->dwGroupIndex;
    }
    if (std::optional<MsgCSBody> body = MakeSessionNotify(dwOperate, target, bOutward, peer)) {
        operate.SendPbMsg(*body, nullptr);
    }
}

}  // namespace LiteTransfer
