// The answer to a peer's progress query (sub command 12): how far this side's sessions have come,
// sent back as one or more bodies of sub command 13. The state comes from the sessions the transfer
// manager reports here, or from the application when the query asks for it. Runs on
// "LTMainThread".
//
// A query is answered only with the querying peer's own sessions: another peer's file names and
// sizes are not its business.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "litetransfer/answer_handlers.h"
#include "litetransfer/lite_operate_callback.h"
#include "litetransfer/msg_body.h"
#include "litetransfer/session_key.h"
#include "litetransfer/tasks/session.h"

class CProgressFeedback : public CRefCountSafeInit0 {
public:
    // Info flags of a query.
    enum : uint32_t {
        kFlagSize = 1,
        kFlagName = 2,
        kFlagTime = 4,
        kFlagAskApp = 16,
        kFlagFromEngine = 32,
        kFlagEverything = 0xFFFF,  // everything, and forget what was reported before
    };
    // Status of a progress item.
    enum : uint32_t { kNotStarted = 1, kRunning = 2, kFinished = 3, kEnded = 4 };

    explicit CProgressFeedback(CLiteOperateCallback* op);
    ~CProgressFeedback() override;

    void OnProgressQuery(const LiteTransfer::PeerHeader& header, const LiteTransfer::ProgressQuery& query);
    // `done` 0 tells nothing of the progress.
    void OnSessionEvent(CSession* session, uint64_t done);
    void OnGetSessionInfo(uint64_t cookie, const LiteTransfer::ProgressItemList& items);

private:
    // One query, until it is answered.
    struct CProgressTask {
        LiteTransfer::PeerHeader header;
        uint64_t uCookie = 0;
        uint32_t dwCmd = 0;
        uint32_t dwInfoFlags = 0;
        std::map<uint64_t, LiteTransfer::ProgressItem> finished, ended, running;
    };

    uint64_t Peer(const CProgressTask& q) const { return q.header.u64SrcId; }
    void FillFromEngine(CProgressTask& q);
    // Fills in the known progress and the status of a fresh item; a running one joins `running`.
    LiteTransfer::ProgressItem Classify(CProgressTask& q, LiteTransfer::ProgressItem item);
    void Response(CProgressTask& q);
    void FillPackage(uint32_t count, uint32_t index, std::vector<LiteTransfer::ProgressItem> items,
                     const CProgressTask& q);

    std::map<uint64_t, CProgressTask> m_mapPending;  // by cookie, waiting for the application
    CRefPtr<CGetSessionInfoHandler<CProgressFeedback>> m_pHandler;
    CRefPtr<CLiteOperateCallback> m_pOperate;
    std::map<LiteTransfer::SessionKey, CRefPtr<CSession>> m_mapSessions;
    std::set<LiteTransfer::SessionKey> m_setReported;
    std::map<LiteTransfer::SessionKey, uint64_t> m_mapProgress;
};
