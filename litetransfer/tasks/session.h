// The engine's session (one file being sent or received) and its shown progress and source-file
// locks. Runs on "LTMainThread"; the lock handles are lent to block readers on other threads
// while the session holds them open.
#pragma once

#include <cstdint>
#include <cstdio>

#include "litetransfer/lite_transfer_types.h"
#include "platform/base/refcount.h"

class CSession : public CRefCountSafeInit0, public LiteTransfer::Session {
public:
    CSession() = default;
    explicit CSession(const LiteTransfer::Session& record) : LiteTransfer::Session(record) {}
    ~CSession() override;
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    const LiteTransfer::Session& Record() const { return *this; }

    // A sending session keeps its source file open (so it cannot be moved or deleted) from true
    // until false.
    void SetNotifyStart(bool start);
    bool IsNotifyStarted() const { return m_bNotifyStart != 0; }

    // The progress to show: never below what was shown before, however the reports go.
    uint64_t SmoothProgress(uint64_t done, uint64_t total);
    void ResetProgress();

    FILE* FileHandleFTN() const { return hFileHandleFTN; }
    FILE* FileHandleNFC() const { return hFileHandleNFC; }

    uint8_t m_bNewAnnounced = 0;
    uint8_t m_bEndTold = 0;       // the application heard how the session ended, and it has not started again
    uint64_t m_uLastEventMs = 0;  // monotonic time of its creation, start or end
    uint32_t uBatchID = 0;
    uint8_t bGroupFlag = 1;
    uint8_t m_bRetry = 0;
    LiteTransfer::LanEndpoint m_lanEndpoint;  // of a received session
    vx::strutf8 m_strFileIndex;               // of a received session, at the file server

private:
    void CloseHandles();

    uint64_t m_uShownProgress = 0;
    uint64_t m_uMaxTotal = 1;
    uint8_t m_bNotifyStart = 0;
    FILE* hFileHandleFTN = nullptr;
    FILE* hFileHandleNFC = nullptr;
};
