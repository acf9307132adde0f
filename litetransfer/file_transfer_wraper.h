// The application side of the lite transfer: turns the flat API's file calls into sessions of the
// facade, keeps one record per session (removed 5 s after its result), carries the engine's
// messages over the simple message-centre wrapper (device notifies as CC 0x231/7, file-server
// requests as CS "im_msg.device_dataline") and reports progress, results and incoming files
// through the caller's callbacks or the default hooks.
//
// Runs on "Main": the entry points and every record belong there. Upload, download, send and
// query called elsewhere wait for "Main"; `Init` and `CancelSession` run on the caller's thread
// and only touch the facade. The facade's callbacks arrive on "LTMainThread" and are posted to
// "Main" without waiting (the engine's outgoing messages included), so "Main" never waits for
// "LTMainThread" and the records need no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>

#include "core/async_method.h"
#include "core/messaging/dev_msg.h"
#include "litetransfer/file_transfer_records.h"
#include "litetransfer/lite_transfer_api.h"
#include "platform/base/async_call.h"
#include "platform/base/buffer.h"

class CFileTransferWraper;

// The facade's operator callback: answers session-info requests at once and hands the engine's
// outgoing messages to the wrapper. On "LTMainThread".
class CltOperatorCallBack : public LiteTransfer::IOperatorCallback {
public:
    explicit CltOperatorCallBack(CFileTransferWraper* wraper) : m_pWraper(wraper) {}
    void SetFacade(LiteTransfer::IOperatorHandler* facade) { m_pFacade = facade; }

    void OnGetThumbFilePath(uint32_t cookie, const LiteTransfer::Session* session) override {}
    void OnGetSessionInfo(uint32_t cookie, const LiteTransfer::ProgressItemList& items) override;
    void SendPbMsg(uint32_t cookie, const LiteTransfer::MsgCSBody* body) override;
    void OnTaskReport(const TaskReportRecord* report) override {}
    void OnFileControl(uint32_t dwGroupID, uint64_t uSessionID, uint32_t op) override {}
    void OnThreadAttached() override {}
    void OnThreadDetached() override {}

private:
    CFileTransferWraper* m_pWraper;
    std::atomic<LiteTransfer::IOperatorHandler*> m_pFacade{nullptr};
};

// The facade's listener: session events, passed to the wrapper. On "LTMainThread".
class CltListenerCallBack : public LiteTransfer::IListenerCallback {
public:
    explicit CltListenerCallBack(CFileTransferWraper* wraper) : m_pWraper(wraper) {}

    void OnGroupStart(uint32_t dwGroupID) override {}
    void OnGroupComplete(uint32_t dwGroupID, uint32_t status) override {}
    void OnSessionNew(LiteTransfer::Session session, LiteTransfer::LanEndpoint endpoint,
                      vx::strutf8 path) override;
    void OnSessionStart(uint64_t uSessionID) override {}
    void OnSessionProgress(uint64_t uSessionID, uint64_t done, uint64_t total) override;
    void OnSessionComplete(uint64_t uSessionID, uint32_t status, uint32_t failCode) override;
    void OnSessionThumbUpdate(uint64_t uSessionID, uint32_t status, uint32_t failCode,
                              vx::strutf8 thumbPath) override;

private:
    CFileTransferWraper* m_pWraper;
};

class CFileTransferWraper : public CAsynCall {
public:
    using FacadeFactory = LiteTransfer::IOperatorHandler* (*)(LiteTransfer::IOperatorCallback*,
                                                              LiteTransfer::IListenerCallback*);

    // Creates the facade (once; later calls answer true and change nothing), sets its folders and
    // registers for CC messages of sub type 7.
    bool Init(const char* recvFolder, const char* thumbFolder,
              FacadeFactory factory = &LiteTransfer::CreateLiteTransfer);

    void UploadFileFTN(bi_str_utf8 path, uint64_t* sessionId, const FileTransferCallbacks* callbacks);
    void DownloadFileFTN(tag_bi_buf fileKey, uint64_t* sessionId, uint8_t bThumb,
                         const FileTransferCallbacks* callbacks);
    void SendFileTo(uint64_t target, const char* path, tag_bi_buf withFile, bi_str_utf8 bussinessName,
                    uint64_t* sessionId, const FileTransferCallbacks* callbacks);
    // Reads only the target id of the record.
    void SendFileTo(const tag_st_sender_info* target, const char* path, tag_bi_buf withFile,
                    bi_str_utf8 bussinessName, uint64_t* sessionId, const FileTransferCallbacks* callbacks);
    // An all-zero record for an unknown session. With `withFile`, the "with file" bytes are copied
    // there on "Main", so a caller on another thread never reads `info.pWithFile` after the record
    // went.
    void QuerySessionInfo(uint64_t sessionId, FileTransferSessionInfo* info, CBIBuffer* withFile = nullptr);
    // The facade's cancellation with status 32; on the caller's thread.
    void CancelSession(uint64_t sessionId);

    // The facade's events and the engine's outgoing messages; posted to "Main" from elsewhere.
    void OnSessionNew(LiteTransfer::Session session);
    void OnSessionProgress(uint64_t sessionId, uint64_t done, uint64_t total);
    void OnSessionComplete(uint64_t sessionId, uint32_t status, uint32_t failCode);
    void OnSessionThumbUpdate(uint64_t sessionId, uint32_t status, uint32_t failCode, vx::strutf8 thumbPath);
    void SendPbMsg(uint32_t cookie, LiteTransfer::MsgCSBody body);

    // The message centre's calls, on "Main".
    void OnCCRecive(const DEVMSG::tagMsgHead* head);
    void OnCCReply(uint32_t result, const DEVMSG::tagMsgHead* head);
    void OnRecvReplyMsg(uint32_t result, const uint8_t* reply, uint32_t len, const DEVMSG::tagMsgHead* head);

    // Reports the session's result (its engine status; 2 is success, reported as 0) and removes
    // its record 5 s later.
    void NotifyResult(uint64_t sessionId, uint32_t status);
    void CleanTransferSession(uint64_t sessionId);
    // A record made only because a peer's message named the session goes after this long unless
    // the session was announced by then: as long as the transfer itself keeps an ended session.
    static constexpr uint32_t kForgetUnannouncedMs = 6 * 3600 * 1000;
    // The records kept; on "Main".
    size_t RecordCount() const { return m_mapRecords.size(); }

private:
    struct FileTransferSessionRecord {
        uint64_t u64PeerId = 0;
        FileTransferSessionInfo info{};
        vx::stream withFile;
        uint32_t dwEndTime = 0;
        FileTransferCallbacks callbacks;
        bool bKeyRefused = false;  // an upload whose key could not be kept: its success is a failure
        bool bSeenOnly = false;    // made for a peer's message; no session announced nor ended yet
    };

    LiteTransfer::IOperatorHandler* Facade() const { return m_pFacade.load(); }
    FileTransferSessionRecord& Record(uint64_t sessionId);
    void SetWithFile(FileTransferSessionRecord& record, const vx::stream& withFile);
    void PostNotifyResult(uint64_t sessionId, uint32_t result);
    void OnCCSession(uint64_t sessionId, uint64_t sender);
    void ForgetUnannounced(uint64_t sessionId);
    void SendNotify(uint32_t cookie, const LiteTransfer::MsgCSBody& body);
    void SendFileServerRequest(uint32_t cookie, const LiteTransfer::MsgCSBody& body);
    void StoreFileKey(uint64_t sessionId, const LiteTransfer::MsgCSBody& body);
    // The facade's answer to a request that got no usable reply.
    void ReplyFailed(uint32_t cookie, uint32_t msgType, uint32_t replyKind);

    std::atomic<LiteTransfer::IOperatorHandler*> m_pFacade{nullptr};
    CltListenerCallBack* m_pListener = nullptr;
    CltOperatorCallBack* m_pOperator = nullptr;
    std::set<uint64_t> m_setUpload;
    std::set<uint64_t> m_setDownload;
    std::set<uint64_t> m_setSend;
    std::map<uint64_t, FileTransferSessionRecord> m_mapRecords;
};

// Created on first use (thread-safe), never destroyed.
CFileTransferWraper* GetFileTransferWraper();

using tag_ac_CFileTransferWraperUploadFileFTN = tag_ac_method<&CFileTransferWraper::UploadFileFTN>;
using tag_ac_CFileTransferWraperDownloadFileFTN = tag_ac_method<&CFileTransferWraper::DownloadFileFTN>;
using tag_ac_CFileTransferWraperQuerySessionInfo = tag_ac_method<&CFileTransferWraper::QuerySessionInfo>;
using tag_ac_CFileTransferWraperNotifyResult = tag_ac_method<&CFileTransferWraper::NotifyResult>;
using tag_ac_CFileTransferWraperCleanTransferSession =
    tag_ac_method<&CFileTransferWraper::CleanTransferSession>;
using tag_ac_CFileTransferWraperOnSessionNew = tag_ac_method<&CFileTransferWraper::OnSessionNew>;
using tag_ac_CFileTransferWraperOnSessionProgress = tag_ac_method<&CFileTransferWraper::OnSessionProgress>;
using tag_ac_CFileTransferWraperOnSessionComplete = tag_ac_method<&CFileTransferWraper::OnSessionComplete>;
using tag_ac_CFileTransferWraperOnSessionThumbUpdate =
    tag_ac_method<&CFileTransferWraper::OnSessionThumbUpdate>;
