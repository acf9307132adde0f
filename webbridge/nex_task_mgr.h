// CNEXTaskMgr: the storage task manager the host creates and hands to the storage pages through its
// service lookup (INEXTaskMgr). It keeps one CNASTaskMgrForDin per device id and storage account,
// under "$Din$_$Account$", made on first use by the operations that create one, and forwards each
// call there. Uninit (FinalRelease) shuts every per-device manager down, which saves its index;
// destroying the object without it does the same, so no manager is left running or unsaved.
// Host main thread only.
#pragma once

#include <map>
#include <string>

#include "platform/com/module.h"
#include "platform/host/plugin_context.h"
#include "webbridge/nas_task_mgr_for_din.h"
#include "webbridge/nex_task_interfaces.h"

namespace webbridge {

class CNEXTaskMgr : public INEXTaskMgr,
                    public com::DispatchImpl<IPluginObject>,
                    public IProvideClassInfo,
                    public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{DD37942E-8796-4CF7-8CA8-6448E15AB767}");

    CNEXTaskMgr() = default;
    ~CNEXTaskMgr() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT QueryTaskList(uint64_t din, const CMVStringW& account, int32_t queryType, NASTaskMap* out, uint32_t* failed,
                          uint32_t* success, uint32_t* cancelled) override;
    HRESULT OperateTasks(uint64_t din, const CMVStringW& account, int32_t action,
                         const std::vector<CMVStringW>& keys) override;
    HRESULT GetTaskStatus(uint64_t din, const CMVStringW& account, const CMVStringW& key, int16_t* status) override;
    HRESULT SetTaskStatus(uint64_t din, const CMVStringW& account, const CMVStringW& key, int16_t status) override;
    HRESULT AddUploadTasks(uint64_t din, const CMVStringW& account, CMVStringW remoteFolder,
                           const std::vector<CMVStringW>& localPaths, NASTaskMap* out) override;
    HRESULT AddDownloadTasks(uint64_t din, const CMVStringW& account, CMVStringW localFolder,
                             const std::vector<NASRemoteFile>& files, NASTaskMap* out) override;
    HRESULT PutTask(uint64_t din, const CMVStringW& account, const CMVStringW& key, IMVData* record) override;
    HRESULT RemoveTask(uint64_t din, const CMVStringW& account, const CMVStringW& key) override;
    HRESULT RetryTask(uint64_t din, const CMVStringW& account, const CMVStringW& key) override;
    HRESULT CancelTask(uint64_t din, const CMVStringW& account, const CMVStringW& key) override;

    // The component interface: FinalConstruct (does nothing), FinalRelease, GetEventSink.
    HRESULT Init() override { return S_OK; }
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    size_t ManagerCount() const { return m_mapManagers.size(); }

private:
    // The manager of the pair; made when `create` and missing; null otherwise.
    CNASTaskMgrForDin* Find(uint64_t din, const CMVStringW& account, bool create);

    std::map<std::wstring, CNASTaskMgrForDin*> m_mapManagers;  // each holds its one reference
};

}  // namespace webbridge
