/*
 * Passes sinks on to the context's subscriptions under the IAVDeviceEvents id; null is refused
 * here, and other results are the context's own.
 */
#include "platform/host/av_device_event_registration.h"

#include "platform/host/host_context.h"

namespace host {
HRESULT AVDeviceEventRegistration::AddSink(IUnknown* sink) {
    if (!sink) return E_INVALIDARG;
    return m_pContext->SubscribeHostEvent(IAVDeviceEvents::kIid, GUID_NULL, nullptr, sink);
}

HRESULT AVDeviceEventRegistration::RemoveSink(IUnknown* sink) {
    if (!sink) return E_INVALIDARG;
    return m_pContext->UnsubscribeHostEvent(IAVDeviceEvents::kIid, sink);
}

}  // namespace host
