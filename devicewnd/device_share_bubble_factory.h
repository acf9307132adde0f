// DeviceShareBubbleFactory: the plug-in object that answers the host's rich-media creation event
// (platform/host/rich_media_events.h) with a device-share card under the element the host gives.
// A message that makes no card gets a one-line text in its place. Host main thread only.
#pragma once

#include <tuple>

#include "platform/com/module.h"
#include "platform/host/plugin_context.h"
#include "platform/host/rich_media_events.h"
#include "plugin/event_delegate.h"

namespace devicewnd {

template <class Impl>
struct RichMediaCreateForwarder : IRichMediaCreateEvents {
    using Interface = IRichMediaCreateEvents;
    using Handlers = std::tuple<HRESULT(IMVData*, IRDElement*)>;
    HRESULT OnCreateRichMedia(IMVData* params, IRDElement* parent) override {
        return static_cast<Impl*>(this)->template Invoke<0>(params, parent);
    }
};

class DeviceShareBubbleFactory : public com::DispatchImpl<IPluginObject>,
                                 public IProvideClassInfo,
                                 public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{9347D0DB-DCEF-4161-B319-FDDEE7896732}");

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT Init() override;
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    HRESULT OnCreateRichMedia(IMVData* params, IRDElement* parent);

private:
    plugin::EventDelegateHolder<DeviceShareBubbleFactory, RichMediaCreateForwarder> m_sink{this};
};

}  // namespace devicewnd
