// Sends one part of a session to a LAN device: knows the part's 10 MB MD5 (hashing it when
// needed), offers it on the local HTTP server, tells the device with an NFC notify, and follows the
// device's download until it ends, a wait runs out (60 s for the first request, 90 s for a
// request after a failed download, the offer's lifetime without activity, which alone bounds a
// send whose device counts as connected from the start) or the task is cancelled. The offer ends
// with the task.
// Runs on "LTMainThread"; only OnHashComplete comes from the hash worker and posts itself on.
#pragma once

#include <cstdint>

#include "litetransfer/hash/calc_driver.h"
#include "litetransfer/http/lt_http_server.h"
#include "litetransfer/tasks/pb_msg_reply_handler.h"
#include "core/async_method.h"
#include "litetransfer/tasks/task.h"
#include "platform/base/async_call.h"
#include "platform/base/timer.h"

class CNFCUploadTask : public CTask, public CVXTimer, public CAsynCall {
public:
    enum : uint32_t { kTimerWaitConnect = 79238, kTimerWaitReconnect = 79239, kTimerOfferExpiry = 79241 };
    enum : uint32_t { kWaitConnectMs = 60000, kWaitReconnectMs = 90000 };

    // `connected`: the device counts as connected from the start.
    CNFCUploadTask(CTaskMgr* owner, CSession* session, uint8_t key, CLiteOperateCallback* op,
                   bool connected = false);
    ~CNFCUploadTask() override;

    void Run() override;
    void Cancel(uint32_t status) override;
    void OnHashComplete(CVXTaskBase* taskThread, bool ok, uint32_t nextStep) override;
    void OnTimer(uint32_t id) override;

    const LiteTransfer::LanEndpoint& Endpoint() const { return m_endpoint; }

private:
    void AsyncCalcCompleted(bool ok, uint32_t nextStep);
    // The record with which a hash result is posted back to the task's thread.
    using CAsyncCalcCompleteArg = tag_ac_method<&CNFCUploadTask::AsyncCalcCompleted>;
    void Hash(bool memory, const vx::strutf8& path);
    void Send();
    void SendNFCNotify();
    void OnSendNFCNotify(const LiteTransfer::MsgCSBody& request, bool bTimeout,
                         const LiteTransfer::MsgSCBody& reply);
    void FOnRequest(uint64_t sessionId, uint64_t rangeStart, uint64_t total);
    void FOnProgress(uint64_t sessionId, uint64_t done, uint64_t total, uint32_t a, uint64_t b);
    void FOnCompleted(uint64_t sessionId, uint32_t errorCode);
    void MarkConnected(uint64_t startPos);
    // The offer's lifetime runs again from each activity on it (offer, request, progress, end of a
    // download), as the server counts it.
    void ArmOfferExpiry();
    // Ends the offer, gives back the lent handle, and hands the status to the manager once.
    void Complete(uint32_t status, bool bNotify);

    CRefPtr<CPBMsgReplyHandler<CNFCUploadTask>> m_pReplyHandler;
    LiteTransfer::LanEndpoint m_endpoint;
    bool m_bConnected;
    uint32_t m_dwLastError = 0;
    CRefPtr<CLTHttpSrvNotify<CNFCUploadTask>> m_pSrvNotify;
    CLTHttpServer* m_pServer;
    CRefPtr<CCalcDriver> m_pDriver;
    CRefPtr<HCBlock> m_pReader;
    bool m_bOffered = false;
};
