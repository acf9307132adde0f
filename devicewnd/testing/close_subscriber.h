// A host-side subscriber of the device window event that hears each "OnCloseWnd" as the device id.
#pragma once

#include <string>

#include "devicewnd/device_wnd.h"
#include "platform/host/host_subscriber.h"

namespace devicewnd::testing {

class CloseSubscriber final : public host::Subscriber<IDeviceWndEvents> {
public:
    CloseSubscriber() : Subscriber({L"OnCloseWnd"}) {}
    HRESULT OnCloseWnd(uint64_t din) override {
        Hear(std::to_string(din));
        return S_OK;
    }
};

}  // namespace devicewnd::testing
