/*
 * Implements the path, name, file and notice helpers around a received or announced file. A name
 * goes through MakeLegalFileName before JoinReceivedPath puts it into a folder; CheckFileMD5 then
 * compares the content with the announced digest and RenameWithRetry moves the file to its target.
 * Most helpers report failure through a bool, and whether the output is cleared or left alone on
 * failure differs between them, so check that before relying on it. The calls do their file work
 * directly and can block, RenameWithRetry for over a second.
 */
#include "litetransfer/transfer_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/storage/base64.h"
#include "platform/base/cipher.h"
#include "platform/base/log.h"
#include "platform/base/md5.h"
#include "platform/base/net.h"
#include "platform/base/pack.h"

namespace LiteTransfer {
namespace {

constexpr char kTag[] = "litetransfer.file";

// The longest name announced, in UTF-16 units of base and extension, and how far an extension
// is cut when both parts are long.
constexpr size_t kMaxNameUnits = 52;
constexpr size_t kCutExtUnits = 10;

// The 10 MB MD5 reads in chunks; the last chunk is shrunk so the digest ends at k10MMD5Bytes.
constexpr uint64_t kMD5Chunk = 512000;
// With full reads, 19 chunks end at 9728000. A twentieth would pass this limit, so it asks for
// 10002432 - 9728000 = 274432 bytes instead, and the total then exceeds the limit and ends the
// loop.
constexpr uint64_t kMD5ChunkLimit = 10000000;

constexpr int kRenameAttempts = 3;
constexpr uint32_t kRenamePauseMs = 500;

// Token values of the LAN download URL.
constexpr uint16_t kTokenVersion = 1;
constexpr uint64_t kTokenPeerUin = 1001;
constexpr uint32_t kTokenInstId = 1;

size_t LastSeparator(std::string_view path) {
    const size_t backslash = path.rfind('\\');
    return backslash != std::string_view::npos ? backslash : path.rfind('/');
}

// Covers the ASCII blanks only (space and 0x09 to 0x0D); a no-break or ideographic space stays in
// the name.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool IsReserved(char16_t c) {
    return std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos;
}
// Also true for an empty string, which MakeLegalFileName relies on to refuse a name that was all
// blanks.
bool IsOnlyDots(std::u16string_view s) { return s.find_first_not_of(u'.') == std::u16string_view::npos; }

// The first `units` code units, one fewer when the cut would split a surrogate pair.
std::u16string_view Head(std::u16string_view s, size_t units) {
    // A high surrogate in the last kept place would lose its partner, so it is dropped too: 49
    // units of a text made of pairs become 48.
    if (units >= s.size()) return s;
    if (units > 0 && s[units - 1] >= 0xD800 && s[units - 1] <= 0xDBFF) --units;
    return s.substr(0, units);
}

// "bThumb" of the log lines: the task id's key byte has no source bit.
int ThumbFlag(uint64_t uTaskID) { return ((uTaskID >> 52) & 1) == 0 ? 1 : 0; }

// Holds the replacement for the wait between renames; empty means a real sleep. It is shared by
// all threads without a lock, so set it only while nothing is being renamed.
std::function<void(uint32_t)>& RenamePause() {
    static std::function<void(uint32_t)> pause;
    return pause;
}

bool Base64Text(const uint8_t* data, size_t len, std::string& out) {
    // Keeps the encoded size within 32 bits: the longest input accepted, 2147483647 bytes, needs
    // 2863311533 with the extra byte.
    if (len > UINT32_MAX / 2) return false;
    std::string text(4 * ((len + 2) / 3) + 1, '\0');
    // Goes in as the room available and comes back as the length written, to which the text is
    // then cut.
    uint32_t capacity = static_cast<uint32_t>(text.size());
    if (Base64Encode(data, static_cast<uint32_t>(len), text.data(), &capacity) != 0) return false;
    text.resize(capacity);
    out = std::move(text);
    return true;
}

}  // namespace

bool GetFileName(const vx::strutf8& path, vx::strutf8& name) {
    const size_t sep = LastSeparator(path);
    if (sep == std::string::npos) {
        name = path;
        return false;
    }
    // A path that ends in a separator gives an empty name and still true, as "/x/" does.
    name = path.substr(sep + 1);
    return true;
}

bool GetFileDir(const vx::strutf8& path, vx::strutf8& dir) {
    const size_t sep = LastSeparator(path);
    if (sep == std::string::npos) {
        dir.clear();
        return false;
    }
    dir = path.substr(0, sep + 1);
    return true;
}

bool GetFileBaseName(const vx::strutf8& path, vx::strutf8& base) {
    // The base is left as it was here, unlike GetFileName and GetFileDir, which write their output
    // even for an empty path.
    if (path.empty()) return false;
    const size_t sep = LastSeparator(path);
    const size_t start = sep == std::string::npos ? 0 : sep + 1;
    const size_t dot = path.rfind('.');
    // A dot before the start belongs to a folder: in "dir.old\file" the dot is at 3 and the name
    // starts at 8, so the base is "file". For ".hidden" the base is empty.
    base = dot == std::string::npos || dot < start ? path.substr(start) : path.substr(start, dot - start);
    return true;
}

bool GetFileExt(const vx::strutf8& path, vx::strutf8& ext) {
    const size_t dot = path.rfind('.');
    // A dot in a folder name is no extension: the file's own name has none.
    const size_t sep = LastSeparator(path);
    // A trailing dot counts as an extension: "a." gives an empty one and true.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return false;
    ext = path.substr(dot + 1);
    return true;
}

bool MakeLegalFileName(vx::strutf8& out, const vx::strutf8& name) {
    out.clear();
    std::u16string units = vx::Utf8ToUtf16(name);
    // Trimming has to come before the replacement below, which would turn an outer tab or line
    // break into '_' and so keep it.
    size_t first = 0;
    size_t last = units.size();
    while (first < last && IsBlank(units[first])) ++first;
    while (last > first && IsBlank(units[last - 1])) --last;
    units = units.substr(first, last - first);
    for (char16_t& c : units) {
        if (IsReserved(c) || IsControl(c)) c = u'_';
    }
    // Empty, "." and ".." name no file of their own.
    if (IsOnlyDots(units)) return false;

    // These views point into `units`, which must not change from here on.
    const std::u16string_view whole = units;
    const size_t dot = whole.rfind(u'.');
    const std::u16string_view base = dot == std::u16string_view::npos ? whole : whole.substr(0, dot);
    const std::u16string_view ext =
        dot == std::u16string_view::npos ? std::u16string_view() : whole.substr(dot + 1);
    // The dot is not counted, so a name that has one may be 53 units long in all.
    if (base.size() + ext.size() <= kMaxNameUnits) {
        out = vx::Utf16ToUtf8(whole);
        return true;
    }
    std::u16string cut;
    // An extension of up to 50 units stays whole and leaves the base at least two units, room for
    // one surrogate pair. 60 letters plus ".txt" keep 52 - 3 = 49 letters. A long name without a
    // dot comes here too, with an empty extension, and ends in a dot: 60 letters become 52 and
    // ".".
    if (ext.size() + 2 <= kMaxNameUnits) {
        cut.append(Head(base, kMaxNameUnits - ext.size())).append(u".").append(ext);
    } else if (base.size() + kCutExtUnits <= kMaxNameUnits) {
        // The extension is over 50 units and the base at most 42, so the base stays whole: "b."
        // with 60 letters after it keeps 52 - 1 = 51 of them.
        cut.append(base).append(u".").append(Head(ext, kMaxNameUnits - base.size()));
    } else {
        const std::u16string_view shortExt = Head(ext, kCutExtUnits);
        // Here the extension is charged by its UTF-8 bytes, not its units: ten two-byte letters
        // take 20 and leave the base 32, ten ASCII letters leave it 42. Ten units are at most 30
        // bytes, so the subtraction cannot go below 22.
        const size_t extBytes = vx::Utf16ToUtf8(shortExt).size();
        cut.append(Head(base, kMaxNameUnits - extBytes)).append(u".").append(shortExt);
    }
    out = vx::Utf16ToUtf8(cut);
    return true;
}

bool JoinReceivedPath(const vx::strutf8& folder, const vx::strutf8& name, vx::strutf8& out) {
    // The search finds nothing in an empty name either, so this refuses both "" and names made
    // only of dots.
    if (folder.empty() || name.find_first_not_of('.') == std::string::npos) return false;
    // Read as unsigned: where char is signed, the bytes of a non-ASCII letter would be negative,
    // fall below 0x20 and get the name refused.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    out = folder.back() == '/' || folder.back() == '\\' ? folder + name : folder + "/" + name;
    return true;
}

bool EnsureDirectory(const vx::strutf8& path) {
    return vx::io::CDirectory::IsExisted(path) || vx::io::CDirectory::Create(path);
}

bool FileExists(const vx::strutf8& path) { return !path.empty() && vxio_exists(path.c_str()); }

bool GetFileSize(const vx::strutf8& path, uint64_t& size) {
    vx::io::CFile file;
    if (!file.Open(path, vx::io::OpenMode::Read)) return false;
    size = static_cast<uint64_t>(file.GetSize());
    return true;
}

bool DeleteIfEmpty(const vx::strutf8& path) {
    uint64_t size = 0;
    if (path.empty() || !GetFileSize(path, size)) return false;
    // The removal is tried only for size 0, so a file with content returns true untouched.
    return size != 0 || vxio_remove(path.c_str());
}

bool CheckFreeSpace(const vx::strutf8& path, uint64_t needed) {
    if (path.empty()) return true;
    vx::strutf8 dir;
    GetFileDir(path, dir);
    uint64_t freeBytes = 0;
    // Doubles as the failure mark: the result of the query is not looked at, and a total still at
    // this value means that it gave no answer.
    uint64_t total = UINT64_MAX;
    vxio_fsinfo(dir.c_str(), &freeBytes, &total);
    if (total == UINT64_MAX) return true;  // the volume cannot be asked
    if (freeBytes < needed) {
        // In this line uFreeLocal is what the volume has free and uFreeSpace is what was needed.
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "CheckFreeSpace fail strFilePath[%s], uTotal[%lld], uFreeLocal[%llu], uFreeSpace[%llu]",
                 path.c_str(), static_cast<long long>(total), static_cast<unsigned long long>(freeBytes),
                 static_cast<unsigned long long>(needed));
        return false;
    }
    return true;
}

bool CalcFileMD5(vx::io::CFile& file, uint8_t out[16]) {
    std::memset(out, 0, 16);
    if (!file.Seek(0, vx::io::SeekOrigin::Begin)) return false;
    std::vector<uint8_t> chunk(kMD5Chunk);
    MD5_CTX_VX ctx;
    MD5_Init(&ctx);
    uint64_t done = 0;
    while (done <= kMD5ChunkLimit) {
        const uint64_t want = done + kMD5Chunk > kMD5ChunkLimit ? k10MMD5Bytes - done : kMD5Chunk;
        const size_t got = file.Read(chunk.data(), want);
        // Zero ends the digest, which then covers what was read before.
        if (got == 0) break;
        MD5_Update(&ctx, chunk.data(), got);
        done += got;
    }
    // Nothing was read, as with an empty file; `out` keeps the zeros set at the start.
    if (done == 0) return false;
    MD5_Final(out, &ctx);
    return true;
}

bool CalcMemMD5(const void* data, uint64_t len, vx::stream& out) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Null data is hashed as an empty block. Unlike the file version, empty input counts as
    // success here and gives the MD5 of no bytes.
    const std::array<uint8_t, 16> digest = vx::Md5({bytes, bytes ? std::min(len, k10MMD5Bytes) : 0});
    out.Assign(digest.data(), digest.size());
    return true;
}

bool GetFileSizeAndMD5(const vx::strutf8& path, uint64_t& size, vx::stream& md5) {
    vx::io::CFile file;
    if (!file.Open(path, vx::io::OpenMode::Read)) return false;
    size = static_cast<uint64_t>(file.GetSize());
    // CalcFileMD5 writes 16 raw bytes, so the stream needs its full size first. For an empty file
    // the caller gets size 0, 16 zero bytes and false.
    md5.Resize(16);
    return CalcFileMD5(file, md5.GetBuffer());
}

bool CheckFileMD5(uint64_t uSessionID, uint64_t uTaskID, const vx::strutf8& path,
                  const vx::stream& expected) {
    uint64_t size = 0;
    vx::stream local;
    GetFileSizeAndMD5(path, size, local);
    // The result of the read above is not checked: a file that does not open leaves `local` empty,
    // and the demand for 16 bytes keeps an empty `expected` from matching it.
    if (expected.GetSize() == 16 && local == expected) return true;
    vx::strutf8 localHex;
    vx::strutf8 expectedHex;
    ToHex(local, localHex);
    ToHex(expected, expectedHex);
    vxsyslog(VXLOG_ERROR, kTag, __LINE__,
             "uSessionID[%llu], uTaskID[%llu], bThumb[%d], sPath[%s], MD5 Check Fail Removing, MD5Local[%s], "
             "MD5Cmp[%s], uFileSize[%llu]",
             static_cast<unsigned long long>(uSessionID), static_cast<unsigned long long>(uTaskID),
             ThumbFlag(uTaskID), path.c_str(), localHex.c_str(), expectedHex.c_str(),
             static_cast<unsigned long long>(size));
    vxio_remove(path.c_str());
    return false;
}

bool ToHex(const vx::stream& bytes, vx::strutf8& out) {
    out = vx::ToHex(bytes.Span());
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return true;
}

bool RenameWithRetry(uint64_t uSessionID, uint64_t uTaskID, const vx::strutf8& from, const vx::strutf8& to) {
    // No waiting could make an empty path a target.
    if (from.empty() || to.empty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uSessionID[%llu], uTaskID[%llu], Rename without a path",
                 static_cast<unsigned long long>(uSessionID), static_cast<unsigned long long>(uTaskID));
        return false;
    }
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        const bool renamed = vxio_rename(from.c_str(), to.c_str());
        if (renamed) return true;
        // Saved at once, because the logging call may overwrite errno.
        const int error = errno;
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "uSessionID[%llu], uTaskID[%llu], bThumb[%d], Times %d, Rename Fail %s to %s Error[%d], "
                 "errno[%d]",
                 static_cast<unsigned long long>(uSessionID), static_cast<unsigned long long>(uTaskID),
                 ThumbFlag(uTaskID), attempt, from.c_str(), to.c_str(), renamed ? 1 : 0, error);
        // The wait follows every failed attempt, the last included, so three failures hold the
        // calling thread for 1500 ms before false is returned.
        if (RenamePause()) {
            RenamePause()(kRenamePauseMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kRenamePauseMs));
        }
    }
    return false;
}

void SetRenamePauseForTest(std::function<void(uint32_t ms)> pause) { RenamePause() = std::move(pause); }

bool BuildLanUrl(const vx::stream& tokenKey, const vx::stream& fileKey, uint32_t ip, uint16_t port,
                 vx::strutf8& out) {
    std::string fileSegment;
    if (!Base64Text(fileKey.GetBuffer(), fileKey.GetSize(), fileSegment)) return false;

    // The token's plain text is 2 + 8 + 4 + 4 = 18 bytes in this order. It holds this PC's own
    // address, while the `ip` argument goes only into the host part of the URL.
    CBIPack plain(1);
    plain.PutU16(kTokenVersion);
    plain.PutU64(kTokenPeerUin);
    plain.PutU32(kTokenInstId);
    plain.PutU32(vxnet_getlocalip());
    CBIBuffer cipher;
    std::string token;
    if (!ek_symmetry_encrypt2(plain.GetBuffer(), &tokenKey, cipher) ||
        !Base64Text(cipher.GetBuffer(), cipher.GetSize(), token)) {
        return false;
    }
    // Assigned only once both parts are encoded, so a failure leaves `out` unchanged.
    out = "http://" + vxnet_iptostr(ip) + ":" + std::to_string(port) + "/zizizavi/" + fileSegment +
          "?token=" + token;
    return true;
}

std::optional<MsgCSBody> MakeSessionNotify(uint32_t dwOperate, const NotifyTarget& target, bool bOutward,
                                           const PeerHeader& peer) {
    // Logged before the destination check, so a notice that is never sent still leaves a line. A
    // group notice logs session 0, though its body carries kGroupSessionId.
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "dwGroupID[%d], uSessionID[%llu], NotifySession dwOperate[%d]",
             static_cast<int>(target.dwGroupID),
             static_cast<unsigned long long>(target.bHasSession ? target.uSessionID : 0),
             static_cast<int>(dwOperate));
    if (peer.u64DstId == 0) return std::nullopt;

    // With a highest batch of 1000, operator 3 names batch 1000 and operator 8 names 999. A
    // highest batch of 0 stays 0, since subtracting would wrap to 4294967295.
    FileControlItem item;
    item.uSessionID = target.bHasSession ? target.uSessionID : kGroupSessionId;
    item.dwOperator = dwOperate;
    item.dwGroupID = target.dwGroupID;
    item.dwGroupIndex = target.bHasSession ? target.dwGroupIndex : 0;
    // Operators 8 and above name the batch before the group's newest one.
    item.uBatchID = dwOperate >= 8 && target.uMaxBatchID > 0 ? target.uMaxBatchID - 1 : target.uMaxBatchID;

    MsgCSBody body;
    body.uMsgType = kMsgTypeNotify;
    body.uMsgSubType = kMsgSubTypeNotify;
    body.uMsgSubCmd = kSubCmdFileControl;
    body.header = bOutward ? peer : peer.Swapped();
    body.vecFileControl.push_back(std::move(item));
    return body;
}

}  // namespace LiteTransfer
