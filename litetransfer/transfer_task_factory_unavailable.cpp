// The transfer's tasks by queue key: the LAN upload and download tasks; until the file-server
// tasks join the tree, every other task the manager asks for ends as soon as it runs, with a
// failure and a log line, so a session ends instead of waiting for a transfer that never starts.
#include "litetransfer/tasks/nfc_download_task.h"
#include "litetransfer/tasks/nfc_upload_task.h"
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

class CUnavailableTaskFactory : public ITransferTaskFactory {
public:
    CRefPtr<CTask> CreateTask(CTaskMgr* mgr, CSession* session, CLiteOperateCallback* op,
                              const TaskOrder& order) override {
        if ((order.key & (kKeyNFC | kKeyFTN | kKeyOffline)) == kKeyNFC) {
            if (order.key & kKeySend)
                return CRefPtr<CTask>(new CNFCUploadTask(mgr, session, order.key, op, order.bConnected),
                                      false);
            return CRefPtr<CTask>(new CNFCDownloadTask(mgr, session, order.key, op, order.endpoint), false);
        }
        return CRefPtr<CTask>(new CUnavailableTask(mgr, session, order.key, op), false);
    }
};

}  // namespace

std::unique_ptr<ITransferTaskFactory> CreateTransferTaskFactory() {
    return std::make_unique<CUnavailableTaskFactory>();
}
