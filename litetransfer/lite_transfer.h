// The thread facade of the lite transfer: owns "LTMainThread", the transfer manager and the two
// relays to the application. Callable from any thread: a call off "LTMainThread" is copied into a
// posted call and returns at once; posted calls run in order and do nothing once the facade is gone.
#pragma once

#include <memory>

#include "litetransfer/lite_listener_callback.h"
#include "litetransfer/lite_operate_callback.h"
#include "litetransfer/transfer_mgr_api.h"
#include "platform/base/async_call.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"

class CLiteTransfer : public LiteTransfer::IOperatorHandler, public CAsynCall {
public:
    CLiteTransfer(LiteTransfer::IOperatorCallback* op, LiteTransfer::IListenerCallback* listener);
    // Detaches from the application on "LTMainThread" first; after that no callback reaches it.
    ~CLiteTransfer() override;

    void CancelAll(uint32_t status) override;
    void SendGroup(const LiteTransfer::SessionArray& sessions, uint8_t bRetry, uint8_t bGroupFlag) override;
    void RecvGroup(const LiteTransfer::SessionArray& sessions,
                   const LiteTransfer::LanEndpointArray& endpoints,
                   const LiteTransfer::TextArray& fileIndexes, uint8_t bResendGroup) override;
    void CancelGroup(uint32_t dwGroupID, uint64_t uSessionID, uint32_t status, uint8_t bDiscard) override;
    void PbMsgRecive(const LiteTransfer::MsgCSBody* body) override;
    void DoGetThumbFilePathReply(uint32_t cookie, const vx::strutf8& path) override;
    void DoGetSessionInfoReply(uint32_t cookie, const LiteTransfer::ProgressItemList& items) override;
    void DoPbMsgReply(uint32_t cookie, const LiteTransfer::MsgSCBody* reply) override;
    void SetDefaultPath(const vx::strutf8& path) override;
    void SetServicePath(const vx::strutf8& service, const vx::strutf8& folder) override;
    void SetThumbPath(const vx::strutf8& path) override;
    void SetTempPath(const vx::strutf8& path) override;
    void SetThumbTempPath(const vx::strutf8& path) override;
    void SetBufferStorage(LiteTransfer::IBufferStorage* storage) override;

    CVXTaskBase* GetTask() const { return m_pTask.get(); }

private:
    bool OnTask() const { return CVXTaskBase::GetCurrentTask() == m_pTask.get(); }
    template <auto Method, class... V>
    void Post(const char* name, V&&... values);

    // Bodies travel by value, so the caller's may go as soon as the call returns.
    void PbMsgReciveCopy(LiteTransfer::MsgCSBody body);
    void DoPbMsgReplyCopy(uint32_t cookie, LiteTransfer::MsgSCBody reply);
    void AttachThread();
    void DetachThread();

    std::unique_ptr<CVXTaskBase> m_pTask;
    CRefPtr<CLiteOperateCallback> m_pOperate;
    CRefPtr<CLiteListenerCallback> m_pListener;
    CRefPtr<ITransferMgr> m_pMgr;
    CVXEvent m_detachedEvent;  // signalled once the application is detached
};
