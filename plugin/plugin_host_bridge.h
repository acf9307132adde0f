// PluginHostBridge: the object through which the host hands the plug-in its context. Initialize
// stores the context in the plug-in's global and posts the start-up announcement to the host's main
// loop; Uninitialize (or the bridge's end) clears the global. Called on the host's main thread.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/host/plugin_context.h"
#include "plugin/weak_ref.h"

namespace plugin {

class PluginHostBridge : public com::DispatchImpl<INEXPluginHostBridge>,
                         public IProvideClassInfo,
                         public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{F770A39B-3B4C-43EF-BED0-ED0361B9BB99}");

    PluginHostBridge() = default;
    ~PluginHostBridge() override;

    // One IUnknown for both interface tables (com::ComObject implements them).
    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT Initialize(IPluginContext* context, DWORD unused) override;
    HRESULT Uninitialize() override;
    // No type library describes the class.
    HRESULT GetClassInfo(ITypeInfo** info) override;

    // The start-up announcement, on the main thread, with the context Initialize received.
    void OnPluginStartup(IPluginContext* context);

private:
    WeakRefOwner<PluginHostBridge> m_weak{this};
};

}  // namespace plugin
