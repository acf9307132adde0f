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

using plugin::DeviceEventsForwarder;
using plugin::IMStatusForwarder;
using plugin::NewMsgBehaviorForwarder;

template <class Impl>
struct DeviceWndEventsForwarder : IDeviceWndEvents {
    using Interface = IDeviceWndEvents;
    using Handlers = std::tuple<HRESULT(uint64_t)>;
    HRESULT OnCloseWnd(uint64_t din) override { return static_cast<Impl*>(this)->template Invoke<0>(din); }
};

}  // namespace devicewnd
