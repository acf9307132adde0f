/*
 * Routes print task calls to one manager per device id and owns those managers until Uninit.
 * AddPrintTask, ResendPrintTask and InitForDin go through FindOrCreate, so none of them needs
 * another to run first. The map they share has no lock; FindOrCreate checks for the main thread
 * instead.
 */
#include "webbridge/nex_printer_task_mgr.h"

#include "plugin/main_thread_check.h"

namespace webbridge {
namespace {
constexpr const char* kTag = "CNEXPrinterTaskMgr";
}  // namespace

CNEXPrinterTaskMgr::~CNEXPrinterTaskMgr() { Uninit(); }

// No reference is added here. IUnknown has to yield the same base pointer each time, since COM
// compares those pointers to tell objects apart.
void* CNEXPrinterTaskMgr::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(INEXPrinterTaskMgr)) return static_cast<INEXPrinterTaskMgr*>(this);
    if (iid == IPluginObject::kIid || iid == IPluginObject::kIid2 || iid == IID_OF(IDispatch)) {
        return static_cast<IPluginObject*>(this);
    }
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

CPrinterTaskMgrForDin& CNEXPrinterTaskMgr::FindOrCreate(uint64_t din) {
    plugin::CheckOnMainThread(kTag, "CNEXPrinterTaskMgr");
    auto it = m_mapManagers.find(din);
    if (it == m_mapManagers.end()) it = m_mapManagers.emplace(din, new CPrinterTaskMgrForDin(din)).first;
    return *it->second;
}

HRESULT CNEXPrinterTaskMgr::AddPrintTask(uint64_t din, devicewnd::PrintTask* task) {
    FindOrCreate(din).AddTask(task);
    return S_OK;
}

// A resend may come before any InitForDin of this run: the manager loads the stored task first.
HRESULT CNEXPrinterTaskMgr::ResendPrintTask(uint64_t din, uint64_t sessionId) {
    FindOrCreate(din).ResendTask(sessionId);
    return S_OK;
}

HRESULT CNEXPrinterTaskMgr::InitForDin(uint64_t din) {
    FindOrCreate(din);
    return S_OK;
}

HRESULT CNEXPrinterTaskMgr::Uninit() {
    // The entry leaves the map before Shutdown, so a call coming back in can't find a manager
    // being torn down. Taking begin() afresh each round also covers managers added meanwhile.
    while (!m_mapManagers.empty()) {
        CPrinterTaskMgrForDin* manager = m_mapManagers.begin()->second;
        m_mapManagers.erase(m_mapManagers.begin());
        manager->Shutdown();
        manager->Release();
    }
    return S_OK;
}

HRESULT CNEXPrinterTaskMgr::GetEventSink(REFIID, DWORD, DWORD, IUnknown** sink) {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    return E_NOINTERFACE;
}

HRESULT CNEXPrinterTaskMgr::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

}  // namespace webbridge
