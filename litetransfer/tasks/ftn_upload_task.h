// The file-server upload of one part (source or thumbnail) of a sending session: hash it, apply for
// the upload, send the bytes over HTTP (as ftn_handler blocks, or the old way with a second
// ftn_handler upload racing it after a hit), report the upload for another account, announce the
// file to the peer with an FTN notify, and end 1 s (success) or 20 s (failure) later, so that the
// LAN twin of the same part can still win. Runs on "LTMainThread"; only OnHashComplete comes from
// the hash worker, and posts the result back.
#pragma once

#include <cstdint>

#include "litetransfer/hash/calc_driver.h"
#include "litetransfer/http/lt_http_chanel.h"
#include "litetransfer/tasks/pb_msg_reply_handler.h"
#include "litetransfer/tasks/task.h"
#include "platform/base/timer.h"

class CFTNUploadTask : public CTask, public ILTHttpNotify, public CVXTimer {
public:
    enum : uint32_t { kTimerDelayComplete = 89832 };
    // Request ids of the hit channel carry this bit on top of the task id.
    static constexpr uint64_t kHitBit = 1ULL << 63;

    CFTNUploadTask(CTaskMgr* owner, CSession* session, uint8_t key, CLiteOperateCallback* op);
    ~CFTNUploadTask() override;

    void Run() override;
    void Cancel(uint32_t status) override;
    // On the hash worker: posts the result to `taskThread`.
    void OnHashComplete(CVXTaskBase* taskThread, bool ok, uint32_t nextStep) override;

    void OnWorkStart(uint64_t id, uint64_t startPos, uint64_t) override;
    void OnWorkProgress(uint64_t id, uint64_t done, uint64_t total, uint32_t, uint64_t) override;
    void OnWorkCompleted(uint64_t id, uint32_t error, uint32_t detail,
                         const vx::strutf8& returnCode) override;
    void OnTimer(uint32_t id) override;

private:
    enum : uint32_t { kStepThumb = 0, kStepSource = 1, kStepHitSHA = 2 };

    void AsyncCalcCompleted(bool ok, uint32_t nextStep);
    bool StartHash(uint32_t mask, uint32_t nextStep);
    void CheckAndRequest();
    void SendRequestFTN();
    void OnRequestFTN(const LiteTransfer::MsgCSBody& request, bool bTimeout,
                      const LiteTransfer::MsgSCBody& reply);
    void HandleRspUploadV3(const LiteTransfer::ApplyUploadRsp& rsp);
    void HandleRspUploadV2(const LiteTransfer::ApplyUploadRspV2& rsp);
    void SendUploadHitV2(const vx::stream& sha);
    void HandleRspUploadHitV2(const LiteTransfer::ApplyUploadRspV2& rsp);
    void DoFtnHandlerUpload(const vx::strutf8& ip, uint32_t port, const vx::stream& ukey,
                            const vx::stream& fileKey, bool bHit);
    void SendUploadSuccOrNotify();
    void SendUploadSucc();
    void OnUploadSuccReply(const LiteTransfer::MsgCSBody& request, bool bTimeout,
                           const LiteTransfer::MsgSCBody& reply);
    void SendFTNNotify();
    void OnSendFTNNotify(const LiteTransfer::MsgCSBody& request, bool bTimeout,
                         const LiteTransfer::MsgSCBody& reply);
    void DelayCompleteTask(uint32_t status, int32_t failCode);
    void Complete(uint32_t status, bool bNotify = true, int32_t failCode = 0);
    void NoteServer(const vx::strutf8& ip, uint32_t port);
    void StopHash();

    // The reader of the part's bytes: the session's memory for a memory source, the lent handle
    // for another source (`bLentHandle`), the path otherwise.
    void PrepareReader(HCBlock& reader, bool bLentHandle) const;
    // The session's digests of this task's part.
    vx::stream& PartMD5();
    vx::stream& PartSHA();
    vx::stream& PartSHA3();
    uint64_t& PartSize();
    int Thumb() const { return IsThumb() ? 1 : 0; }

    CRefPtr<CPBMsgReplyHandler<CFTNUploadTask>> m_pApplyHandler;
    CRefPtr<CPBMsgReplyHandler<CFTNUploadTask>> m_pNotifyHandler;
    CRefPtr<CPBMsgReplyHandler<CFTNUploadTask>> m_pUploadSuccHandler;
    vx::strutf8 m_strFileId;
    vx::strutf8 m_strNotifyFileId;
    vx::strutf8 m_strHitFileId;
    CRefPtr<CLTHttpChanel> m_pPlainChanel;
    CRefPtr<CLTHttpChanel> m_pHandlerChanel;
    CRefPtr<CLTHttpChanel> m_pHitChanel;
    uint32_t m_dwUploadWay = 0;
    uint32_t m_dwPendingStatus = 0;
    int32_t m_nPendingFailCode = 0;
    CRefPtr<CCalcDriver> m_pHashDriver;
};
