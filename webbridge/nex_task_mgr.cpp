/*
 * Routes storage task calls to one manager per pair of device id and account. Each forwarding
 * method looks the manager up through Find and hands the manager's own result back to the caller.
 * Reading or setting a status doesn't create a manager; the other task operations do. Uninit
 * empties the map and releases the managers, and a later call that creates one fills it again.
 */
#include "webbridge/nex_task_mgr.h"

#include "platform/host/fmt_string.h"
#include "plugin/main_thread_check.h"

namespace webbridge {
namespace {
constexpr const char* kTag = "CNEXTaskMgr";
}  // namespace

// A second Uninit finds an empty map, so destruction after an explicit Uninit does nothing more.
CNEXTaskMgr::~CNEXTaskMgr() { Uninit(); }

void* CNEXTaskMgr::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(INEXTaskMgr)) return static_cast<INEXTaskMgr*>(this);
    if (iid == IPluginObject::kIid || iid == IPluginObject::kIid2 || iid == IID_OF(IDispatch)) {
        return static_cast<IPluginObject*>(this);
    }
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

// Returns a borrowed pointer: the map keeps the reference, so callers must not release it or hold
// it past Uninit.
CNASTaskMgrForDin* CNEXTaskMgr::Find(uint64_t din, const CMVStringW& account, bool create) {
    plugin::CheckOnMainThread(kTag, "CNEXTaskMgr");
    CFmtString fmt;
    fmt.PropertyStr(L"Din", std::to_wstring(din).c_str());
    fmt.PropertyStr(L"Account", account.str().c_str());
    // Device 7 with account "admin" gives "7_admin". The id is all digits, so the first underscore
    // ends it, and device 71 with an empty account ("71_") can't meet device 7 with account "1"
    // ("7_1").
    const std::wstring key = fmt.DoFormat(L"$Din$_$Account$").str();
    const auto it = m_mapManagers.find(key);
    if (it != m_mapManagers.end()) return it->second;
    if (!create) return nullptr;
    auto* manager = new CNASTaskMgrForDin(din, account);
    m_mapManagers.emplace(key, manager);
    return manager;
}

// Expands to a declaration and a return, so it has to be the whole body of a method whose
// parameters are named `din` and `account`. The macro itself gives E_INVALIDARG only when `create`
// is false and the pair has no manager.
#define NEX_FORWARD(create, call)                                  \
    CNASTaskMgrForDin* manager = Find(din, account, create);       \
    return manager ? manager->call : E_INVALIDARG

HRESULT CNEXTaskMgr::QueryTaskList(uint64_t din, const CMVStringW& account, int32_t queryType, NASTaskMap* out,
                                   uint32_t* failed, uint32_t* success, uint32_t* cancelled) {
    NEX_FORWARD(true, QueryTaskList(queryType, out, failed, success, cancelled));
}
HRESULT CNEXTaskMgr::OperateTasks(uint64_t din, const CMVStringW& account, int32_t action,
                                  const std::vector<CMVStringW>& keys) {
    NEX_FORWARD(true, OperateTasks(action, keys));
}
HRESULT CNEXTaskMgr::GetTaskStatus(uint64_t din, const CMVStringW& account, const CMVStringW& key, int16_t* status) {
    NEX_FORWARD(false, GetTaskStatus(key, status));
}
HRESULT CNEXTaskMgr::SetTaskStatus(uint64_t din, const CMVStringW& account, const CMVStringW& key, int16_t status) {
    NEX_FORWARD(false, SetTaskStatus(key, status));
}
HRESULT CNEXTaskMgr::AddUploadTasks(uint64_t din, const CMVStringW& account, CMVStringW remoteFolder,
                                    const std::vector<CMVStringW>& localPaths, NASTaskMap* out) {
    NEX_FORWARD(true, AddUploadTasks(remoteFolder, localPaths, out));
}
HRESULT CNEXTaskMgr::AddDownloadTasks(uint64_t din, const CMVStringW& account, CMVStringW localFolder,
                                      const std::vector<NASRemoteFile>& files, NASTaskMap* out) {
    NEX_FORWARD(true, AddDownloadTasks(localFolder, files, out));
}
HRESULT CNEXTaskMgr::PutTask(uint64_t din, const CMVStringW& account, const CMVStringW& key, IMVData* record) {
    NEX_FORWARD(true, PutTask(key, record));
}
HRESULT CNEXTaskMgr::RemoveTask(uint64_t din, const CMVStringW& account, const CMVStringW& key) {
    NEX_FORWARD(true, RemoveTask(key));
}
HRESULT CNEXTaskMgr::RetryTask(uint64_t din, const CMVStringW& account, const CMVStringW& key) {
    NEX_FORWARD(true, RetryTask(key));
}
HRESULT CNEXTaskMgr::CancelTask(uint64_t din, const CMVStringW& account, const CMVStringW& key) {
    NEX_FORWARD(true, CancelTask(key));
}

#undef NEX_FORWARD

HRESULT CNEXTaskMgr::Uninit() {
    while (!m_mapManagers.empty()) {
        CNASTaskMgrForDin* manager = m_mapManagers.begin()->second;
        // Erased first, so that a call made during Shutdown doesn't get this manager from Find;
        // such a call may add a new one, which the loop then picks up.
        m_mapManagers.erase(m_mapManagers.begin());
        manager->Shutdown();
        manager->Release();
    }
    return S_OK;
}

HRESULT CNEXTaskMgr::GetEventSink(REFIID, DWORD, DWORD, IUnknown** sink) {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    return E_NOINTERFACE;
}

HRESULT CNEXTaskMgr::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

}  // namespace webbridge
