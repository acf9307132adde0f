// DeviceContactMenu: the plug-in's side of the device entries in the host's other lists (the
// recent-session list keys its entries by device id): it opens a device, fills an entry's menu with
// the commands of the device's kind and carries out the chosen one (open on a tab, rename through
// the host's input dialog over the main frame), and counts the host's own session commands.
// Every event looks the device up again. Host main thread only (checked).
#pragma once

#include <cstdint>
#include <tuple>

#include "platform/host/host_recent_sessions.h"
#include "platform/host/plugin_context.h"
#include "plugin/event_delegate.h"

namespace plugin {

template <class Impl>
struct DeviceMenuForwarder : IDeviceMenuEvent {
    using Interface = IDeviceMenuEvent;
    using Handlers = std::tuple<HRESULT(uint32_t, uint32_t, uint32_t, BSTR, IMVData*, uint32_t),
                                HRESULT(uint32_t, uint32_t, uint32_t, uint32_t), HRESULT()>;
    HRESULT OnDeviceMenuEvent(uint32_t code, uint32_t a2, uint32_t a3, BSTR key, IMVData* bag, uint32_t a6) override {
        return Self()->template Invoke<0>(code, a2, a3, key, bag, a6);
    }
    HRESULT Slot2(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override {
        return Self()->template Invoke<1>(a1, a2, a3, a4);
    }
    HRESULT Slot3() override { return Self()->template Invoke<2>(); }

private:
    Impl* Self() { return static_cast<Impl*>(this); }
};

class DeviceContactMenu : public com::DispatchImpl<IPluginObject>, public IProvideClassInfo, public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{1FDA41E7-54DA-4469-8661-BB8697699908}");
    static constexpr uint32_t kOpenReport = 134239698;
    static constexpr uint32_t kOpenMsgReport = 134239699;
    static constexpr uint32_t kOpenMonitorReport = 134239700;
    static constexpr uint32_t kTopSessionReport = 134239701;
    static constexpr uint32_t kRemoveSessionReport = 134239702;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT Init() override;
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    // Always S_OK.
    HRESULT OnDeviceMenuEvent(uint32_t code, uint32_t, uint32_t, BSTR key, IMVData* bag, uint32_t);

private:
    HRESULT OpenDeviceFromList(uint64_t din);
    HRESULT BuildDeviceMenu(IMVData* bag, uint64_t din);
    void OnDeviceMenuCommand(IMVData* bag, uint64_t din);
    HRESULT ChangeRemarkFromList(uint64_t din);

    EventDelegateHolder<DeviceContactMenu, DeviceMenuForwarder> m_menuEvents{this};
};

}  // namespace plugin
