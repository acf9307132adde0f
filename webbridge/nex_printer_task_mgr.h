// CNEXPrinterTaskMgr: the print task manager the host creates and reaches by its interface
// (INEXPrinterTaskMgr): it keeps one CPrinterTaskMgrForDin per printer device, made on first use
// by any of its operations, and forwards each call there. Uninit (FinalRelease) shuts every
// per-device manager down, which saves its index; destroying the object without it does the same.
// Host main thread only.
#pragma once

#include <map>

#include "devicewnd/print_task.h"
#include "platform/com/module.h"
#include "platform/host/plugin_context.h"
#include "webbridge/printer_task_mgr_for_din.h"

namespace webbridge {

class CNEXPrinterTaskMgr : public INEXPrinterTaskMgr,
                           public com::DispatchImpl<IPluginObject>,
                           public IProvideClassInfo,
                           public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{1F38334C-7225-425D-9EBF-E371142F30B2}");

    CNEXPrinterTaskMgr() = default;
    ~CNEXPrinterTaskMgr() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT AddPrintTask(uint64_t din, devicewnd::PrintTask* task) override;
    HRESULT ResendPrintTask(uint64_t din, uint64_t sessionId) override;
    HRESULT InitForDin(uint64_t din) override;

    // The component interface: FinalConstruct (does nothing), FinalRelease, GetEventSink.
    HRESULT Init() override { return S_OK; }
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    size_t ManagerCount() const { return m_mapManagers.size(); }

private:
    CPrinterTaskMgrForDin& FindOrCreate(uint64_t din);

    std::map<uint64_t, CPrinterTaskMgrForDin*> m_mapManagers;  // each holds its one reference
};

}  // namespace webbridge
