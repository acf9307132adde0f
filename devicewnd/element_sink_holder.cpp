/*
 * Delivers native element messages to handlers found by element identity and message number.
 * Attach puts one shared message sink on the element's hook and a release sink on the element,
 * while Register only fills the handler map; a message runs a handler once both have been done, in
 * either order. A released element loses its hook entry and its handlers, and DetachAll, also run
 * by the destructor, takes the sinks back from those that remain.
 */
#include "devicewnd/element_sink_holder.h"

#include <algorithm>

#include "devicewnd/element_helpers.h"
#include "plugin/main_thread_check.h"

namespace devicewnd {

ElementSinkHolder::ElementSinkHolder() : m_messageSink(this), m_releaseSink(this) {
    m_messageSink->Bind<0>(&ElementSinkHolder::OnMessage);
    m_releaseSink->Bind<0>(&ElementSinkHolder::OnElementReleased);
}

ElementSinkHolder::~ElementSinkHolder() { DetachAll(); }

HRESULT ElementSinkHolder::Attach(IRDElement* element) {
    plugin::CheckOnMainThread("UI", "ElementSinkHolder::Attach");
    CComPtr<IElementMessageHook> hook;
    if (!element || FAILED(element->QueryInterface(IID_OF(IElementMessageHook), hook.ppv())) || !hook) return E_FAIL;
    // Hooked once: a second message sink would run every handler twice and outlive DetachAll.
    IUnknown* identity = GetElementIdentity(element);
    if (std::any_of(m_hooked.begin(), m_hooked.end(),
                    [&](const CComPtr<IElementMessageHook>& h) { return GetElementIdentity(h) == identity; }))
        return S_OK;
    element->AddReleaseSink(m_releaseSink.Sink());
    m_hooked.push_back(hook);
    return hook->AddHandler(m_messageSink.Sink());
}

void ElementSinkHolder::Register(IRDElement* element, uint32_t message, Handler handler) {
    // A second handler for the same element and message replaces the first.
    m_handlers[{GetElementIdentity(element), message}] = std::move(handler);
}

HRESULT ElementSinkHolder::OnMessage(IRDElement* sender, uint32_t message, IMVData* record, int64_t* result) {
    const auto it = m_handlers.find({GetElementIdentity(sender), message});
    // S_FALSE reports a message without a handler; otherwise the handler's own HRESULT and
    // `result` go back to the hook.
    if (it == m_handlers.end()) return S_FALSE;
    const Handler handler = it->second;  // the handler may detach the element
    return handler(sender, record, result);
}

HRESULT ElementSinkHolder::OnElementReleased(IRDElement* element) {
    IUnknown* identity = GetElementIdentity(element);
    std::erase_if(m_hooked, [&](const CComPtr<IElementMessageHook>& h) { return GetElementIdentity(h) == identity; });
    std::erase_if(m_handlers, [&](const auto& entry) { return entry.first.first == identity; });
    return S_OK;
}

void ElementSinkHolder::DetachAll() {
    plugin::CheckOnMainThread("UI", "ElementSinkHolder::DetachAll");
    // The copy keeps the hooks alive and the loop valid if a release edits m_hooked meanwhile.
    for (const CComPtr<IElementMessageHook>& hooked : std::vector(m_hooked)) {
        CComPtr<IElementMessageHook> hook = hooked;
        hook->RemoveHandler(m_messageSink.Sink());
        CComPtr<IRDElement> element;
        // The list holds hook interfaces, so the element interface must be queried to reach its
        // release sink.
        if (SUCCEEDED(hook->QueryInterface(IID_OF(IRDElement), element.ppv())) && element)
            element->RemoveReleaseSink(m_releaseSink.Sink());
    }
    m_handlers.clear();
    m_hooked.clear();
}

}  // namespace devicewnd
