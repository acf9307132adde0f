// The hub of the lite transfer: keeps every session and group, turns the application's send and
// receive requests and the peer's notifies and file controls into tasks for the task manager, and
// turns the task manager's session events into the group and session events the application
// hears. Decides when a group has started and when it is complete, waiting 90 s for files of a
// group that have not arrived. A session that is over (no task left, not running) is forgotten
// 6 h after its last event, and with the last of them its group: till then a late notify or
// control of the peer still finds it.
//
// Runs on "LTMainThread" (checked); its group timers and delayed thumbnail steps fire there.
//
// Sessions and groups are keyed by peer and id (session_key.h): what a peer sends acts only on
// that peer's own sessions and groups, and a message naming another peer's is logged and ignored.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "litetransfer/answer_handlers.h"
#include "litetransfer/lite_listener_callback.h"
#include "litetransfer/lite_operate_callback.h"
#include "litetransfer/progress_feedback.h"
#include "litetransfer/session_key.h"
#include "litetransfer/tasks/group.h"
#include "litetransfer/tasks/task_mgr.h"
#include "litetransfer/transfer_mgr_api.h"
#include "litetransfer/transfer_task_factory.h"
#include "platform/base/timer.h"

class CTransferMgr : public ITransferMgr, public ITaskMgrListener, public CVXTimer {
public:
    // How long a group whose files have not all arrived waits before it completes with status 1.
    static constexpr uint32_t kGroupIncompleteMs = 90000;
    // The thumbnail steps of a send follow each other this far apart.
    static constexpr uint32_t kThumbStepMs = 200;
    // How long a session that is over stays known: as long as a refused LAN offer waits for its
    // file-server twin, whose late notify must find the session to be dropped. Swept this often.
    static constexpr uint32_t kForgetAfterMs = 6 * 3600 * 1000;
    static constexpr uint32_t kForgetSweepMs = 600000;

    CTransferMgr(CVXTaskBase* task, CLiteOperateCallback* op, CLiteListenerCallback* listener,
                 std::unique_ptr<ITransferTaskFactory> factory);
    ~CTransferMgr() override;

    // The application's requests, through the facade.
    bool CancelAll(uint32_t status) override;
    bool SendGroup(const SessionRefs& sessions, uint8_t bRetry, uint8_t bGroupFlag) override;
    bool RecvGroup(const SessionRefs& sessions, const LiteTransfer::LanEndpointArray& endpoints,
                   const LiteTransfer::TextArray& fileIndexes, uint8_t bResendGroup) override;
    // The application names groups and sessions by id only: every registered match is cancelled.
    bool CancelGroup(uint32_t dwGroupID, uint64_t uSessionID, uint32_t status, uint8_t bDiscard) override;
    bool PbMsgRecive(const LiteTransfer::MsgCSBody& body) override;

    // The task manager's session events.
    void OnSessionNew(CSession* session, const LiteTransfer::LanEndpoint& endpoint,
                      const vx::strutf8& fileId) override;
    void OnSessionStart(CSession* session) override;
    void OnSessionProgress(CSession* session, uint64_t done, uint64_t total) override;
    void OnSessionComplete(CSession* session, uint32_t status, int32_t failCode) override;
    void OnSessionThumbUpdate(CSession* session, uint32_t status, int32_t failCode) override;

    void OnTimer(uint32_t id) override;

    CSession* FindSession(const LiteTransfer::SessionKey& key) const;
    CGroup* FindGroup(const LiteTransfer::GroupKey& key) const;
    CTaskMgr* TaskMgr() const { return m_pTaskMgr.get(); }
    size_t SessionCount() const { return m_mapSessions.size(); }
    size_t GroupCount() const { return m_mapGroups.size(); }
    uint32_t PendingThumbSteps() const { return m_dwPendingThumbs; }

private:
    struct GroupEntry {
        CRefPtr<CGroup> group;
        uint32_t dwTimerID = 0;  // of the incomplete-group timer
    };
    struct JoinResult {
        bool bDrop = false;
        bool bCancelled = false;
    };

    void CheckOnTask() const;

    // Registries. A new session is refused (null) while another peer's session holds its id: the
    // task manager names tasks by session id, so two such sessions would share queue places.
    CRefPtr<CSession> GetOrCreateSession(const LiteTransfer::SessionKey& key);
    GroupEntry* FindGroupEntry(const LiteTransfer::GroupKey& key);
    bool IdTakenByOtherPeer(const LiteTransfer::SessionKey& key) const;
    JoinResult JoinGroup(bool bThumb, CSession* session, uint32_t dwGroupID, uint32_t dwGroupSize,
                         uint32_t dwGroupIndex, uint32_t uBatchID, uint8_t bGroupFlag);

    // Group life.
    void InvokeGroupStart(const LiteTransfer::GroupKey& key);
    void InvokeGroupComplete(const LiteTransfer::GroupKey& key);
    void OnGroupStart(GroupEntry& entry);
    void OnGroupComplete(GroupEntry& entry, uint32_t status);
    void CancelSession(CSession* session, uint32_t status, bool bDiscard);
    void CancelGroupOf(const LiteTransfer::GroupKey& key, uint32_t status, bool bDiscard);
    void CancelSessionTasksOf(CSession* session, bool bSource, bool bThumb, uint32_t status);
    CProgressFeedback& EnsureProgressFeedback();
    void Notify(uint32_t dwOperate, const CGroup* group, const CSession* session, bool bOutward,
                const LiteTransfer::PeerHeader& peer);
    // Drops the sessions that are over and were quiet for kForgetAfterMs, a group only with all of
    // its sessions.
    void ForgetEndedSessions();
    bool IsOverAndQuiet(const CSession& session, uint64_t now) const;
    // The sessions of the group's peer whose group is the key's and whose last status is a cancel.
    std::vector<CRefPtr<CSession>> CancelledSessionsOf(const LiteTransfer::GroupKey& key) const;

    // Sending.
    void SendFile(CSession* session);
    void ReSendFile(const LiteTransfer::GroupKey& key);
    // The delayed thumbnail step of one session.
    struct CAsyncSendThumbArg {
        LiteTransfer::SessionKey key;
    };
    void AsyncSendThumb(const CAsyncSendThumbArg& arg);
    void OnGetThumbFilePath(CSession* session, const vx::strutf8& path);
    void PushTask(CSession* session, const TaskOrder& order);
    void PushUploadTasks(CSession* session, bool bSource);

    // Receiving and file control.
    void OnFileComingFTN(const LiteTransfer::PeerHeader& header, const LiteTransfer::FtnNotifyItem& item,
                         bool bThumb);
    void OnFileComingNFC(const LiteTransfer::PeerHeader& header, const LiteTransfer::NfcNotifyItem& item,
                         bool bThumb);
    // The body both share: the items differ only in what addresses the file.
    template <class Item>
    void OnFileComingItem(const LiteTransfer::PeerHeader& header, const Item& item, bool bThumb);
    void OnFileControl(const LiteTransfer::PeerHeader& header, const LiteTransfer::FileControlItem& item);
    void RemoteCancel(uint64_t uPeer, uint64_t uSessionID, uint32_t dwGroupID, uint32_t uBatchID);
    void RecvFile(CSession* session, bool bThumb, const LiteTransfer::LanEndpoint& endpoint,
                  const vx::strutf8& fileIndex);
    void ReRecvFile(const LiteTransfer::GroupKey& key);
    // False, `out` unchanged, when the name is refused or every numbered name is taken.
    bool ResolveLocalPath(const CSession& session, const vx::strutf8& name, const vx::stream& md5,
                          uint64_t size, bool bThumb, vx::strutf8& out) const;

    CVXTaskBase* m_pTask;
    std::map<LiteTransfer::GroupKey, GroupEntry> m_mapGroups;
    std::map<uint32_t, LiteTransfer::GroupKey> m_mapGroupTimers;
    std::map<LiteTransfer::SessionKey, CRefPtr<CSession>> m_mapSessions;
    uint32_t m_dwPendingThumbs = 0;
    uint32_t m_dwNextTimerID = 1;
    CRefPtr<CGetFileHandler<CTransferMgr>> m_pThumbHandler;
    CRefPtr<CTaskMgr> m_pTaskMgr;
    CRefPtr<CProgressFeedback> m_pFeedback;
    CRefPtr<CLiteOperateCallback> m_pOperate;
    CRefPtr<CLiteListenerCallback> m_pListener;
    std::unique_ptr<ITransferTaskFactory> m_pFactory;
};
