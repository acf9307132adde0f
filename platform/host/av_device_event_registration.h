// The AV device-event registration {832F0173}: op 3 adds a {FBE35C1C} sink, op 4 removes it. Both go
// to the context's one registry of subscribers, so a sink that also subscribed or was given through
// GetEventSink is held once, and removing it by any road removes it. Any thread.
#pragma once

#include <cstdint>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"

// The AV device event the host raises to the registered sinks.
struct IAVDeviceEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{FBE35C1C-441F-4C3B-A397-121CE5514F23}");
    virtual HRESULT OnAVDeviceEvent(uint32_t type, uint32_t, uint32_t) = 0;  // ev1
    virtual HRESULT OnAVDeviceDefaultEvent(uint32_t type, uint32_t) = 0;     // ev2
};

struct IAVDeviceEventRegistration : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{832F0173-241A-4CBC-AD94-F0DD97941605}");
    virtual HRESULT Reserved0() = 0;
    virtual HRESULT Reserved1() = 0;
    virtual HRESULT Reserved2() = 0;
    // op 3 / op 4; E_INVALIDARG for a null sink.
    virtual HRESULT AddSink(IUnknown* sink) = 0;
    virtual HRESULT RemoveSink(IUnknown* sink) = 0;
};

namespace host {

class HostContext;

class AVDeviceEventRegistration final : public com::HostObject<IAVDeviceEventRegistration> {
public:
    explicit AVDeviceEventRegistration(HostContext* context) : m_pContext(context) {}
    HRESULT Reserved0() override { return E_NOTIMPL; }
    HRESULT Reserved1() override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT AddSink(IUnknown* sink) override;
    HRESULT RemoveSink(IUnknown* sink) override;

private:
    HostContext* const m_pContext;  // the host's; outlives the service
};

}  // namespace host
