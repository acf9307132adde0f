// Receives one part of a session that a LAN device offers: builds the download URL and token from
// the device's notify, downloads into a ".NFC" temporary file (or the session's memory buffer)
// through an HTTP channel, checks its length and 10 MB MD5 and moves it into place. Only a unicast
// address on a local subnet is fetched from, and never more than the announced size; an offer from
// elsewhere leaves the file to the file-server twin, whose notify comes once the sender's upload
// is done, however long that takes.
// Runs on "LTMainThread", where its channel reports.
#pragma once

#include <cstdint>

#include "litetransfer/http/lt_http_chanel.h"
#include "litetransfer/tasks/task.h"
#include "platform/base/timer.h"

class CNFCDownloadTask : public CTask, public ILTHttpNotify, public CVXTimer {
public:
    enum : uint32_t { kTimerWaitTwin = 79240 };
    // A refused offer waits for its twin (or the sender's cancel) as long as the sender's upload can
    // take: a 2 GiB file, the largest the file server takes, at 1 Mbit/s is about 4.8 h. Ending
    // sooner would end the session while its twin can still arrive.
    enum : uint32_t { kWaitTwinMs = 6 * 3600 * 1000 };

    CNFCDownloadTask(CTaskMgr* owner, CSession* session, uint8_t key, CLiteOperateCallback* op,
                     const LiteTransfer::LanEndpoint& endpoint);
    ~CNFCDownloadTask() override;

    void Run() override;
    void Cancel(uint32_t status) override;
    void OnTimer(uint32_t id) override;

    void OnWorkStart(uint64_t sessionId, uint64_t a, uint64_t b) override;
    void OnWorkProgress(uint64_t sessionId, uint64_t done, uint64_t total, uint32_t speed,
                        uint64_t c) override;
    void OnWorkCompleted(uint64_t sessionId, uint32_t errorCode, uint32_t statusCode,
                         const vx::strutf8& userReturnCode) override;

private:
    void NotifyDevice(uint32_t op);
    void Complete(uint32_t status, bool bNotify);

    bool m_bConnected = false;
    LiteTransfer::LanEndpoint m_endpoint;
    CRefPtr<CLTHttpChanel> m_pChannel;
    CRefPtr<HCBlock> m_pReader;
    vx::strutf8 m_strTempPath;
};
