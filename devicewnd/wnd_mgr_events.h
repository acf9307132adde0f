// The host events and the host service the window manager works with, each with the forwarder the
// delegate template (plugin/event_delegate.h) uses: the new-message behaviour event (route, notice,
// behaviour flags), the account status event and the system notification service that takes the
// same behaviour call. Calls come on the host's main thread.
#pragma once

#include <tuple>

#include "devicewnd/device_wnd.h"
#include "platform/com/bstr.h"
#include "plugin/engine_interfaces.h"

struct INewMsgBehaviorEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{D5362940-C114-4911-8EDF-40884CB33B25}");
    virtual HRESULT OnNewMsgBehavior(BSTR route, IMVData* notice, IMVData* behavior) = 0;  // 3
};

// Kind 1: an account of the host; `status` holds "wStatus" and "wPreviousStatus".
struct IAccountStatusEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{65FDDA98-1AF6-4A28-BBA4-D6C668F0514E}");
    virtual HRESULT OnIMStatusChange(uint32_t kind, uint32_t uin, IMVData* status) = 0;  // 3
};

struct ISysNotifyService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{ABC5EE50-D991-4EE0-A96B-3512397EDBA1}");
    virtual HRESULT OnNewMsgBehavior(BSTR route, IMVData* notice, IMVData* behavior) = 0;  // 3
};

namespace devicewnd {

template <class Impl>
struct NewMsgBehaviorForwarder : INewMsgBehaviorEvents {
    using Interface = INewMsgBehaviorEvents;
    using Handlers = std::tuple<HRESULT(BSTR, IMVData*, IMVData*)>;
    HRESULT OnNewMsgBehavior(BSTR route, IMVData* notice, IMVData* behavior) override {
        return static_cast<Impl*>(this)->template Invoke<0>(route, notice, behavior);
    }
};

template <class Impl>
struct DeviceWndEventsForwarder : IDeviceWndEvents {
    using Interface = IDeviceWndEvents;
    using Handlers = std::tuple<HRESULT(uint64_t)>;
    HRESULT OnCloseWnd(uint64_t din) override { return static_cast<Impl*>(this)->template Invoke<0>(din); }
};

template <class Impl>
struct AccountStatusForwarder : IAccountStatusEvents {
    using Interface = IAccountStatusEvents;
    using Handlers = std::tuple<HRESULT(uint32_t, uint32_t, IMVData*)>;
    HRESULT OnIMStatusChange(uint32_t kind, uint32_t uin, IMVData* status) override {
        return static_cast<Impl*>(this)->template Invoke<0>(kind, uin, status);
    }
};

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
