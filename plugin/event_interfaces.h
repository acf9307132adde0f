// The event interfaces the plug-in's own objects handle, each with the forwarder that the delegate
// template (event_delegate.h) uses: operation k of the interface calls `Impl::Invoke<k>`, and
// `Handlers` lists the operations' signatures in order. Calls come on the host's thread for the event.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/host/mv_timer.h"

// Raised once the plug-in has started; the host's and the plug-in's components subscribe.
struct PluginStartupEvents : IDispatch {
    static constexpr GUID kIid = com::MakeGuid("{A02342FC-4FF5-43AC-A055-4EACEBD13CA6}");
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT Reserved10() = 0;
    virtual HRESULT OnPluginStartup(BSTR pluginName) = 0;  // slot 11
};

// A device icon's arrival (or failure): code 0, the file at `path` is current; -1, the download
// failed. `user` is the object the asker passed along.
struct IDeviceIconListener : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{9D3A7C21-5E84-4B6F-A0D2-7C15E8B94F3A}");
    virtual HRESULT OnIconDownloaded(int32_t code, BSTR url, BSTR path, IUnknown* user) = 0;
};

// The device list's icon notice to the host's contact list: the contact numbers whose icons arrived.
struct IDeviceIconUpdateEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{167F82BB-2F58-42BE-BB76-A7F78413D616}");
    virtual HRESULT OnDeviceIconUpdate(std::vector<uint32_t> uins) = 0;
};

namespace plugin {

template <class Impl>
struct PluginStartupForwarder : com::DispatchImpl<PluginStartupEvents> {
    using Interface = PluginStartupEvents;
    using Handlers = std::tuple<HRESULT(), HRESULT(), HRESULT(), HRESULT(), HRESULT(BSTR)>;
    const wchar_t* const* DispatchNames() const override {
        static const wchar_t* const kNames[] = {L"OnPluginStartup", nullptr};
        return kNames;
    }
    HRESULT Reserved7() override { return Self()->template Invoke<0>(); }
    HRESULT Reserved8() override { return Self()->template Invoke<1>(); }
    HRESULT Reserved9() override { return Self()->template Invoke<2>(); }
    HRESULT Reserved10() override { return Self()->template Invoke<3>(); }
    HRESULT OnPluginStartup(BSTR name) override { return Self()->template Invoke<4>(name); }

private:
    Impl* Self() { return static_cast<Impl*>(this); }
};

template <class Impl>
struct TimerForwarder : IMVTimerCallback {
    using Interface = IMVTimerCallback;
    using Handlers = std::tuple<HRESULT(uint32_t)>;
    HRESULT OnTimer(uint32_t id) override { return static_cast<Impl*>(this)->template Invoke<0>(id); }
};

template <class Impl>
struct AsyncCallbackForwarder : IMVAsyncCallback {
    using Interface = IMVAsyncCallback;
    using Handlers = std::tuple<HRESULT(uint32_t)>;
    HRESULT OnAsyncCallback(uint32_t param) override { return static_cast<Impl*>(this)->template Invoke<0>(param); }
};

template <class Impl>
struct DeviceIconListenerForwarder : IDeviceIconListener {
    using Interface = IDeviceIconListener;
    using Handlers = std::tuple<HRESULT(int32_t, BSTR, BSTR, IUnknown*)>;
    HRESULT OnIconDownloaded(int32_t code, BSTR url, BSTR path, IUnknown* user) override {
        return static_cast<Impl*>(this)->template Invoke<0>(code, url, path, user);
    }
};

}  // namespace plugin
