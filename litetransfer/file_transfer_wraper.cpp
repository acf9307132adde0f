/*
 * Runs file transfers for a flat API: it turns uploads, downloads and sends into engine sessions,
 * carries the engine's messages to devices or the file server, and reports results to callers. A
 * public call creates a session id and a record, the engine's events update that record, and
 * NotifyResult reports the end and schedules the removal. The records and the three id sets belong
 * to the main task, so calls that need them hop there from other threads. Init must come first,
 * since no transfer starts without a facade.
 */
#include "litetransfer/file_transfer_wraper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/hub.h"
#include "core/messaging/message_field_store.h"
#include "core/messaging/simple_msg_center_wraper.h"
#include "core/session/sender_info.h"
#include "litetransfer/body_converter.h"
#include "litetransfer/file_key.h"
#include "litetransfer/session_ids.h"
#include "litetransfer/tasks/task_status.h"
#include "litetransfer/transfer_hooks.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "CmdCode";
constexpr const char* kServiceDevice = "Device";
constexpr const char* kFileServerCommand = "im_msg.device_dataline";
// Time between a result and the removal of its record, in which QuerySessionInfo can still answer
// for the finished session.
constexpr uint32_t kCleanDelayMs = 5000;
constexpr uint64_t kMaxSendSize = 4294967296ULL;  // 4 GiB is still sent
constexpr uint32_t kChannelBoth = 0;
constexpr uint32_t kChannelFileServer = 2;

// The process-wide hooks a record without callbacks reports through.
const FileTransferCallbacks kDefaultHooks{&TransferProgressHook, &TransferCompleteHook, &FileInComeHook};

// Copies `text` into a zero-terminated field, cut where a character starts so that no UTF-8
// sequence is split.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
    size_t n = std::min(text.size(), N - 1);
    // text[n] is the first byte left out, so if it is a continuation byte the cut falls inside a
    // character. With a 4-byte field and the bytes 61 62 e6 96 87, n starts at 3, sees 96, steps
    // back to 2, sees the lead byte e6 and stops, which leaves "ab".
    if (n < text.size()) {
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The service data of a "Device" session: {1: business name, 2: withFile}.
vx::stream MakeDeviceServiceData(const std::string& bussinessName, const vx::stream& withFile) {
    // OnSessionNew reads these two field numbers back on the receiving side, so both places must
    // change together.
    MessageFieldStore store;
    store.SetBytes(1, bussinessName);
    store.SetBytes(2, withFile.GetBuffer(), static_cast<uint32_t>(withFile.GetSize()));
    std::string bytes;
    store.SerializeToString(&bytes, false);
    return vx::stream(std::string_view(bytes));
}

// The size of a file that opens for reading.
std::optional<uint64_t> OpenFileSize(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    std::optional<uint64_t> size;
    // A file that opens but cannot be sought or measured yields no size, and the callers then
    // report it like one that does not open.
    if (fseeko(file, 0, SEEK_END) == 0) {
        const off_t end = ftello(file);
        if (end >= 0) size = static_cast<uint64_t>(end);
    }
    std::fclose(file);
    return size;
}

// The reply kind that answers a file-server request command; 0 for an unknown command.
uint32_t ReplyKindOfCommand(uint32_t command) {
    switch (command) {
        case 1700:
            return LiteTransfer::kKindApplyUpload;
        case 1200:
            return LiteTransfer::kKindApplyDownload;
        case 800:
            return LiteTransfer::kKindUploadSucc;
        case 900:
            return LiteTransfer::kKindDeleteFile;
        default:
            // OnRecvReplyMsg takes 0 as a sign that it cannot build a failure reply, so a new
            // command needs its own case here to be answered after a failed request.
            return 0;
    }
}

// The message centre takes plain function pointers, which carry no object. This function and the
// two below therefore reach the wrapper through its process-wide instance.
void OnSimpleCCMsg(const tag_st_inst_info*, const DEVMSG::tagMsgHead* head) {
    GetFileTransferWraper()->OnCCRecive(head);
}

void OnCCResult(uint32_t result, const uint8_t*, uint32_t, const DEVMSG::tagMsgHead* head) {
    GetFileTransferWraper()->OnCCReply(result, head);
}

void OnCSResult(uint32_t result, const uint8_t* data, uint32_t len, bi_str_utf8,
                const DEVMSG::tagMsgHead* head) {
    GetFileTransferWraper()->OnRecvReplyMsg(result, data, len, head);
}

}  // namespace

// ---- The facade's callbacks, on "LTMainThread" ----

void CltOperatorCallBack::OnGetSessionInfo(uint32_t cookie, const LiteTransfer::ProgressItemList& items) {
    // The list comes in as const, so the status of its first item is changed in a copy. An empty
    // list is passed on as it is.
    LiteTransfer::ProgressItemList answer = items;
    if (!answer.empty()) answer.front().dwStatus = 4;
    // The facade is created with this object as an argument and is set only afterwards, so the
    // pointer can still be null here, and the query then gets no answer.
    if (LiteTransfer::IOperatorHandler* facade = m_pFacade.load())
        facade->DoGetSessionInfoReply(cookie, answer);
}

void CltOperatorCallBack::SendPbMsg(uint32_t cookie, const LiteTransfer::MsgCSBody* body) {
    // The body is handed over by value because SendPbMsg may queue it for the main task, by which
    // time the engine's pointer may no longer be good.
    if (body) m_pWraper->SendPbMsg(cookie, *body);
}

void CltListenerCallBack::OnSessionNew(LiteTransfer::Session session, LiteTransfer::LanEndpoint,
                                       vx::strutf8) {
    m_pWraper->OnSessionNew(std::move(session));
}

void CltListenerCallBack::OnSessionProgress(uint64_t uSessionID, uint64_t done, uint64_t total) {
    m_pWraper->OnSessionProgress(uSessionID, done, total);
}

void CltListenerCallBack::OnSessionComplete(uint64_t uSessionID, uint32_t status, uint32_t failCode) {
    m_pWraper->OnSessionComplete(uSessionID, status, failCode);
}

void CltListenerCallBack::OnSessionThumbUpdate(uint64_t uSessionID, uint32_t status, uint32_t failCode,
                                               vx::strutf8 thumbPath) {
    m_pWraper->OnSessionThumbUpdate(uSessionID, status, failCode, std::move(thumbPath));
}

// ---- The wrapper ----

bool CFileTransferWraper::Init(const char* recvFolder, const char* thumbFolder, FacadeFactory factory) {
    // A second call succeeds without doing anything, so the folders given first stay in force.
    if (Facade()) return true;
    // Both callback objects must exist before the facade does, because the factory needs their
    // addresses. The operator half also talks back to the facade, so it is given the pointer as
    // soon as there is one.
    m_pOperator = new CltOperatorCallBack(this);
    m_pListener = new CltListenerCallBack(this);
    LiteTransfer::IOperatorHandler* facade = factory(m_pOperator, m_pListener);
    m_pOperator->SetFacade(facade);
    const std::string recv = recvFolder ? recvFolder : "";
    facade->SetDefaultPath(recv);
    facade->SetTempPath(recv);
    if (thumbFolder && *thumbFolder) {
        facade->SetThumbPath(thumbFolder);
        facade->SetThumbTempPath(thumbFolder);
    }
    // Stored only after the folders are set: the other methods take a non-null facade as the sign
    // that the wrapper is ready. The message handler is registered later still, since OnCCRecive
    // drops an incoming message when there is no facade.
    m_pFacade.store(facade);
    GetSimpleMsgCenterWraper()->RegOnSimpleCCMsg(LiteTransfer::kMsgSubTypeNotify, &OnSimpleCCMsg);
    return true;
}

CFileTransferWraper::FileTransferSessionRecord& CFileTransferWraper::Record(uint64_t sessionId) {
    // Creates an empty record when the id is unknown. Code that must not bring a removed session
    // back looks the id up with find instead.
    return m_mapRecords[sessionId];
}

void CFileTransferWraper::SetWithFile(FileTransferSessionRecord& record, const vx::stream& withFile) {
    // The copy comes first because the pointer must refer to the record's own bytes, not to the
    // argument. It holds until the next SetWithFile or until the record is erased, so withFile
    // must not be changed in any other way.
    record.withFile = withFile;
    record.info.pWithFile = record.withFile.GetBuffer();
    record.info.dwWithFileLen = static_cast<uint32_t>(record.withFile.GetSize());
}

void CFileTransferWraper::UploadFileFTN(bi_str_utf8 path, uint64_t* sessionId,
                                        const FileTransferCallbacks* callbacks) {
    // The arguments include pointers owned by the caller, among them the one that receives the
    // session id, so the hop has to finish before this call returns.
    if (!IsOnMainTask()) {
        return core::SyncOnMain<&CFileTransferWraper::UploadFileFTN>("UploadFileFTN", this, path, sessionId,
                                                                     callbacks);
    }
    LiteTransfer::IOperatorHandler* facade = Facade();
    if (!facade) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "UploadFileFTN before InitFileTransfer");
        return;
    }
    const uint64_t tinyId = GetTinyId();
    LiteTransfer::Session session;
    session.uSessionID = LiteTransfer::GenerateSessionId(0);
    session.bSend = 1;
    session.strSrcPath = path;
    // An upload has no receiving device, so the account's own id stands at both ends.
    session.header.u64DstId = tinyId;
    session.header.u64SrcId = tinyId;
    session.header.dwMode = 1;
    session.ChannelType = kChannelFileServer;
    session.strServiceName = kServiceDevice;
    session.bufServiceData = MakeDeviceServiceData({}, {});

    const uint64_t id = session.uSessionID;
    // The id and the record are set up before the file is opened, so that a file that cannot be
    // read is still reported under an id the caller knows and through the caller's own callbacks.
    if (sessionId) *sessionId = id;
    // Membership in this set makes SendNotify keep the file key instead of sending a message, and
    // makes OnSessionNew leave the record alone.
    m_setUpload.insert(id);
    FileTransferSessionRecord& record = Record(id);
    record.u64PeerId = tinyId;
    if (callbacks) record.callbacks = *callbacks;
    CopyText(record.info.strFilePath, path);
    record.info.dwFileKeyLen = 0;
    record.info.nTransferType = Upload;
    SetWithFile(record, {});

    const std::optional<uint64_t> size = OpenFileSize(path);
    if (!size) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "FILE NOT EXSIT:%s", path.c_str());
        // Posted, not called, so that a caller on the main task has its session id back before the
        // result callback runs.
        PostNotifyResult(id, kFileTransferResultCannotOpen);
        return;
    }
    session.uSrcSize = *size;
    facade->SendGroup({session}, 0, 0);
}

void CFileTransferWraper::DownloadFileFTN(tag_bi_buf fileKey, uint64_t* sessionId, uint8_t bThumb,
                                          const FileTransferCallbacks* callbacks) {
    if (!IsOnMainTask()) {
        return core::SyncOnMain<&CFileTransferWraper::DownloadFileFTN>("DownloadFileFTN", this, fileKey,
                                                                       sessionId, bThumb, callbacks);
    }
    LiteTransfer::IOperatorHandler* facade = Facade();
    if (!facade) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DownloadFileFTN before InitFileTransfer");
        return;
    }
    const uint64_t id = LiteTransfer::GenerateSessionId(0);
    if (sessionId) *sessionId = id;
    // The record is made before the key is checked, so a bad key too reaches the caller's own
    // result callback.
    FileTransferSessionRecord& record = Record(id);
    if (callbacks) record.callbacks = *callbacks;
    m_setDownload.insert(id);

    // A key is never cut: one that is too long, or does not parse, ends the session at once.
    std::optional<LiteTransfer::FileKey> key;
    // This limit also guards the copy into bufFileKey below, which has exactly this size: 512
    // bytes pass and 513 are refused.
    if (fileKey.GetSize() > kFileKeyMaxSize) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "file_key gigantic!!! %u",
                 static_cast<uint32_t>(fileKey.GetSize()));
    } else {
        key = LiteTransfer::ParseFileKey(fileKey.GetBuffer(), static_cast<uint32_t>(fileKey.GetSize()));
        if (!key) vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DownloadFileFTN file key does not parse");
    }
    if (!key) {
        PostNotifyResult(id, kFileTransferResultBadFileKey);
        return;
    }
    // Messages the engine sends for this download find their target here, in SendNotify.
    record.u64PeerId = key->u64UploaderId;
    std::copy(fileKey.begin(), fileKey.end(), record.info.bufFileKey);
    record.info.dwFileKeyLen = static_cast<uint32_t>(fileKey.GetSize());
    record.info.nTransferType = Download;
    record.info.u64FileSize = key->uFileSize;

    // The download is started by giving the engine a notify message rebuilt from the key, as if
    // the uploader had just offered the file. The id set here ties the engine's session to the
    // record made above.
    LiteTransfer::MsgCSBody body;
    body.uMsgType = LiteTransfer::kMsgTypeNotify;
    body.uMsgSubType = LiteTransfer::kMsgSubTypeNotify;
    body.header.dwSrcAppPid = key->dwSrcAppPid;
    body.header.dwSrcInstId = key->dwSrcInstId;
    body.header.u64DstId = key->u64UploaderId;
    body.header.u64SrcId = key->u64UploaderId;
    body.header.dwMode = key->dwMode;
    LiteTransfer::FtnNotifyItem item;
    item.uSessionID = id;
    item.strFileName = key->strFileName;
    item.strFileIndex = key->strFileIndex;
    item.buf10MMD5 = key->buf10MMD5;
    item.bufSHA1 = key->buf10MMD5;
    item.uFileSize = key->uFileSize;
    // The item is the same for a thumbnail and for the whole file. The sub command and the list
    // that holds the item must agree, so both are chosen together.
    if (bThumb) {
        body.uMsgSubCmd = LiteTransfer::kSubCmdFtnThumbNotify;
        body.vecFtnThumbNotify.push_back(std::move(item));
    } else {
        body.uMsgSubCmd = LiteTransfer::kSubCmdFtnNotify;
        body.vecFtnNotify.push_back(std::move(item));
    }
    facade->PbMsgRecive(&body);
}

void CFileTransferWraper::SendFileTo(uint64_t target, const char* path, tag_bi_buf withFile,
                                     bi_str_utf8 bussinessName, uint64_t* sessionId,
                                     const FileTransferCallbacks* callbacks) {
    using Form = void (CFileTransferWraper::*)(uint64_t, const char*, tag_bi_buf, bi_str_utf8, uint64_t*,
                                               const FileTransferCallbacks*);
    // SendFileTo is overloaded, so its bare address would be ambiguous as a template argument. The
    // cast to Form picks this overload.
    if (!IsOnMainTask()) {
        return core::SyncOnMain<static_cast<Form>(&CFileTransferWraper::SendFileTo)>(
            "SendFileTo", this, target, path, withFile, bussinessName, sessionId, callbacks);
    }
    LiteTransfer::IOperatorHandler* facade = Facade();
    // These two cases end without an id and without a callback, and *sessionId stays untouched.
    // The file errors further down are reported through the result callback instead.
    if (!facade || target == 0) return;
    const std::string srcPath = path ? path : "";
    LiteTransfer::Session session;
    session.uSessionID = LiteTransfer::GenerateSessionId(0);
    session.bSend = 1;
    session.strSrcPath = srcPath;
    session.header.u64DstId = target;
    session.header.u64SrcId = GetTinyId();
    session.ChannelType = kChannelBoth;
    session.strServiceName = kServiceDevice;
    session.bufServiceData = MakeDeviceServiceData(bussinessName, withFile);

    const uint64_t id = session.uSessionID;
    if (sessionId) *sessionId = id;
    m_setSend.insert(id);
    FileTransferSessionRecord& record = Record(id);
    record.u64PeerId = target;
    // The record keeps its own copy of the data, apart from the one packed into the service data
    // for the receiver.
    SetWithFile(record, withFile);
    if (callbacks) record.callbacks = *callbacks;
    CopyText(record.info.strFilePath, srcPath);
    record.info.dwFileKeyLen = 0;
    record.info.nTransferType = CC_Out;
    CopyText(record.info.strBussinessName, bussinessName);

    const std::optional<uint64_t> size = OpenFileSize(srcPath);
    if (!size) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "FILE NOT EXSIT:%s", srcPath.c_str());
        PostNotifyResult(id, kFileTransferResultCannotOpen);
        return;
    }
    // Only sends to a device have this limit; UploadFileFTN passes on a size above it. A file of
    // 4294967297 bytes is the first to be refused.
    if (*size > kMaxSendSize) {
        PostNotifyResult(id, kFileTransferResultTooLarge);
        return;
    }
    session.uSrcSize = *size;
    record.info.u64FileSize = *size;
    facade->SendGroup({session}, 0, 0);
}

void CFileTransferWraper::SendFileTo(const tag_st_sender_info* target, const char* path, tag_bi_buf withFile,
                                     bi_str_utf8 bussinessName, uint64_t* sessionId,
                                     const FileTransferCallbacks* callbacks) {
    // A null target becomes 0, which the other overload ignores.
    SendFileTo(target ? target->u64TargetId : 0, path, std::move(withFile), std::move(bussinessName),
               sessionId, callbacks);
}

void CFileTransferWraper::QuerySessionInfo(uint64_t sessionId, FileTransferSessionInfo* info,
                                           CBIBuffer* withFile) {
    if (!IsOnMainTask()) {
        return core::SyncOnMain<&CFileTransferWraper::QuerySessionInfo>("QuerySessionInfo", this, sessionId,
                                                                        info, withFile);
    }
    if (!info) return;
    // Clearing first means that an unknown or already removed session reads as all zeros with an
    // empty withFile, and not as whatever the caller's memory held. A transfer type of 0 matches
    // none of the kinds, so callers can tell the case apart.
    std::memset(info, 0, sizeof(*info));
    if (withFile) withFile->Clear();
    auto it = m_mapRecords.find(sessionId);
    if (it == m_mapRecords.end()) return;
    *info = it->second.info;
    // The copied info still points into the record, so its pWithFile ends with the record.
    if (withFile && info->pWithFile) withFile->Assign(info->pWithFile, info->dwWithFileLen);
}

void CFileTransferWraper::CancelSession(uint64_t sessionId) {
    // Uses nothing but the facade pointer, so it needs no hop to the main task. The record stays
    // until a result reaches NotifyResult.
    if (LiteTransfer::IOperatorHandler* facade = Facade()) {
        facade->CancelGroup(0, sessionId, TaskStatus_Cancel_32, 0);
    }
}

// ---- Session events ----

void CFileTransferWraper::OnSessionNew(LiteTransfer::Session session) {
    if (!IsOnMainTask()) {
        core::PostToMain<&CFileTransferWraper::OnSessionNew>("OnSessionNew", this, std::move(session));
        return;
    }
    const uint64_t id = session.uSessionID;
    // Uploads and sends got their records in the public call that started them. Going on would
    // overwrite those with the data of an incoming transfer and report the user's own file as
    // received.
    if (m_setUpload.count(id) || m_setSend.count(id)) return;
    FileTransferSessionRecord& record = Record(id);
    // The session has really started, so ForgetUnannounced must no longer erase a record that
    // OnCCSession made for it.
    record.bSeenOnly = false;
    // DownloadFileFTN has filled in the rest of the record; the local path is what the engine
    // adds. No incoming-file callback follows, since the caller asked for this file.
    if (m_setDownload.count(id)) {
        CopyText(record.info.strFilePath, session.strSrcPath);
        return;
    }
    record.u64PeerId = session.header.u64SrcId;
    // For any service other than "Device", the service name itself serves as the business name and
    // the raw service data as withFile. A "Device" session packs both into the service data, in
    // the layout of MakeDeviceServiceData.
    std::string bussinessName = session.strServiceName;
    vx::stream withFile = session.bufServiceData;
    if (session.strServiceName == kServiceDevice) {
        MessageFieldStore data;
        data.ParseFromArray(session.bufServiceData.GetBuffer(),
                            static_cast<uint32_t>(session.bufServiceData.GetSize()));
        bussinessName = data.GetBytes(1);
        withFile = vx::stream(std::string_view(data.GetBytes(2)));
    }
    SetWithFile(record, withFile);
    CopyText(record.info.strFilePath, session.strSrcPath);
    record.info.nTransferType = CC_In;
    record.info.u64FileSize = session.uSrcSize;
    CopyText(record.info.strBussinessName, bussinessName);
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__,
             "CFileTransferWraper::OnSessionNew, sessionid %llu, from target %llu",
             static_cast<unsigned long long>(id), static_cast<unsigned long long>(record.u64PeerId));

    // The record is complete by now, so the callback may already call QuerySessionInfo for this
    // id.
    PfnFileInCome callback =
        record.callbacks.fileInCome ? record.callbacks.fileInCome : kDefaultHooks.fileInCome;
    if (!callback) return;
    // Lives on the stack, so the receiver of the callback must copy what it wants to keep.
    tag_st_sender_info sender;
    sender.u64TargetId = record.u64PeerId;
    sender.stInstInfo.dwAppPid = session.header.dwSrcAppPid;
    sender.stInstInfo.dwInstId = session.header.dwSrcInstId;
    callback(id, &sender);
}

void CFileTransferWraper::OnSessionProgress(uint64_t sessionId, uint64_t done, uint64_t total) {
    if (!IsOnMainTask()) {
        core::PostToMain<&CFileTransferWraper::OnSessionProgress>("OnSessionProgress", this, sessionId, done,
                                                                  total);
        return;
    }
    PfnTransferProgress callback = kDefaultHooks.progress;
    // Looked up with find because Record would create an entry for progress that arrives after the
    // clean-up, and nothing here would remove it again.
    auto it = m_mapRecords.find(sessionId);
    if (it != m_mapRecords.end() && it->second.callbacks.progress) callback = it->second.callbacks.progress;
    if (callback) callback(sessionId, done, total);
}

void CFileTransferWraper::OnSessionComplete(uint64_t sessionId, uint32_t status, uint32_t failCode) {
    if (!IsOnMainTask()) {
        core::PostToMain<&CFileTransferWraper::OnSessionComplete>("OnSessionComplete", this, sessionId,
                                                                  status, failCode);
        return;
    }
    // May create a record when the session is already gone. That does no lasting harm, as
    // NotifyResult schedules a clean-up for it.
    Record(sessionId).dwEndTime = vx_time();
    vxsyslog(VXLOG_INFO, kTag, __LINE__,
             "CFileTransferWraper::OnSessionComplete,sessionid %llu, statu %d, failcode %d",
             static_cast<unsigned long long>(sessionId), static_cast<int>(status),
             static_cast<int>(failCode));
    NotifyResult(sessionId, status);
}

void CFileTransferWraper::OnSessionThumbUpdate(uint64_t sessionId, uint32_t status, uint32_t failCode,
                                               vx::strutf8 thumbPath) {
    if (!IsOnMainTask()) {
        core::PostToMain<&CFileTransferWraper::OnSessionThumbUpdate>("OnSessionThumbUpdate", this, sessionId,
                                                                     status, failCode, std::move(thumbPath));
        return;
    }
    FileTransferSessionRecord& record = Record(sessionId);
    record.dwEndTime = vx_time();
    // The thumbnail's path replaces the stored one before the result is reported, so a query from
    // the result callback finds it.
    CopyText(record.info.strFilePath, thumbPath);
    vxsyslog(VXLOG_INFO, kTag, __LINE__,
             "CFileTransferWraper::OnSessionThumbUpdate,sessionid %llu, statu %d, failcode %d, thumbpath %s",
             static_cast<unsigned long long>(sessionId), static_cast<int>(status), static_cast<int>(failCode),
             thumbPath.c_str());
    NotifyResult(sessionId, status);
}

void CFileTransferWraper::NotifyResult(uint64_t sessionId, uint32_t status) {
    if (!IsOnMainTask()) {
        core::PostToMain<&CFileTransferWraper::NotifyResult>("NotifyResult", this, sessionId, status);
        return;
    }
    FileTransferSessionRecord& record = Record(sessionId);
    record.dwEndTime = vx_time();
    record.bSeenOnly = false;  // goes with the clean-up below
    // Takes engine statuses and the wrapper's own codes alike: 2 becomes 0, and everything else,
    // such as 0x40001 from PostNotifyResult, goes through unchanged.
    uint32_t result = status == TaskStatus_Suc_2 ? kFileTransferResultSuccess : status;
    // An upload that worked but has no usable key is reported as failed, because nobody could
    // download the file. If the engine itself failed, its own status is kept, as it tells more.
    if (result == kFileTransferResultSuccess && record.bKeyRefused) result = kFileTransferResultBadFileKey;
    PfnTransferResult callback = record.callbacks.result ? record.callbacks.result : kDefaultHooks.result;
    if (callback) callback(sessionId, result);
    // Each result starts its own timer. A second one for the same session finds nothing left to
    // erase and has no effect.
    core::PostDelayedCall<&CFileTransferWraper::CleanTransferSession>(
        GetMainTask(), kCleanDelayMs, "CleanTransferSession", this, sessionId);
}

void CFileTransferWraper::PostNotifyResult(uint64_t sessionId, uint32_t result) {
    // Always queues, even on the main task, whereas NotifyResult called there runs at once.
    core::PostToMain<&CFileTransferWraper::NotifyResult>("NotifyResult", this, sessionId, result);
}

void CFileTransferWraper::CleanTransferSession(uint64_t sessionId) {
    if (!IsOnMainTask()) {
        core::PostToMain<&CFileTransferWraper::CleanTransferSession>("CleanTransferSession", this, sessionId);
        return;
    }
    // Ends the life of the bytes behind any pWithFile that was handed out for this session.
    // Erasing an id that is not in a set does nothing, so the kind of session need not be known.
    m_mapRecords.erase(sessionId);
    m_setUpload.erase(sessionId);
    m_setDownload.erase(sessionId);
    m_setSend.erase(sessionId);
}

// ---- The engine's outgoing messages ----

void CFileTransferWraper::SendPbMsg(uint32_t cookie, LiteTransfer::MsgCSBody body) {
    if (!IsOnMainTask()) {
        core::PostToMain<&CFileTransferWraper::SendPbMsg>("SendPbMsg", this, cookie, std::move(body));
        return;
    }
    // The cookie names the engine's request. Both branches answer it, either at once or when the
    // message centre calls back.
    if (body.uMsgType == LiteTransfer::kMsgTypeNotify) {
        SendNotify(cookie, body);
    } else if (body.uMsgType == LiteTransfer::kMsgTypeFileServer) {
        SendFileServerRequest(cookie, body);
    }
}

void CFileTransferWraper::ReplyFailed(uint32_t cookie, uint32_t msgType, uint32_t replyKind) {
    LiteTransfer::IOperatorHandler* facade = Facade();
    if (!facade) return;
    LiteTransfer::MsgSCBody reply;
    // The engine sees every failure as a request that timed out, whether the message could not be
    // built, had no target or was not accepted for sending.
    reply.bTimeout = 1;
    reply.uMsgType = msgType;
    if (msgType == LiteTransfer::kMsgTypeNotify) reply.uMsgSubType = LiteTransfer::kMsgSubTypeNotify;
    reply.replyKind = replyKind;
    facade->DoPbMsgReply(cookie, &reply);
}

void CFileTransferWraper::SendNotify(uint32_t cookie, const LiteTransfer::MsgCSBody& body) {
    LiteTransfer::pb211::MsgBody msg;
    if (!LiteTransfer::MsgCSBodyToPB(body, msg)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SendPbMsg MsgCSBodyToPB 211 return failed");
        return ReplyFailed(cookie, LiteTransfer::kMsgTypeNotify, 0);
    }
    const uint64_t sessionId = LiteTransfer::GetNotifySessionId(msg);
    // After an upload the engine wants to tell a receiver about the file, but there is none. The
    // key is taken from that message and the engine gets an ordinary reply, as if a peer had
    // answered. The key is stored first, so that it is there when the engine goes on.
    if (m_setUpload.count(sessionId)) {
        StoreFileKey(sessionId, body);
        LiteTransfer::MsgSCBody reply;
        reply.uMsgType = LiteTransfer::kMsgTypeNotify;
        reply.uMsgSubType = LiteTransfer::kMsgSubTypeNotify;
        if (LiteTransfer::IOperatorHandler* facade = Facade()) facade->DoPbMsgReply(cookie, &reply);
        return;
    }
    uint64_t target = 0;
    // Without a session id the header's receiver is used. With one, the peer stored in the record
    // counts, and an id without a record leaves the target at 0, which fails below.
    if (sessionId == 0) {
        target = body.header.u64DstId;
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SendPbMsg find uSessionId == 0, and nTarget[%llu]",
                 static_cast<unsigned long long>(target));
    } else if (auto it = m_mapRecords.find(sessionId); it != m_mapRecords.end()) {
        target = it->second.u64PeerId;
    }
    if (target == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SendPbMsg find nTarget == 0, uSessionId[%llu]",
                 static_cast<unsigned long long>(sessionId));
        return ReplyFailed(cookie, LiteTransfer::kMsgTypeNotify, 0);
    }
    const std::string bytes = msg.SerializeAsString();
    DEVMSG::tagMsgHead head;
    head.dwToUin = target;
    head.dwSubType = LiteTransfer::kMsgSubTypeNotify;
    // The head only points into bytes, which must therefore stay alive until the send call has
    // returned.
    head.pBody = reinterpret_cast<const uint8_t*>(bytes.data());
    head.dwBodyLen = static_cast<uint32_t>(bytes.size());
    // The cookie travels in the user word, and OnCCReply takes it from there to match the answer
    // to the engine's request.
    head.dwUserWord = cookie;
    if (!GetSimpleMsgCenterWraper()->SendSimpleCCMsg(&head, &OnCCResult)) {
        ReplyFailed(cookie, LiteTransfer::kMsgTypeNotify, 0);
    }
}

void CFileTransferWraper::StoreFileKey(uint64_t sessionId, const LiteTransfer::MsgCSBody& body) {
    FileTransferSessionRecord& record = Record(sessionId);
    // Reset first, so that a refused key leaves a length of 0 and no earlier key can be read as
    // this one.
    record.info.dwFileKeyLen = 0;
    if (body.vecFtnNotify.empty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SendPbMsg upload notify without a file-server item");
        record.bKeyRefused = true;
        return;
    }
    // The own id goes in as the uploader, and DownloadFileFTN later uses it as both ends of the
    // rebuilt notify header.
    const std::string key = LiteTransfer::SerializeFileKey(
        LiteTransfer::MakeFileKey(body.vecFtnNotify.front(), body.header, GetTinyId()));
    // A cut key would name another file: the upload reports a failure instead.
    if (key.size() > kFileKeyMaxSize) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "file_key gigantic!!! %u", static_cast<uint32_t>(key.size()));
        record.bKeyRefused = true;
        return;
    }
    std::memcpy(record.info.bufFileKey, key.data(), key.size());
    record.info.dwFileKeyLen = static_cast<uint32_t>(key.size());
}

void CFileTransferWraper::SendFileServerRequest(uint32_t cookie, const LiteTransfer::MsgCSBody& body) {
    LiteTransfer::pb346::ReqBody request;
    if (!LiteTransfer::MsgCSBodyToPB(body, request)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SendPbMsg MsgCSBodyToPB 346 return failed");
        // There is no converted request to take a command from yet, so the kind comes from the
        // body. Once the conversion has worked, the command decides.
        return ReplyFailed(cookie, LiteTransfer::kMsgTypeFileServer, body.requestKind);
    }
    request.set_uint32_seq(cookie);
    const std::string bytes = request.SerializeAsString();
    DEVMSG::tagMsgHead head;
    head.dwMsgType = DEVMSG::kMsgTypeCC;
    head.dwSubType = LiteTransfer::kMsgSubTypeNotify;
    head.dwCmdWord = request.uint32_cmd();
    // OnRecvReplyMsg parses the request again from the head it is given when it has to work out
    // which kind of reply failed, so the full body matters beyond the send itself.
    head.pBody = reinterpret_cast<const uint8_t*>(bytes.data());
    head.dwBodyLen = static_cast<uint32_t>(bytes.size());
    head.dwUserWord = cookie;
    if (!GetSimpleMsgCenterWraper()->SendSimpleCSMsg(kFileServerCommand, &head, &OnCSResult)) {
        ReplyFailed(cookie, LiteTransfer::kMsgTypeFileServer, ReplyKindOfCommand(request.uint32_cmd()));
    }
}

// ---- The message centre's calls ----

void CFileTransferWraper::OnCCReply(uint32_t result, const DEVMSG::tagMsgHead* head) {
    CheckOnMainTask("CFileTransferWraper::OnCCReply");
    LiteTransfer::IOperatorHandler* facade = Facade();
    if (!facade || !head) return;
    LiteTransfer::MsgSCBody reply;
    // Any result other than 0 counts as no answer. The reply carries no further detail for the
    // engine.
    reply.bTimeout = result != 0 ? 1 : 0;
    reply.uMsgType = LiteTransfer::kMsgTypeNotify;
    reply.uMsgSubType = LiteTransfer::kMsgSubTypeNotify;
    facade->DoPbMsgReply(head->dwUserWord, &reply);
}

void CFileTransferWraper::OnRecvReplyMsg(uint32_t result, const uint8_t* data, uint32_t len,
                                         const DEVMSG::tagMsgHead* head) {
    CheckOnMainTask("CFileTransferWraper::OnRecvReplyMsg");
    LiteTransfer::IOperatorHandler* facade = Facade();
    if (!facade || !head) return;
    const uint32_t cookie = head->dwUserWord;
    // Only a reply that parses and converts returns from inside this block. An empty or unreadable
    // one falls through to the failure path, just like a result other than 0.
    if (result == 0) {
        LiteTransfer::pb346::RspBody rsp;
        LiteTransfer::MsgSCBody reply;
        if (!data || len == 0) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "OnRecvReplyMsg msg rsp buff is empty");
        } else if (!rsp.ParseFromArray(data, static_cast<int>(len))) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "OnRecvReplyMsg parse rsp msg failed");
        } else if (LiteTransfer::PBToMsgSCBody(rsp, reply)) {
            facade->DoPbMsgReply(cookie, &reply);
            return;
        }
        // A reply that cannot be read ends the request as one that got none.
    }
    if (!head->pBody || head->dwBodyLen == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "OnRecvReplyMsg msg isTimeout and req buff is empty");
        return;
    }
    LiteTransfer::pb346::ReqBody request;
    if (!request.ParseFromArray(head->pBody, static_cast<int>(head->dwBodyLen))) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "OnRecvReplyMsg parse req msg failed");
        return;
    }
    // The failed reply must have the kind the engine waits for, and only the request still tells
    // it: command 1700, for example, gives kKindApplyUpload.
    const uint32_t kind = ReplyKindOfCommand(request.uint32_cmd());
    if (kind == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "OnRecvReplyMsg req msg cmd unknow");
        return;
    }
    ReplyFailed(cookie, LiteTransfer::kMsgTypeFileServer, kind);
}

void CFileTransferWraper::OnCCRecive(const DEVMSG::tagMsgHead* head) {
    CheckOnMainTask("CFileTransferWraper::OnCCRecive");
    if (!head) return;
    LiteTransfer::pb211::MsgBody msg;
    if (!head->pBody || !msg.ParseFromArray(head->pBody, static_cast<int>(head->dwBodyLen))) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "OnRecive parse 0x211 0x7 msg failed");
        return;
    }
    // Done before the message is checked further and before the engine sees it, so that any answer
    // the engine sends for this session already finds its peer in SendNotify.
    OnCCSession(LiteTransfer::GetNotifySessionId(msg), head->dwFromUin);
    if (!msg.has_msg_header()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "OnRecive 0x211 0x7 PB MSG has no header");
        return;
    }
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "OnCCRecive begin. cmd[%u]", msg.uint32_sub_cmd());
    // Only these three sub commands go on to the engine. A message with any other ends here,
    // although its session may already have a record from the call above.
    switch (msg.uint32_sub_cmd()) {
        case LiteTransfer::kSubCmdFtnNotify:
        case LiteTransfer::kSubCmdNfcNotify:
        case LiteTransfer::kSubCmdFileControl:
            break;
        default:
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "OnRecive 0x211 0x7 uMsgSubCmd unknow, sub_cmd[%zu]",
                     static_cast<size_t>(msg.uint32_sub_cmd()));
            return;
    }
    LiteTransfer::MsgCSBody body;
    if (!LiteTransfer::PBToMsgCSBody(msg, body)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "PBToMsgCSBody return failed");
        return;
    }
    // The back end vouches for the sender of the CC message; the header is the peer's own claim.
    body.header.u64SrcId = head->dwFromUin;
    if (LiteTransfer::IOperatorHandler* facade = Facade()) facade->PbMsgRecive(&body);
}

void CFileTransferWraper::OnCCSession(uint64_t sessionId, uint64_t sender) {
    // An existing record is left as it is, so a later message that names the same id from another
    // sender cannot change where the answers go.
    if (sessionId == 0 || m_mapRecords.count(sessionId)) return;  // 0: the message names no session
    FileTransferSessionRecord& record = Record(sessionId);
    record.u64PeerId = sender;
    record.bSeenOnly = true;
    // A peer may name sessions that never start here (a refused offer whose twin never comes, or
    // any id at all): their records must not stay for the life of the process.
    core::PostDelayedCall<&CFileTransferWraper::ForgetUnannounced>(
        GetMainTask(), kForgetUnannouncedMs, "ForgetUnannounced", this, sessionId);
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "OnRecive uSessionId[%llu], from[%llu]",
             static_cast<unsigned long long>(sessionId), static_cast<unsigned long long>(sender));
}

void CFileTransferWraper::ForgetUnannounced(uint64_t sessionId) {
    auto it = m_mapRecords.find(sessionId);
    // The flag is cleared by OnSessionNew and NotifyResult, so a session that started or ended in
    // the meantime is kept here and is removed by its own clean-up. An id that is already gone is
    // simply skipped.
    if (it != m_mapRecords.end() && it->second.bSeenOnly) m_mapRecords.erase(it);
}

CFileTransferWraper* GetFileTransferWraper() {
    // Never deleted, so the plain callbacks above still find a live object while the process shuts
    // down.
    static CFileTransferWraper* wraper = new CFileTransferWraper;  // lives until the process ends
    return wraper;
}
