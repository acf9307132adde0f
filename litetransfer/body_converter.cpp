/*
 * Translates between the engine's plain message bodies and the protobuf messages on the wire: the
 * 0x211/0x7 notifies in both directions, and for the 0x346 file server the requests going out and
 * the replies coming in. Each public function checks the message type or header, then lets the
 * sub-command, request kind or reply command choose the one part that is converted. Lists pass
 * through WriteList and ReadList, which pick the WriteItem or ReadItem overload by element type.
 * No state is kept between calls. A false result means that the output must not be used, as it may
 * be partly filled.
 */
#include "litetransfer/body_converter.h"

#include <string>

#include "platform/base/log.h"

namespace LiteTransfer {
namespace {

constexpr char kTag[] = "unnamed";

// The file server's commands for each request kind, and its replies.
enum : uint32_t {
    // Each reply number is its request number plus 10, for example 1700 for an upload request and
    // 1710 for its answer.
    kCmdUploadSucc = 800,
    kCmdUploadSuccRsp = 810,
    kCmdDeleteFile = 900,
    kCmdDeleteFileRsp = 910,
    kCmdApplyDownload = 1200,
    kCmdApplyDownloadRsp = 1210,
    kCmdApplyUpload = 1700,
    kCmdApplyUploadRsp = 1710,
};

std::string Bytes(const vx::stream& buf) { return std::string(buf.View()); }
// The view carries the length, so a zero byte inside a hash or key does not end the data early.
vx::stream Stream(const std::string& bytes) { return vx::stream(std::string_view(bytes)); }

// The fields that both notify kinds carry under the same names.
template <class Item, class Pb>
void WriteNotifyItem(const Item& item, Pb& pb) {
    pb.set_uint64_session_id(item.uSessionID);
    pb.set_str_file_name(item.strFileName);
    pb.set_bytes_10m_md5(Bytes(item.buf10MMD5));
    pb.set_uint64_file_size(item.uFileSize);
    pb.set_bytes_sha1(Bytes(item.bufSHA1));
    pb.set_uint32_file_type(item.dwFileType);
    pb.set_uint32_group_id(item.dwGroupID);
    pb.set_uint32_group_size(item.dwGroupSize);
    pb.set_uint32_group_index(item.dwGroupIndex);
    // mutable_msg_action_info creates the sub-message just by being called, so it is reached only
    // when there is something to put in. With an empty name and four bytes of data, the
    // sub-message goes out with the data alone.
    if (!item.strServiceName.empty() || !item.bufServiceData.IsEmpty()) {
        pb211::MsgBody_ActionInfo* action = pb.mutable_msg_action_info();
        if (!item.strServiceName.empty()) action->set_str_service_name(item.strServiceName);
        if (!item.bufServiceData.IsEmpty()) action->set_bytes_service_data(Bytes(item.bufServiceData));
    }
    pb.set_uint32_batch_id(item.uBatchID);
    pb.set_uint32_first_send(item.dwFirstSend);
}

template <class Pb, class Item>
void ReadNotifyItem(const Pb& pb, Item& item) {
    item.uSessionID = pb.uint64_session_id();
    item.strFileName = pb.str_file_name();
    item.buf10MMD5 = Stream(pb.bytes_10m_md5());
    item.uFileSize = pb.uint64_file_size();
    item.bufSHA1 = Stream(pb.bytes_sha1());
    item.dwFileType = pb.uint32_file_type();
    item.dwGroupID = pb.uint32_group_id();
    item.dwGroupSize = pb.uint32_group_size();
    item.dwGroupIndex = pb.uint32_group_index();
    // When the sender left the action info out, the accessor returns protobuf's default instance,
    // so both fields come back empty and no presence check is needed.
    item.strServiceName = pb.msg_action_info().str_service_name();
    item.bufServiceData = Stream(pb.msg_action_info().bytes_service_data());
    item.uBatchID = pb.uint32_batch_id();
    item.dwFirstSend = pb.uint32_first_send();
}

// Adds the file index, which only this notify kind carries, to the common fields.
void WriteItem(const FtnNotifyItem& item, pb211::MsgBody_FTNNotify& pb) {
    WriteNotifyItem(item, pb);
    pb.set_str_file_index(item.strFileIndex);
}

void WriteItem(const NfcNotifyItem& item, pb211::MsgBody_NFCNotify& pb) {
    WriteNotifyItem(item, pb);
    // The address is passed on as the integer it is held as; no byte order is changed here, nor in
    // the matching ReadItem.
    pb.set_fixed32_ip(item.dwIP);
    pb.set_uint32_port(item.dwPort);
    pb.set_bytes_notify(Bytes(item.bufNotify));
    pb.set_bytes_token_key(Bytes(item.bufTokenKey));
}

void WriteItem(const FileControlItem& item, pb211::MsgBody_FileControl& pb) {
    pb.set_uint64_session_id(item.uSessionID);
    pb.set_uint32_operator(item.dwOperator);
    pb.set_uint32_reserved3(item.dwReserved3);
    pb.set_uint32_reserved4(item.dwReserved4);
    // An empty text is left off the wire and reads back as empty, so the receiver sees no
    // difference.
    if (!item.strReserved.empty()) pb.set_str_reserved(item.strReserved);
    pb.set_uint32_group_id(item.dwGroupID);
    pb.set_uint32_group_index(item.dwGroupIndex);
    pb.set_uint32_batch_id(item.uBatchID);
}

void ReadItem(const pb211::MsgBody_FTNNotify& pb, FtnNotifyItem& item) {
    ReadNotifyItem(pb, item);
    item.strFileIndex = pb.str_file_index();
}

void ReadItem(const pb211::MsgBody_NFCNotify& pb, NfcNotifyItem& item) {
    ReadNotifyItem(pb, item);
    item.dwIP = pb.fixed32_ip();
    item.dwPort = pb.uint32_port();
    item.bufNotify = Stream(pb.bytes_notify());
    item.bufTokenKey = Stream(pb.bytes_token_key());
}

void ReadItem(const pb211::MsgBody_FileControl& pb, FileControlItem& item) {
    item.uSessionID = pb.uint64_session_id();
    item.dwOperator = pb.uint32_operator();
    item.dwReserved3 = pb.uint32_reserved3();
    item.dwReserved4 = pb.uint32_reserved4();
    item.strReserved = pb.str_reserved();
    item.dwGroupID = pb.uint32_group_id();
    item.dwGroupIndex = pb.uint32_group_index();
    item.uBatchID = pb.uint32_batch_id();
}

template <class Item, class PbList>
void WriteList(const std::vector<Item>& items, PbList& pb) {
    for (const Item& item : items) WriteItem(item, *pb.Add());
}

template <class PbList, class Item>
void ReadList(const PbList& pb, std::vector<Item>& items) {
    for (const auto& entry : pb) ReadItem(entry, items.emplace_back());
}

// With withField101 false, bufField101 is not touched and keeps what the caller had in it, which
// is the default value after PBToMsgSCBody's reset. The upload success reply passes true, the
// download reply false.
void ReadFileInfo(const pb346::FileInfo& pb, FileInfo& info, bool withField101) {
    info.uField1 = pb.uint64_field1();
    info.dwField2 = pb.uint32_field2();
    info.uField3 = pb.uint64_field3();
    info.dwField4 = pb.uint32_field4();
    info.dwField5 = pb.uint32_field5();
    info.bufFileId = Stream(pb.bytes_file_id());
    info.strField7 = pb.str_field7();
    info.dwField90 = pb.uint32_field90();
    info.bufField100 = Stream(pb.bytes_field100());
    if (withField101) info.bufField101 = Stream(pb.bytes_field101());
    info.dwField110 = pb.uint32_field110();
    info.uField120 = pb.uint64_field120();
    info.uField121 = pb.uint64_field121();
    info.dwField130 = pb.uint32_field130();
}

void ReadApplyUpload(const pb346::ApplyUploadRspV3& pb, ApplyUploadRsp& rsp) {
    // The server's return code is copied and not judged. A reply that reports an error still
    // converts successfully, so callers have to look at nRetCode themselves.
    rsp.nRetCode = pb.int32_ret_code();
    rsp.strField20 = pb.str_field20();
    rsp.uField30 = pb.uint64_field30();
    rsp.uField40 = pb.uint64_field40();
    rsp.uField50 = pb.uint64_field50();
    rsp.strUploadIp = pb.str_upload_ip();
    rsp.strField70 = pb.str_field70();
    rsp.dwUploadPort = pb.uint32_upload_port();
    rsp.bufFileId = Stream(pb.bytes_file_id());
    rsp.bufUploadKey = Stream(pb.bytes_upload_key());
    rsp.bFileExist = pb.bool_file_exist() ? 1 : 0;
    rsp.dwField120 = pb.uint32_field120();
    rsp.vecField130.assign(pb.rpt_str_field130().begin(), pb.rpt_str_field130().end());
}

void ReadApplyDownload(const pb346::ApplyDownloadRsp& pb, ApplyDownloadRsp& rsp) {
    rsp.nRetCode = pb.int32_ret_code();
    rsp.strField20 = pb.str_field20();
    // If the reply has no download info, this is the default instance, and the addresses, key and
    // cookie below come out empty. ReadReply checks only that the outer reply is present.
    const pb346::DownloadInfo& in = pb.msg_download_info();
    DownloadInfo& info = rsp.downloadInfo;
    info.bufDownloadKey = Stream(in.bytes_download_key());
    info.strDownloadIp = in.str_download_ip();
    info.strField30 = in.str_field30();
    info.dwDownloadPort = in.uint32_download_port();
    info.strDownloadUrl = in.str_download_url();
    info.vecField60.assign(in.rpt_str_field60().begin(), in.rpt_str_field60().end());
    info.strCookie = in.str_cookie();
    // This reply's file info is not read by any task; its field 101 stays out.
    ReadFileInfo(pb.msg_file_info(), rsp.fileInfo, false);
}

// The command alone is not enough: the sub-message that belongs to it must be present too. Without
// that check a missing one would read as a reply full of default values. Command 1710 with only a
// download reply inside is therefore refused. replyKind is set after the check, so it is left
// alone on failure.
bool ReadReply(const pb346::RspBody& msg, MsgSCBody& out) {
    switch (msg.uint32_cmd()) {
        case kCmdApplyUploadRsp:
            if (!msg.has_msg_apply_upload_rsp_v3()) return false;
            out.replyKind = kKindApplyUpload;
            ReadApplyUpload(msg.msg_apply_upload_rsp_v3(), out.applyUploadRsp);
            return true;
        case kCmdApplyDownloadRsp:
            if (!msg.has_msg_apply_download_rsp()) return false;
            out.replyKind = kKindApplyDownload;
            ReadApplyDownload(msg.msg_apply_download_rsp(), out.applyDownloadRsp);
            return true;
        case kCmdUploadSuccRsp:
            if (!msg.has_msg_upload_succ_rsp()) return false;
            out.replyKind = kKindUploadSucc;
            out.uploadSuccRsp.nRetCode = msg.msg_upload_succ_rsp().int32_ret_code();
            out.uploadSuccRsp.strField20 = msg.msg_upload_succ_rsp().str_field20();
            ReadFileInfo(msg.msg_upload_succ_rsp().msg_file_info(), out.uploadSuccRsp.fileInfo, true);
            return true;
        case kCmdDeleteFileRsp:
            if (!msg.has_msg_delete_file_rsp()) return false;
            out.replyKind = kKindDeleteFile;
            out.deleteFileRsp.nRetCode = msg.msg_delete_file_rsp().int32_ret_code();
            out.deleteFileRsp.strField20 = msg.msg_delete_file_rsp().str_field20();
            return true;
        default:
            return false;
    }
}

}  // namespace

// Writes a notify body. A wrong type or sub-type is refused before the output is touched. An
// unknown sub-command is found only after the header has been written, so in that case the output
// is left with a header and no list.
bool MsgCSBodyToPB(const MsgCSBody& body, pb211::MsgBody& out) {
    if (body.uMsgType != kMsgTypeNotify || body.uMsgSubType != kMsgSubTypeNotify) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "MsgCSBodyToPB is not 0x211 0x7");
        return false;
    }
    // Entries are appended below, so a reused message would otherwise send its old notifies again.
    out.Clear();
    // All six header fields are written, zeros included.
    pb211::MsgBody_MsgHeader* header = out.mutable_msg_header();
    header->set_uint32_src_app_pid(body.header.dwSrcAppPid);
    header->set_uint32_src_inst_id(body.header.dwSrcInstId);
    header->set_uint32_dst_app_pid(body.header.dwDstAppPid);
    header->set_uint32_dst_inst_id(body.header.dwDstInstId);
    header->set_uint64_dst_id(body.header.u64DstId);
    header->set_uint64_src_id(body.header.u64SrcId);
    out.set_uint32_sub_cmd(body.uMsgSubCmd);

    // Only the list that belongs to the sub-command is sent. A body with two FTN entries and one
    // NFC entry under kSubCmdNfcNotify goes out with the one NFC entry, and the others are dropped
    // without a log line.
    switch (body.uMsgSubCmd) {
        case kSubCmdFtnNotify:
            WriteList(body.vecFtnNotify, *out.mutable_rpt_msg_ftn_notify());
            return true;
        case kSubCmdNfcNotify:
            WriteList(body.vecNfcNotify, *out.mutable_rpt_msg_nfc_notify());
            return true;
        case kSubCmdFileControl:
            WriteList(body.vecFileControl, *out.mutable_rpt_msg_file_control());
            return true;
        default:
            // The cast gives the argument the width that %zu reads.
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "MsgCSBodyToPB 0x211 0x7 uMsgSubCmd error, uMsgSubCmd[%zu]",
                     static_cast<size_t>(body.uMsgSubCmd));
            return false;
    }
}

// Writes a file server request. Each kind fills its own sub-message and sets the command that
// matches it; the two must stay paired, as ReadReply demands of the answers. An unknown kind
// returns false with the output already cleared and no command set.
bool MsgCSBodyToPB(const MsgCSBody& body, pb346::ReqBody& out) {
    if (body.uMsgType != kMsgTypeFileServer) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "MsgCSBodyToPB is not MsgType_0x346");
        return false;
    }
    out.Clear();
    // These two values go on every request, whatever its kind.
    out.set_uint32_field101(56);
    out.set_uint32_field102(310);
    switch (body.requestKind) {
        case kKindApplyUpload: {
            const ApplyUploadReq& in = body.applyUpload;
            pb346::ApplyUploadReqV3* req = out.mutable_msg_apply_upload_req_v3();
            out.set_uint32_cmd(kCmdApplyUpload);
            req->set_uint64_sender_id(in.uSenderId);
            req->set_uint64_receiver_id(in.uReceiverId);
            req->set_uint64_file_size(in.uFileSize);
            // Name, hashes and path are optional: an empty one is left unset, whereas the ids and
            // the size are written even when zero.
            if (!in.strFileName.empty()) req->set_str_file_name(in.strFileName);
            if (!in.buf10MMD5.IsEmpty()) req->set_bytes_10m_md5(Bytes(in.buf10MMD5));
            if (!in.bufSHA1.IsEmpty()) req->set_bytes_sha1(Bytes(in.bufSHA1));
            if (!in.strLocalPath.empty()) req->set_str_local_path(in.strLocalPath);
            return true;
        }
        case kKindApplyDownload: {
            const ApplyDownloadReq& in = body.applyDownload;
            pb346::ApplyDownloadReq* req = out.mutable_msg_apply_download_req();
            out.set_uint32_cmd(kCmdApplyDownload);
            req->set_uint64_sender_id(in.uSenderId);
            // Written even when empty, unlike the optional fields of the upload request.
            req->set_bytes_file_index(Bytes(in.bufFileIndex));
            req->set_uint32_field30(in.dwField30);
            req->set_uint32_field500(in.dwField500);
            return true;
        }
        case kKindUploadSucc: {
            const UploadSuccReq& in = body.uploadSucc;
            pb346::UploadSuccReq* req = out.mutable_msg_upload_succ_req();
            out.set_uint32_cmd(kCmdUploadSucc);
            req->set_uint64_sender_id(in.uSenderId);
            req->set_uint64_receiver_id(in.uReceiverId);
            // The id is held as a string here and goes into the bytes field directly, without the
            // stream conversion that the download's file index needs.
            req->set_bytes_file_id(in.strFileId);
            return true;
        }
        case kKindDeleteFile: {
            const DeleteFileReq& in = body.deleteFile;
            pb346::DeleteFileReq* req = out.mutable_msg_delete_file_req();
            out.set_uint32_cmd(kCmdDeleteFile);
            req->set_uint64_sender_id(in.uSenderId);
            req->set_uint64_receiver_id(in.uReceiverId);
            req->set_uint32_field30(in.dwField30);
            req->set_bytes_file_index(in.strFileIndex);
            return true;
        }
        default:
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "MsgCSBodyToPB is not MsgType_0x346");
            return false;
    }
}

// Reads a notify. The output is reset first, so entries from an earlier message cannot survive,
// even when the call fails. A missing header is refused, while single header fields that are
// missing simply read as their defaults.
bool PBToMsgCSBody(const pb211::MsgBody& msg, MsgCSBody& out) {
    out = MsgCSBody{};
    if (!msg.has_msg_header()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "PBToMsgCSBody 0x211 0x7 PB MSG has no header");
        return false;
    }
    const pb211::MsgBody_MsgHeader& header = msg.msg_header();
    out.header.dwSrcAppPid = header.uint32_src_app_pid();
    out.header.dwSrcInstId = header.uint32_src_inst_id();
    out.header.dwDstAppPid = header.uint32_dst_app_pid();
    out.header.dwDstInstId = header.uint32_dst_inst_id();
    out.header.u64DstId = header.uint64_dst_id();
    out.header.u64SrcId = header.uint64_src_id();
    // The three sizes are logged for every message that has a header, whatever its sub-command, so
    // these lines do not point to a failure although they use the error level.
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "PBToMsgCSBody 0x211 0x7 0x2 msgBody ftn size[%d]",
             msg.rpt_msg_ftn_notify_size());
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "PBToMsgCSBody 0x211 0x7 0x2 msgBody nfc size[%d]",
             msg.rpt_msg_nfc_notify_size());
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "PBToMsgCSBody 0x211 0x7 0x2 msgBody fCtrl size[%d]",
             msg.rpt_msg_file_control_size());
    // Type and sub-type are filled in from constants, not read from the message, so the caller
    // must already know that it holds a 0x211/0x7 body. With them set, the result passes the type
    // check of MsgCSBodyToPB.
    out.uMsgType = kMsgTypeNotify;
    out.uMsgSubType = kMsgSubTypeNotify;
    out.uMsgSubCmd = msg.uint32_sub_cmd();

    // An empty list under a known sub-command still returns true, so callers must be ready for a
    // vector without elements. An unknown sub-command returns false with header and sub-command
    // already stored.
    switch (out.uMsgSubCmd) {
        case kSubCmdFtnNotify:
            ReadList(msg.rpt_msg_ftn_notify(), out.vecFtnNotify);
            return true;
        case kSubCmdNfcNotify:
            ReadList(msg.rpt_msg_nfc_notify(), out.vecNfcNotify);
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "PBToMsgCSBody 0x211 0x7 0x2 msgCSBody size[%d]",
                     static_cast<int>(out.vecNfcNotify.size()));
            return true;
        case kSubCmdFileControl:
            ReadList(msg.rpt_msg_file_control(), out.vecFileControl);
            return true;
        default:
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "PBToMsgCSBody 0x211 0x7 uMsgSubCmd error, uMsgSubCmd[%zu]",
                     static_cast<size_t>(out.uMsgSubCmd));
            return false;
    }
}

// Reads a file server reply. On failure the output holds only defaults and the message type,
// because ReadReply checks before it fills anything in. The one log line covers both an unknown
// command and a missing sub-message.
bool PBToMsgSCBody(const pb346::RspBody& msg, MsgSCBody& out) {
    out = MsgSCBody{};
    out.uMsgType = kMsgTypeFileServer;
    if (!ReadReply(msg, out)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "PBToMsgSCBody is not MsgType_0x346");
        return false;
    }
    return true;
}

// Gives the session id of the first entry in the list that the sub-command names; with entries for
// sessions 7 and 9 the result is 7. An empty list or an unknown sub-command gives 0, which cannot
// be told apart from an entry whose id is 0. The header is not looked at, so this also works on a
// message that PBToMsgCSBody would refuse for lacking one.
uint64_t GetNotifySessionId(const pb211::MsgBody& msg) {
    switch (msg.uint32_sub_cmd()) {
        case kSubCmdFtnNotify:
            // The size is checked first because element 0 of an empty repeated field must not be
            // accessed.
            return msg.rpt_msg_ftn_notify_size() > 0 ? msg.rpt_msg_ftn_notify(0).uint64_session_id() : 0;
        case kSubCmdNfcNotify:
            return msg.rpt_msg_nfc_notify_size() > 0 ? msg.rpt_msg_nfc_notify(0).uint64_session_id() : 0;
        case kSubCmdFileControl:
            return msg.rpt_msg_file_control_size() > 0 ? msg.rpt_msg_file_control(0).uint64_session_id() : 0;
        default:
            return 0;
    }
}

}  // namespace LiteTransfer
