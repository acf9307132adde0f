/*
 * Holds the process-wide state of the core: the task "Main", the host's notification object and
 * the root folder. InitializeCore sets the folder and the notification object, starts "Main" and
 * the objects that depend on it, and registers the data-point callbacks last. Those callbacks
 * forward to the notification object current at that moment.
 */
#include "core/hub.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/app_notify.h"
#include "core/device_sdk_api.h"
#include "core/messaging/buffer_msg.h"
#include "core/messaging/msg_center.h"
#include "core/session/app_info.h"
#include "core/session/login.h"
#include "platform/base/clock.h"
#include "platform/base/net.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"

namespace {

std::atomic<CVXTaskIO*> g_pMainTask{nullptr};
std::atomic<IIMNotify*> g_pAppNotify{nullptr};
std::mutex g_rootMutex;
std::string g_strRootFolder;

// Looks the object up on each call, so a replacement takes effect without registering again; with
// none set, the data is dropped.
void ForwardRecv(const tag_st_dp_source* source, const char* apiName, uint32_t apiNameLen,
                 const tag_st_data_point* points, uint32_t count) {
    if (IIMNotify* notify = GetAppNotify()) notify->OnRecv(source, apiName, apiNameLen, points, count);
}

void ForwardAck(uint64_t sender, uint32_t senderType, uint32_t cookie, const tag_st_data_point* points,
                uint32_t count) {
    if (IIMNotify* notify = GetAppNotify()) notify->OnACKDPMsg(sender, senderType, cookie, points, count);
}

}  // namespace

void StartMainTask() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto* task = new CVXTaskIO("Main", 10, 1);  // lives until the process ends
        task->Start();
        // Published after Start, so GetMainTask does not hand out a task on which Start has not
        // yet been called.
        g_pMainTask = task;
    });
}

CVXTaskBase* GetMainTask() { return g_pMainTask.load(); }

uint64_t GetMainTaskThreadId() {
    CVXTaskBase* task = GetMainTask();
    return task ? task->GetThreadId() : 0;
}

bool IsOnMainTask() {
    const uint64_t mainId = GetMainTaskThreadId();
    // An id of 0 means that there is no "Main", so it must not count as a match.
    return mainId != 0 && mainId == vxthread_selfid();
}

void CheckOnMainTask(const char* where) {
#ifndef NDEBUG
    // Passes before "Main" exists, which lets start-up code call checked methods.
    if (GetMainTask() == nullptr || IsOnMainTask()) return;
    vxsyslog(VXLOG_ERROR, "smartdevice.hub", __LINE__, "%s called off \"Main\"", where);
    std::abort();
#else
    (void)where;
#endif
}

// If the post fails, the error is logged and this returns without `fn` having run.
void core::RunOnMain(const std::function<void()>& fn) {
    CVXTaskBase* task = GetMainTask();
    if (task == nullptr || IsOnMainTask()) {
        fn();
        return;
    }
    // The posted call uses `done` and `fn` by reference, so this frame must stay until the signal
    // comes.
    CVXEvent done;
    if (!task->Post([&] {
            fn();
            done.Signal();
        })) {
        vxsyslog(VXLOG_ERROR, "smartdevice.hub", __LINE__, "cannot run a call on \"Main\"");
        return;
    }
    done.Wait();
}

// The order matters: "Main" must be started before the message centre is created on it, or
// RunOnMain would run that in place on the caller's thread.
void SdkStartup() {
    sysregulartime_hook(&CLogin::GetServerTime);
    vxnet_init();
    StartMainTask();
    // It registers with the CS processor, which only "Main" may touch.
    core::RunOnMain([] { GetMsgCenter(); });
    GetBufferMsg();
}

void SetAppNotify(IIMNotify* notify) { g_pAppNotify = notify; }

IIMNotify* GetAppNotify() { return g_pAppNotify.load(); }

uint64_t GetTinyId() { return GetIndepAppInfo()->GetTinyId(); }

void SetRootFolder(const std::string& folder) {
    // The slashes are changed in a local copy, so the lock covers only the move.
    std::string root = folder;
    std::replace(root.begin(), root.end(), '\\', '/');
    std::lock_guard lock(g_rootMutex);
    g_strRootFolder = std::move(root);
}

std::string GetRootFolder() {
    std::lock_guard lock(g_rootMutex);
    return g_strRootFolder;
}

bool InitializeCore(const std::string& dataFolder) {
    // The folder and the notification object are set before start-up, so whatever runs on "Main"
    // finds them in place.
    SetRootFolder(dataFolder);
    SetAppNotify(new CAppNotify);  // a second Initialize replaces it; the first is never freed
    SdkStartup();
    // After "Main" started: registering the data points creates the message centre and the CS
    // processor, whose timers belong to "Main" and would otherwise bind to the caller's task.
    DeviceSdkApi::InitDataPoint({&ForwardRecv, &ForwardAck});
    vxsyslog(VXLOG_INFO, "smartdevice.engine", __LINE__, "Initialize Success");
    return true;
}
