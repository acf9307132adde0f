// The lite transfer engine's message records: `MsgCSBody` (a message to or from a device, or a
// request to the file server) and `MsgSCBody` (a reply of the file server, or a bare
// acknowledgement), with the records they hold. Plain values that copy deeply; a record is used by
// one thread at a time. Every member has an initialiser, so designated initialisers may leave any
// of them out.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/base/buffer.h"

namespace LiteTransfer {

inline constexpr uint32_t kMsgTypeNotify = 0x211;  // a transfer notify between PC and device
inline constexpr uint32_t kMsgSubTypeNotify = 7;
inline constexpr uint32_t kMsgTypeFileServer = 0x346;  // a file-server request or reply

// The sub command of a notify body. The first three travel; the others stay inside the engine.
enum SubCmd : uint32_t {
    kSubCmdFtnNotify = 1,
    kSubCmdNfcNotify = 2,
    kSubCmdFileControl = 3,
    kSubCmdFtnThumbNotify = 9,
    kSubCmdNfcThumbNotify = 10,
    kSubCmdProgressQuery = 12,
    kSubCmdProgressAnswer = 13,
};

// The kind of a file-server request (`requestKind`) and of its reply (`replyKind`).
enum FileServerKind : uint32_t {
    kKindUploadSucc = 1,
    kKindDeleteFile = 2,
    kKindApplyUpload = 115,
    kKindApplyDownload = 227,
    // Kinds the tasks use that no conversion carries.
    kKindApplyUploadTriSHA = 1600,
    kKindApplyUploadV2Rsp = 1610,
    kKindApplyUploadSHA = 1700,
    kKindApplyUploadHit = 1800,
    kKindApplyUploadHitRsp = 1810,
    kKindApplyDownloadOwn = 1200,
    kKindForward = 60100,
    kKindForwardRsp = 60110,
};

// The session id of a file control that concerns a whole group.
inline constexpr uint64_t kGroupSessionId = 0x7FFFFFFFFFFFFFFF;

// Who a notify body comes from and goes to. The first six fields travel; the mode word and the
// last word stay on this side.
struct PeerHeader {
    uint32_t dwSrcAppPid = 0;
    uint32_t dwSrcInstId = 0;
    uint32_t dwDstAppPid = 0;
    uint32_t dwDstInstId = 0;
    uint64_t u64DstId = 0;
    uint64_t u64SrcId = 0;
    uint32_t dwMode = 0;  // 1 selects the server hash mode of the file-server tasks
    uint32_t dwReserved = 0;

    // The header that answers this one: source and destination change places.
    PeerHeader Swapped() const {
        PeerHeader h = *this;
        std::swap(h.dwSrcAppPid, h.dwDstAppPid);
        std::swap(h.dwSrcInstId, h.dwDstInstId);
        std::swap(h.u64SrcId, h.u64DstId);
        return h;
    }
    bool operator==(const PeerHeader&) const = default;
};

// One file uploaded to the file server.
struct FtnNotifyItem {
    uint64_t uSessionID = 0;
    vx::strutf8 strFileName{};
    vx::strutf8 strFileIndex{};
    vx::stream buf10MMD5{};
    uint64_t uFileSize = 0;
    vx::stream bufSHA1{};
    uint32_t dwFileType = 0;
    uint32_t dwGroupID = 0;
    uint32_t dwGroupSize = 0;
    uint32_t dwGroupIndex = 0;
    vx::strutf8 strServiceName{};
    vx::stream bufServiceData{};
    uint32_t uBatchID = 0;
    uint32_t dwFirstSend = 0;
    bool operator==(const FtnNotifyItem&) const = default;
};

// One file offered on the sender's local HTTP server.
struct NfcNotifyItem {
    uint64_t uSessionID = 0;
    vx::strutf8 strFileName{};
    vx::stream buf10MMD5{};
    uint32_t dwIP = 0;
    uint32_t dwPort = 0;
    vx::stream bufNotify{};
    vx::stream bufTokenKey{};
    uint64_t uFileSize = 0;
    vx::stream bufSHA1{};
    uint32_t dwFileType = 0;
    uint32_t dwGroupID = 0;
    uint32_t dwGroupSize = 0;
    uint32_t dwGroupIndex = 0;
    vx::strutf8 strServiceName{};
    vx::stream bufServiceData{};
    uint32_t uBatchID = 0;
    uint32_t dwFirstSend = 0;
    bool operator==(const NfcNotifyItem&) const = default;
};

struct FileControlItem {
    uint64_t uSessionID = 0;  // kGroupSessionId for a whole group
    uint32_t dwOperator = 0;
    uint32_t dwReserved3 = 0;
    uint32_t dwReserved4 = 0;
    vx::strutf8 strReserved{};
    uint32_t dwGroupID = 0;
    uint32_t dwGroupIndex = 0;
    uint32_t uBatchID = 0;
    bool operator==(const FileControlItem&) const = default;
};

// How far one session has come, as a progress query asks and its answer tells.
struct ProgressItem {
    uint64_t uSessionID = 0;
    uint64_t uDone = 0;
    uint32_t dwStatus = 0;  // 1 not started, 2 running, 3 finished, 4 ended otherwise
    uint64_t uFileSize = 0;
    vx::strutf8 strFileName{};
    uint64_t uTime = 0;  // seconds
    bool operator==(const ProgressItem&) const = default;
};
using ProgressItemList = std::vector<ProgressItem>;

struct ProgressQuery {
    uint32_t dwCmd = 0;
    uint64_t uCookie = 0;
    uint32_t dwInfoFlags = 0;
    std::vector<ProgressItem> vecItems{};
    bool operator==(const ProgressQuery&) const = default;
};

struct ProgressAnswer {
    uint32_t dwCmd = 0;
    uint64_t uCookie = 0;
    uint32_t dwPackageCount = 0;
    uint32_t dwPackageIndex = 0;
    std::vector<ProgressItem> vecItems{};
    bool operator==(const ProgressAnswer&) const = default;
};

// The file-server requests, field for field.
struct ApplyUploadReq {
    uint64_t uSenderId = 0;
    uint64_t uReceiverId = 0;
    uint64_t uFileSize = 0;
    vx::strutf8 strFileName{};
    vx::stream buf10MMD5{};
    vx::stream bufSHA1{};
    vx::strutf8 strLocalPath{};
    bool operator==(const ApplyUploadReq&) const = default;
};

struct ApplyDownloadReq {
    uint64_t uSenderId = 0;
    vx::stream bufFileIndex{};
    uint32_t dwField30 = 0;
    uint32_t dwField500 = 0;
    bool operator==(const ApplyDownloadReq&) const = default;
};

struct UploadSuccReq {
    uint64_t uSenderId = 0;
    uint64_t uReceiverId = 0;
    vx::strutf8 strFileId{};
    bool operator==(const UploadSuccReq&) const = default;
};

struct DeleteFileReq {
    uint64_t uSenderId = 0;
    uint64_t uReceiverId = 0;
    uint32_t dwField30 = 0;
    vx::strutf8 strFileIndex{};
    bool operator==(const DeleteFileReq&) const = default;
};

// The request of a second, ftn_handler upload after an old-way one (kind 1800); no conversion
// carries it.
struct ApplyUploadHitReq {
    uint64_t uSenderId = 0;
    uint64_t uReceiverId = 0;
    uint64_t uFileSize = 0;
    vx::strutf8 strFileName{};
    vx::stream buf10MMD5{};
    vx::stream bufTriSHA1{};
    vx::stream bufSHA1{};
    vx::strutf8 strLocalPath{};
    bool operator==(const ApplyUploadHitReq&) const = default;
};

// The forward of a file already on the file server to the receiver (kind 60100); no conversion
// carries it.
struct ForwardReq {
    uint64_t uField1 = 0;
    uint64_t uReceiverId = 0;
    uint32_t dwField3 = 0;
    uint64_t uSenderId = 0;
    uint64_t uFileSize = 0;
    vx::strutf8 strFileName{};
    vx::strutf8 strLocalPath{};
    vx::stream bufFileKey{};
    bool operator==(const ForwardReq&) const = default;
};

struct MsgCSBody {
    uint32_t uMsgType = 0;     // kMsgTypeNotify or kMsgTypeFileServer
    uint32_t uMsgSubType = 0;  // kMsgSubTypeNotify for notifies
    PeerHeader header{};
    uint32_t uMsgSubCmd = 0;  // SubCmd
    std::vector<FtnNotifyItem> vecFtnNotify{};
    std::vector<NfcNotifyItem> vecNfcNotify{};
    std::vector<FileControlItem> vecFileControl{};
    std::vector<FtnNotifyItem> vecFtnThumbNotify{};
    std::vector<NfcNotifyItem> vecNfcThumbNotify{};
    ProgressQuery progressQuery{};
    ProgressAnswer progressAnswer{};
    uint32_t requestKind = 0;    // FileServerKind, or a kind the tasks use without a conversion
    uint32_t dwRequestWord = 0;  // set by the requesting task, read by no conversion
    ApplyUploadReq applyUpload{};
    ApplyDownloadReq applyDownload{};
    UploadSuccReq uploadSucc{};
    DeleteFileReq deleteFile{};
    ApplyUploadHitReq applyUploadHit{};
    ForwardReq forward{};
    bool operator==(const MsgCSBody&) const = default;
};

// The file-server replies, field for field.
struct FileInfo {
    uint64_t uField1 = 0;
    uint32_t dwField2 = 0;
    uint64_t uField3 = 0;
    uint32_t dwField4 = 0;
    uint32_t dwField5 = 0;
    vx::stream bufFileId{};
    vx::strutf8 strField7{};
    uint32_t dwField90 = 0;
    vx::stream bufField100{};
    vx::stream bufField101{};
    uint32_t dwField110 = 0;
    uint64_t uField120 = 0;
    uint64_t uField121 = 0;
    uint32_t dwField130 = 0;
    bool operator==(const FileInfo&) const = default;
};

struct ApplyUploadRsp {
    int32_t nRetCode = 0;
    vx::strutf8 strField20{};
    uint64_t uField30 = 0;
    uint64_t uField40 = 0;
    uint64_t uField50 = 0;
    vx::strutf8 strUploadIp{};
    vx::strutf8 strField70{};
    uint32_t dwUploadPort = 0;
    vx::stream bufFileId{};
    vx::stream bufUploadKey{};
    uint32_t bFileExist = 0;
    uint32_t dwField120 = 0;
    std::vector<vx::strutf8> vecField130{};
    bool operator==(const ApplyUploadRsp&) const = default;
};

struct DownloadInfo {
    vx::stream bufDownloadKey{};
    vx::strutf8 strDownloadIp{};
    vx::strutf8 strField30{};
    uint32_t dwDownloadPort = 0;
    vx::strutf8 strDownloadUrl{};
    std::vector<vx::strutf8> vecField60{};
    vx::strutf8 strCookie{};
    bool operator==(const DownloadInfo&) const = default;
};

struct ApplyDownloadRsp {
    int32_t nRetCode = 0;
    vx::strutf8 strField20{};
    DownloadInfo downloadInfo{};
    FileInfo fileInfo{};
    bool operator==(const ApplyDownloadRsp&) const = default;
};

struct UploadSuccRsp {
    int32_t nRetCode = 0;
    vx::strutf8 strField20{};
    FileInfo fileInfo{};
    bool operator==(const UploadSuccRsp&) const = default;
};

struct DeleteFileRsp {
    int32_t nRetCode = 0;
    vx::strutf8 strField20{};
    bool operator==(const DeleteFileRsp&) const = default;
};

// The answer to an apply-upload of the second version (reply kind 1610) and to an apply-hit
// (1810); no conversion fills it.
struct ApplyUploadRspV2 {
    int32_t nRetCode = 0;
    vx::strutf8 strUploadIp{};
    uint32_t dwUploadPort = 0;
    vx::stream bufFileId{};
    vx::stream bufUploadKey{};
    uint32_t dwUploadWay = 0;  // 1 the old way (a Range upload), 2 ftn_handler
    vx::stream bufFileKey{};
    bool operator==(const ApplyUploadRspV2&) const = default;
};

// The answer to a forward (reply kind 60110); no conversion fills it.
struct ForwardRsp {
    int32_t nRetCode = 0;
    vx::strutf8 strFileIndex{};
    vx::strutf8 strError{};
    bool operator==(const ForwardRsp&) const = default;
};

struct MsgSCBody {
    uint32_t bTimeout = 0;  // 1 when the request timed out (low byte used)
    uint32_t uMsgType = 0;
    uint32_t uMsgSubType = 0;  // kMsgSubTypeNotify for device acknowledgements, 0 for file-server replies
    uint32_t dwReplyWord = 0;
    uint32_t replyKind = 0;  // FileServerKind
    ApplyUploadRsp applyUploadRsp{};
    ApplyDownloadRsp applyDownloadRsp{};
    UploadSuccRsp uploadSuccRsp{};
    DeleteFileRsp deleteFileRsp{};
    ApplyUploadRspV2 applyUploadRspV2{};
    ForwardRsp forwardRsp{};
    bool operator==(const MsgSCBody&) const = default;
};

}  // namespace LiteTransfer
