/*
 * Stands in for the engine, the message service and the event listener around the storage task
 * managers, turning calls into recorded values or text lines that tests compare. The TaskTestHost
 * constructor registers the engine and message objects in a host context and then publishes that
 * context to the plug-in. Sends and uploads draw their cookies from one counter, and a test can
 * file transfer information under a cookie for later queries. Print messages take their ids from
 * server time and a counter, so runs under the manual clock repeat exactly.
 */
#include "webbridge/testing/task_test_host.h"

#include <fstream>

#include "platform/host/host_files.h"
#include "platform/host/host_identity.h"
#include "platform/host/mv_string.h"
#include "platform/host/string_table.h"
#include "plugin/host_context.h"
#include "plugin/plugin_helpers.h"

namespace webbridge::testing {

HRESULT TaskEngine::GetTinyId(uint64_t* tinyId) {
    if (!tinyId) return E_INVALIDARG;
    *tinyId = 777;
    return S_OK;
}

// Only the first element of the array is read. Both lists grow together after the checks pass, so
// a data point and its sequence share an index and a failed call records nothing.
HRESULT TaskEngine::SendDataPoint(uint64_t, DWORD, IMVArray* points, uint32_t cookie) {
    CComPtr<IMVData> point;
    CComPtr<IMVBuffer> value;
    if (!points || FAILED(points->GetItem(0, &point)) || FAILED(point->GetBuf("bufValueData", &value))) return E_FAIL;
    vecDataPoints.emplace_back(reinterpret_cast<const char*>(value->GetData()), value->GetSize());
    vecSequences.push_back(cookie);
    return S_OK;
}

HRESULT TaskEngine::SendFileTo(uint64_t target, const wchar_t* path, const wchar_t* text, IMVBuffer* data,
                               uint64_t* out) {
    // Refusing before the counter moves means a failed call uses up no cookie and leaves no
    // record.
    if (!out) return E_INVALIDARG;
    std::string extra;
    if (data) extra.assign(reinterpret_cast<const char*>(data->GetData()), data->GetSize());
    vecSent.push_back({target, Util::Convert::Utf8FromWS(path), Util::Convert::Utf8FromWS(text), extra});
    *out = ++u64NextCookie;
    return S_OK;
}

HRESULT TaskEngine::UploadLocalMiniFile(const wchar_t* path, uint32_t businessId, uint64_t* cookie) {
    // Shares the counter with SendFileTo, so cookies are unique across both kinds of transfer;
    // from the initial 100, the first one is 101.
    const uint64_t made = ++u64NextCookie;
    vecPrintCalls.push_back("upload " + Util::Convert::Utf8FromWS(path ? path : L"") + " " +
                            std::to_string(businessId) + " -> " + std::to_string(made));
    if (cookie) *cookie = made;
    return S_OK;
}

HRESULT TaskEngine::SendCloudPrintCmd(uint64_t din, const wchar_t* fileKey, const wchar_t* jobId, const wchar_t* path,
                                      const uint32_t (&words)[9]) {
    std::string line = "print " + std::to_string(din) + " " + Util::Convert::Utf8FromWS(fileKey) + " " +
                       Util::Convert::Utf8FromWS(jobId) + " " + Util::Convert::Utf8FromWS(path);
    // The nine words are appended in array order, each after a space, so their positions in the
    // line are fixed.
    for (uint32_t w : words) line += " " + std::to_string(w);
    vecPrintCalls.push_back(line);
    // The call is recorded even when hrPrint holds a failure, so a test can still see the attempt.
    return hrPrint;
}

// Only notes the cookie; information set for it stays available to QuerySessionInfo.
HRESULT TaskEngine::CancelFileTransfer(uint64_t cookie) {
    vecCancelled.push_back(cookie);
    return S_OK;
}

HRESULT TaskEngine::QuerySessionInfo(uint64_t cookie, IMVData** info) {
    if (!info) return E_INVALIDARG;
    // A cookie without prior SetTransferInfo fails. Otherwise the caller receives its own
    // reference to the stored object, which it must release, while the map keeps another.
    const auto it = m_mapInfo.find(cookie);
    if (it == m_mapInfo.end()) return E_FAIL;
    *info = it->second.get();
    (*info)->AddRef();
    return S_OK;
}

void TaskEngine::SetTransferInfo(uint64_t cookie, const std::string& filePath, uint64_t size,
                                 const std::string& withFile) {
    CComPtr<IMVData> info;
    Util::Data::CreateMVData(&info);
    info->SetStr("strFilePath", Util::Convert::Utf8ToWS(filePath).c_str());
    info->SetUInt64("u64FileSize", size);
    info->SetBuf("bufWithFile", reinterpret_cast<const uint8_t*>(withFile.data()), static_cast<uint32_t>(withFile.size()));
    // Setting the same cookie again replaces the earlier object; callers already holding that one
    // keep it alive.
    m_mapInfo[cookie] = info;
}

HRESULT TaskMessages::AddPrintMsg(uint64_t din, devicewnd::PrintTask* task, uint32_t dataType) {
    if (!task) return E_FAIL;
    // Kind 2 fills the task's print time and number, any other kind the send pair. The id holds
    // the number in the high 32 bits and the time in the low 32: 501 and 1767225600 give
    // 2153545840896.
    const uint32_t time = static_cast<uint32_t>(plugin::GetServerTime());
    const uint32_t rand = ++dwNextRand;
    (dataType == 2 ? task->dwPrintTime : task->dwSendTime) = time;
    (dataType == 2 ? task->dwPrintRand : task->dwSendRand) = rand;
    const uint64_t id = (static_cast<uint64_t>(rand) << 32) | time;
    vecPrint.push_back("add " + std::to_string(din) + " " + std::to_string(dataType) + " " +
                       std::to_string(task->u64SessionID) + " " + std::to_string(task->nTaskStatus) + " -> " +
                       std::to_string(id));
    return S_OK;
}

HRESULT TaskMessages::OnUpdatePrintMsg(uint64_t din, uint64_t msgId, uint32_t status, uint32_t progress) {
    vecPrint.push_back("update " + std::to_string(din) + " " + std::to_string(msgId) + " " + std::to_string(status) +
                       " " + std::to_string(progress));
    return S_OK;
}

HRESULT TaskMessages::AddTextMsg(uint64_t din, const wchar_t* text) {
    vecTexts.push_back(std::to_string(din) + " " + Util::Convert::Utf8FromWS(text ? text : L""));
    return S_OK;
}

HRESULT TaskHeard::OnTaskTransferProgress(uint64_t, const CMVStringW*, const CMVStringW* key, int32_t type,
                                          uint64_t progress, uint64_t max, double speed) {
    // The speed is cut to a whole number, so 1999.6 is recorded as 1999 and lines need no
    // floating-point comparison.
    Hear("progress " + Util::Convert::Utf8FromWS(key->str()) + " " + std::to_string(type) + " " +
         std::to_string(progress) + "/" + std::to_string(max) + " " + std::to_string(static_cast<int64_t>(speed)));
    return S_OK;
}

HRESULT TaskHeard::OnTaskTransferComplete(uint64_t, const CMVStringW*, const CMVStringW* key, int32_t error) {
    Hear("complete " + Util::Convert::Utf8FromWS(key->str()) + " " + std::to_string(error));
    return S_OK;
}

HRESULT TaskHeard::OnTaskStatuschange(uint64_t, const CMVStringW*, const CMVStringW* key, int16_t status) {
    Hear("status " + Util::Convert::Utf8FromWS(key->str()) + " " + std::to_string(status));
    return S_OK;
}

TaskTestHost::TaskTestHost() {
    host::SetHostDataFolder(dir.Path());
    host::SetSelfUin(kSelfUin);
    host::SetRegulatedTimeOffset(0);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // LoadStringTable reads it.
    std::ofstream(Path("strings.txt")) << "IDS_NEX_NASTASKMSGDOWNLOAD=down $FILENAME$ from $DEVICENAME$\n"
                                          "IDS_NEX_NASTASKMSGUPLOAD=up $FILENAME$ to $DEVICENAME$\n"
                                          "IDS_CGI_GET_DATAPOINT=http://127.0.0.1:1/dp?din=$DIN$&data=$DATA$\n";
    host::LoadStringTable(L"NEX", Path("strings.txt"));
    // Both services are registered before the context is published, so plug-in code never finds it
    // without them.
    context->RegisterService(plugin::service::kNEXEngine, static_cast<INEXEngine*>(engine.get()));
    context->RegisterService(plugin::service::kDeviceMsg, static_cast<INEXDeviceMsgService*>(messages.get()));
    plugin::SetHostContext(context);
}

// Runs before the members are destroyed, so the plug-in's context is cleared while the context and
// its services still exist.
TaskTestHost::~TaskTestHost() { plugin::SetHostContext(nullptr); }

void TaskTestHost::Subscribe(TaskHeard* heard) {
    context->SubscribeHostEvent(IID_OF(INEXTaskNotify), GUID_NULL, nullptr, static_cast<INEXTaskNotify*>(heard));
}

}  // namespace webbridge::testing
