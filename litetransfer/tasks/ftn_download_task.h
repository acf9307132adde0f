// The file-server download of one part (source or thumbnail) of a receiving session: apply for the
// download, fetch it over HTTP into a ".FTN" temporary file (or the session's memory), check its
// length and 10 MB MD5, move it into place without replacing anything, and for sessions the server
// hashed, ask the server to delete its copy. Ends at once through the task manager.
// Runs on "LTMainThread".
#pragma once

#include <cstdint>

#include "litetransfer/http/lt_http_chanel.h"
#include "litetransfer/tasks/pb_msg_reply_handler.h"
#include "litetransfer/tasks/task.h"

class CFTNDownloadTask : public CTask, public ILTHttpNotify {
public:
    CFTNDownloadTask(CTaskMgr* owner, CSession* session, uint8_t key, const vx::strutf8& fileIndex,
                     CLiteOperateCallback* op);
    ~CFTNDownloadTask() override;

    void Run() override;
    void Cancel(uint32_t status) override;

    void OnWorkStart(uint64_t id, uint64_t startPos, uint64_t) override;
    void OnWorkProgress(uint64_t id, uint64_t done, uint64_t total, uint32_t, uint64_t) override;
    void OnWorkCompleted(uint64_t id, uint32_t error, uint32_t detail,
                         const vx::strutf8& returnCode) override;

private:
    void SendRequestFTN();
    void OnRequestFTN(const LiteTransfer::MsgCSBody& request, bool bTimeout,
                      const LiteTransfer::MsgSCBody& reply);
    void OnDeleteReply(const LiteTransfer::MsgCSBody&, bool, const LiteTransfer::MsgSCBody&) {}
    // The received part put where it belongs; the status the task ends with.
    uint32_t FinishMemory();
    void SendDeleteFile();
    void Announce();
    void Complete(uint32_t status, int32_t failCode = 0);
    int Thumb() const { return IsThumb() ? 1 : 0; }

    CRefPtr<CPBMsgReplyHandler<CFTNDownloadTask>> m_pApplyHandler;
    CRefPtr<CPBMsgReplyHandler<CFTNDownloadTask>> m_pDeleteHandler;
    vx::strutf8 m_strFileIndex;
    CRefPtr<CLTHttpChanel> m_pChanel;
    vx::strutf8 m_strTempPath;
    CRefPtr<HCBlock> m_pReader;
};
