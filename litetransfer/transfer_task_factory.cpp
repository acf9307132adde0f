// The transfer's real tasks by queue key. Until the LAN tasks join the tree, a LAN task ends as soon
// as it runs, with a failure and a log line, so its session ends instead of waiting for a transfer
// that never starts (its file-server twin, when there is one, still decides the session).
#include "litetransfer/tasks/ftn_download_task.h"
#include "litetransfer/tasks/ftn_upload_task.h"
#include "litetransfer/tasks/offline_file_upload_task.h"
#include "litetransfer/tasks/task_mgr.h"
#include "litetransfer/transfer_task_factory.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "litetransfer.Task";

class CUnavailableTask : public CTask {
public:
    using CTask::CTask;
    void Run() override {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uTaskID[%llu] key[%u]: no task of this kind yet",
                 static_cast<unsigned long long>(TaskId()), Key());
        End(TaskStatus_ConnectFail_27, false);
    }
    void Cancel(uint32_t status) override { End(status, true); }

private:
    void End(uint32_t status, bool notify) {
        if (Owner()) Owner()->OnTaskComplete(this, status, notify);
    }
};

class CTransferTaskFactory : public ITransferTaskFactory {
public:
    CRefPtr<CTask> CreateTask(CTaskMgr* mgr, CSession* session, CLiteOperateCallback* op,
                              const TaskOrder& order) override {
        const bool send = (order.key & kKeySend) != 0;
        if (order.key & kKeyOffline) return Adopt(new COffileFileUploadTask(mgr, session, op));
        if (order.key & kKeyFTN) {
            if (send) return Adopt(new CFTNUploadTask(mgr, session, order.key, op));
            return Adopt(new CFTNDownloadTask(mgr, session, order.key, order.strFileIndex, op));
        }
        return Adopt(new CUnavailableTask(mgr, session, order.key, op));
    }

private:
    static CRefPtr<CTask> Adopt(CTask* task) { return CRefPtr<CTask>(task, false); }
};

}  // namespace

std::unique_ptr<ITransferTaskFactory> CreateTransferTaskFactory() {
    return std::make_unique<CTransferTaskFactory>();
}
