// The host of the storage task tests, without loops (posted saves run at once): a data folder, the
// signed-in account, the manual clock and server time, the plug-in's strings, an engine that
// records what the managers send (data points as their JSON text, files, cancels) and answers the
// transfer information a test sets, a device message service that records the texts it gets, and a
// subscriber of the task events that records them as lines. Test thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devicewnd/device_msg_service.h"
#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/host_object.h"
#include "platform/host/host_context.h"
#include "platform/host/host_subscriber.h"
#include "plugin/testing/engine_slots.h"
#include "webbridge/nex_task_interfaces.h"

namespace webbridge::testing {

class TaskEngine final : public plugin::testing::FakeEngineObject<plugin::testing::EngineSlots, INEXEngineDataPoint,
                                                                  plugin::testing::EngineFileTransferSlots> {
public:
    struct Sent {
        uint64_t din;
        std::string path, business, extra;
    };

    HRESULT GetTinyId(uint64_t* tinyId) override;
    HRESULT SendDataPoint(uint64_t din, DWORD, IMVArray* points, uint32_t cookie) override;
    HRESULT SendFileTo(uint64_t target, const wchar_t* path, const wchar_t* text, IMVBuffer* data,
                       uint64_t* out) override;
    HRESULT CancelFileTransfer(uint64_t cookie) override;
    HRESULT QuerySessionInfo(uint64_t cookie, IMVData** info) override;
    // Recorded as "upload <path> <business id> -> <cookie>" and "print <din> <key> <job> <path> <words...>".
    HRESULT UploadLocalMiniFile(const wchar_t* path, uint32_t businessId, uint64_t* cookie) override;
    HRESULT SendCloudPrintCmd(uint64_t din, const wchar_t* fileKey, const wchar_t* jobId, const wchar_t* path,
                              const uint32_t (&words)[9]) override;

    // Sets what QuerySessionInfo gives for `cookie`.
    void SetTransferInfo(uint64_t cookie, const std::string& filePath, uint64_t size, const std::string& withFile);

    std::vector<std::string> vecDataPoints;  // the JSON texts, in order
    std::vector<uint32_t> vecSequences;
    std::vector<Sent> vecSent;
    std::vector<uint64_t> vecCancelled;
    std::vector<std::string> vecPrintCalls;
    HRESULT hrPrint = S_OK;  // what SendCloudPrintCmd answers
    uint64_t u64NextCookie = 100;

private:
    std::map<uint64_t, CComPtr<IMVData>> m_mapInfo;
};

class TaskMessages final : public com::HostObject<INEXDeviceMsgService> {
public:
    HRESULT AddTextMsg(uint64_t din, const wchar_t* text) override;
    // clang-format off
    HRESULT DownloadMsgMedia(IMVData*, int32_t, const devicewnd::ByteString&, const devicewnd::ByteString&, uint32_t, uint64_t*, uint32_t) override { return E_NOTIMPL; }
    HRESULT GetMsgHistory(uint64_t, uint64_t, uint32_t, uint32_t, IHistoryAnswerSink*) override { return E_NOTIMPL; }
    HRESULT DeleteMsg(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT CancelDownload(uint64_t) override { return E_NOTIMPL; }
    // clang-format on
    // Each print message gets the time and a number of its own; recorded as "add <din> <kind>
    // <session id> <status> -> <message id>" and "update <din> <message id> <status> <progress>".
    HRESULT AddPrintMsg(uint64_t din, devicewnd::PrintTask* task, uint32_t dataType) override;
    HRESULT OnUpdatePrintMsg(uint64_t din, uint64_t msgId, uint32_t status, uint32_t progress) override;
    std::vector<std::string> vecTexts;  // "<din> <text>"
    std::vector<std::string> vecPrint;
    uint32_t dwNextRand = 500;
};

// Lines "progress <key> <type> <progress>/<max> <speed>", "complete <key> <error>", "status <key> <status>".
class TaskHeard final : public host::Subscriber<INEXTaskNotify> {
public:
    explicit TaskHeard(std::vector<const wchar_t*> methods = {L"OnTaskTransferProgress", L"OnTaskTransferComplete",
                                                              L"OnTaskStatuschange"})
        : Subscriber(std::move(methods)) {}
    HRESULT OnTaskTransferProgress(uint64_t din, const CMVStringW* account, const CMVStringW* key, int32_t type,
                                   uint64_t progress, uint64_t max, double speed) override;
    HRESULT OnTaskTransferComplete(uint64_t din, const CMVStringW* account, const CMVStringW* key,
                                   int32_t error) override;
    HRESULT OnTaskStatuschange(uint64_t din, const CMVStringW* account, const CMVStringW* key,
                               int16_t status) override;
};

class TaskTestHost {
public:
    static constexpr uint64_t kSelfUin = 10001;
    static constexpr int64_t kServerTime = 1767225600;  // the manual clock's wall time
    TaskTestHost();
    ~TaskTestHost();
    void Subscribe(TaskHeard* heard);
    // The real path of a file or folder under the test's folder.
    std::string Path(const std::string& name) const { return dir.Path() + "/" + name; }

    vx::ScopedManualClock clock;
    vx::testing::ScopedTempDir dir{"nex_tasks"};
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    CComPtr<TaskEngine> engine{new TaskEngine};
    CComPtr<TaskMessages> messages{new TaskMessages};
};

}  // namespace webbridge::testing
