// The offline-file send: the file already lies on the file server, so instead of uploading bytes
// the task asks the server to forward it to the receiver and then announces the forwarded copy to
// the peer with an FTN notify. Always in the queue "Send_Offline"; ends at once through the task
// manager. Runs on "LTMainThread".
#pragma once

#include <cstdint>

#include "litetransfer/tasks/pb_msg_reply_handler.h"
#include "litetransfer/tasks/task.h"

class COffileFileUploadTask : public CTask {
public:
    COffileFileUploadTask(CTaskMgr* owner, CSession* session, CLiteOperateCallback* op);
    ~COffileFileUploadTask() override;

    void Run() override;
    void Cancel(uint32_t status) override;

private:
    void SendForward();
    void OnSendForward(const LiteTransfer::MsgCSBody& request, bool bTimeout,
                       const LiteTransfer::MsgSCBody& reply);
    void SendFTNNotify();
    void OnSendFTNNotify(const LiteTransfer::MsgCSBody& request, bool bTimeout,
                         const LiteTransfer::MsgSCBody& reply);
    void Complete(uint32_t status, int32_t failCode = 0);

    CRefPtr<CPBMsgReplyHandler<COffileFileUploadTask>> m_pNotifyHandler;
    CRefPtr<CPBMsgReplyHandler<COffileFileUploadTask>> m_pForwardHandler;
    vx::strutf8 m_strFileIndex;
};
