// CNEXMsgNotify: turns device messages into the host's system notifications. A message of a
// camera (or of a storage device while control bit 155 is on) posts a notice on the route
// "device"; as that route's handler at level 10 it adds the tray notice, keeps the notice with the
// device's conversation and plays sound 2 unless a handler before it did; it gives the tray its
// icon and the tray's message box its texts; a click on the tray notice opens the device's window
// on its messages tab. A finished bind posts a welcome notice. Messages are counted per device and
// kind and reported in one batch 10 s after the last one (timer id 0).
// Host main thread only (checked); no lock.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>

#include "devicewnd/device_msg_service.h"
#include "platform/host/contact_list_interfaces.h"
#include "platform/host/host_tray.h"
#include "platform/host/plugin_context.h"
#include "plugin/contact_list_forwarders.h"
#include "plugin/event_delegate.h"
#include "plugin/event_interfaces.h"

namespace devicewnd {

template <class Impl>
struct MsgComeForwarder : IDeviceMsgEvents {
    using Interface = IDeviceMsgEvents;
    using Handlers = std::tuple<HRESULT(IMVData*)>;
    HRESULT OnMsgCome(IMVData* msg) override { return static_cast<Impl*>(this)->template Invoke<0>(msg); }
};

template <class Impl>
struct TrayNoticeClickForwarder : ITrayNoticeClickEvent {
    using Interface = ITrayNoticeClickEvent;
    using Handlers = std::tuple<HRESULT(const wchar_t*, const wchar_t*, const wchar_t*, IHostPendingList*)>;
    HRESULT OnTrayNoticeClick(const wchar_t* maintype, const wchar_t* subtype, const wchar_t* key,
                              IHostPendingList* pending) override {
        return static_cast<Impl*>(this)->template Invoke<0>(maintype, subtype, key, pending);
    }
};

class CNEXMsgNotify : public com::DispatchImpl<IPluginObject>, public IProvideClassInfo, public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{73A9E52C-BEA5-4524-A958-D72639760944}");
    static constexpr uint32_t kStatisticTimer = 0;
    static constexpr uint32_t kStatisticDelayMs = 10000;
    // Statistics operations.
    static constexpr uint32_t kVoiceReport = 134239491;
    static constexpr uint32_t kPictureReport = 134239493;
    static constexpr uint32_t kStructReport = 134239490;
    static constexpr uint32_t kTextReport = 134239492;
    static constexpr uint32_t kWelcomeClickReport = 134239952;
    static constexpr uint32_t kNoticeClickReport = 134239704;

    CNEXMsgNotify() = default;
    ~CNEXMsgNotify() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT Init() override;
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    HRESULT OnMsgCome(IMVData* msg);
    HRESULT OnDeviceOperationRst(uint64_t din, int32_t op, int32_t result, uint64_t uin);
    HRESULT OnDeviceMsgRoute(BSTR route, IMVData* notice, IMVData* behaviour);
    HRESULT OnTrayIconFactoryRoute(BSTR route, IMVData* notice, IMVData*);
    HRESULT OnTrayMsgBoxRoute(BSTR route, IMVData* notice, IMVData*);
    HRESULT OnTrayNoticeClick(const wchar_t* maintype, const wchar_t* subtype, const wchar_t* key,
                              IHostPendingList* pending);
    HRESULT OnStatisticTimer(uint32_t id);

private:
    void CountMsgStatistic(uint64_t din, uint32_t operation);
    void FlushMsgStatistics();
    void PostWelcomeNotice(uint64_t din);
    // Marks the notice as a device message's and posts it on the route "device" with no behaviour yet.
    void PostDeviceNotice(IMVData* notice);

    template <template <class> class Events>
    using Sink = plugin::EventDelegateHolder<CNEXMsgNotify, Events>;

    Sink<MsgComeForwarder> m_msgCome{this};
    Sink<plugin::DeviceEventsForwarder> m_deviceEvents{this};
    Sink<plugin::NewMsgBehaviorForwarder> m_trayIconRoute{this};
    Sink<plugin::NewMsgBehaviorForwarder> m_msgBoxRoute{this};
    Sink<TrayNoticeClickForwarder> m_trayClick{this};
    Sink<plugin::NewMsgBehaviorForwarder> m_deviceRoute{this};
    Sink<plugin::TimerForwarder> m_timer{this};
    std::map<uint64_t, std::map<uint32_t, uint32_t>> m_mapStatistics;
};

}  // namespace devicewnd
