// The transfer's tasks by queue key. A key of no known kind gives a task that ends as soon as it
// runs, with a failure and a log line, so its session ends instead of waiting for nothing.
#include "litetransfer/transfer_task_factory.h"

#include "litetransfer/tasks/ftn_download_task.h"
#include "litetransfer/tasks/ftn_upload_task.h"
#include "litetransfer/tasks/nfc_download_task.h"
#include "litetransfer/tasks/nfc_upload_task.h"
#include "litetransfer/tasks/offline_file_upload_task.h"
#include "litetransfer/tasks/task_mgr.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "litetransfer.Task";

class CUnavailableTask : public CTask {
public:
    using CTask::CTask;
    void Run() override {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uTaskID[%llu] key[%u]: no task of this kind",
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
        if (order.key & kKeyNFC) {
            if (send) return Adopt(new CNFCUploadTask(mgr, session, order.key, op, order.bConnected));
            return Adopt(new CNFCDownloadTask(mgr, session, order.key, op, order.endpoint));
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
