// The host events the window manager works with, each with the forwarder the delegate template
// (plugin/event_delegate.h) uses: the device window's close and the engine's device events. The
// new-message behaviour event (route, notice, behaviour flags), the account status event (kind 1:
// "wStatus", "wPreviousStatus"), their forwarders and the system notification service that takes
// the behaviour call on are the host's and the contact list's. Calls come on the host's main thread.
#pragma once

#include <tuple>

#include "devicewnd/device_wnd.h"
#include "platform/com/bstr.h"
#include "platform/host/contact_list_interfaces.h"
#include "plugin/contact_list_forwarders.h"
#include "plugin/engine_interfaces.h"

namespace devicewnd {

using plugin::NewMsgBehaviorForwarder;

template <class Impl>
struct DeviceWndEventsForwarder : IDeviceWndEvents {
    using Interface = IDeviceWndEvents;
    using Handlers = std::tuple<HRESULT(uint64_t)>;
    HRESULT OnCloseWnd(uint64_t din) override { return static_cast<Impl*>(this)->template Invoke<0>(din); }
};

using plugin::IMStatusForwarder;

template <class Impl>
struct DeviceEventsForwarder : NEXDeviceEvents {
    using Interface = NEXDeviceEvents;
    using Handlers = std::tuple<HRESULT(), HRESULT(), HRESULT(uint64_t, int32_t, int32_t, uint64_t),
                                HRESULT(uint64_t, int32_t, BSTR), HRESULT(int32_t, BSTR, uint64_t, int32_t)>;
    HRESULT OnSvrDeviceListChange() override { return Self()->template Invoke<0>(); }
    HRESULT OnNfcDeviceListChange() override { return Self()->template Invoke<1>(); }
    HRESULT OnDeviceOperationRst(uint64_t din, int32_t op, int32_t result, uint64_t uin) override {
        return Self()->template Invoke<2>(din, op, result, uin);
    }
    HRESULT OnAdminUnBind(uint64_t din, int32_t type, BSTR message) override {
        return Self()->template Invoke<3>(din, type, message);
    }
    HRESULT OnPrintJobNotify(int32_t type, BSTR jobId, uint64_t din, int32_t value) override {
        return Self()->template Invoke<4>(type, jobId, din, value);
    }

private:
    Impl* Self() { return static_cast<Impl*>(this); }
};

}  // namespace devicewnd
