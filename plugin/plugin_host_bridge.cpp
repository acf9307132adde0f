/*
 * Ties the plug-in's global context to the host's start and stop calls and announces start-up from
 * a posted task. The task carries the context as its own argument, so it can read the descriptor
 * after the global is cleared, but it finds subscribers through the global.
 */
#include "plugin/plugin_host_bridge.h"

#include <vector>

#include "platform/host/mv_data.h"
#include "plugin/event_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/member_task.h"

namespace plugin {

PluginHostBridge::~PluginHostBridge() {
    SetHostContext(nullptr);
    m_weak.Invalidate();
}

void* PluginHostBridge::Cast(REFIID iid) {
    // IProvideClassInfo derives from IUnknown too; COM identity needs one fixed pointer for
    // IUnknown, so it goes through this base.
    if (iid == IID_OF(IUnknown) || iid == IID_OF(INEXPluginHostBridge) || iid == IID_OF(IDispatch)) {
        return static_cast<INEXPluginHostBridge*>(this);
    }
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT PluginHostBridge::Initialize(IPluginContext* context, DWORD) {
    CheckOnMainThread("PluginHostBridge", "Initialize");
    SetHostContext(context);
    PostToMainLoop(m_weak, &PluginHostBridge::OnPluginStartup, 0, context);
    return S_OK;
}

HRESULT PluginHostBridge::Uninitialize() {
    CheckOnMainThread("PluginHostBridge", "Uninitialize");
    SetHostContext(nullptr);
    return S_OK;
}

HRESULT PluginHostBridge::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

void PluginHostBridge::OnPluginStartup(IPluginContext* context) {
    if (!context) return;
    CComPtr<IPluginDescriptor> descriptor;
    if (FAILED(context->GetPluginDescriptor(&descriptor)) || !descriptor) return;
    CComPtr<IMVData> info;
    if (FAILED(Util::Data::CreateMVData(&info))) return;
    descriptor->FillInfo(info);
    // The descriptor hands UTF-8 bytes, so they are converted before the name is read as a wide
    // string.
    Util::Convert::ConvertMVDataStringBundle(info);
    const CMVStringW strPluginName = Util::Data::GetMVDataStr(info, "name");

    std::vector<CComPtr<PluginStartupEvents>> subscribers;
    // The method name in this text selects subscribers: one that handles just OnSomethingElse is
    // left out.
    CollectEventSubscribers(subscribers, nullptr, L"OnPluginStartup(strPluginName.GetBSTR())");
    for (const auto& subscriber : subscribers) subscriber->OnPluginStartup(strPluginName.GetBSTR());
}

}  // namespace plugin
