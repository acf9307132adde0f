/*
 * Keeps one owner's handlers in three maps and runs them when the elements it subscribed to raise
 * events. A registration goes through Subscribe first, which puts the shared event sink on the
 * element and lists the element once; only then is the handler stored. Incoming events find their
 * handler by the sender's identity, and both entry points answer E_FAIL when there is no owner.
 * The identities in the keys are raw pointers, kept valid by the references in m_elements, so an
 * element's handlers are dropped together with its entry there.
 */
#include "devicewnd/element_event_router.h"

#include <algorithm>
#include <cwchar>

#include "devicewnd/element_helpers.h"
#include "plugin/main_thread_check.h"

namespace devicewnd {

std::wstring MakeHandlerKey(const void* identity, const wchar_t* name) {
    wchar_t digits[24];
    // The cast gives %llX a 64-bit argument whatever the pointer size; at most 16 digits and the
    // terminator have to fit in the 24 characters.
    std::swprintf(digits, 24, L"%.8llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(identity)));
    return std::wstring(digits) + (name ? name : L"");
}

ElementEventRouter::ElementEventRouter(void* owner)
    : m_eventSink(this), m_releaseSink(this), m_owner(reinterpret_cast<uintptr_t>(owner)) {
    m_eventSink->Bind<0>(&ElementEventRouter::OnEvent);
    m_eventSink->Bind<1>(&ElementEventRouter::OnNamedEvent);
    m_releaseSink->Bind<0>(&ElementEventRouter::OnElementReleased);
}

ElementEventRouter::~ElementEventRouter() {
    Clear();
    m_owner |= kOwnerGone;
}

bool ElementEventRouter::Subscribe(IRDElement* element, uint32_t eventId) {
    plugin::CheckOnMainThread("UI", "ElementEventRouter::Register");
    CComPtr<IElementEventSource> source;
    if (!element || FAILED(element->QueryInterface(IID_OF(IElementEventSource), source.ppv())) || !source) return false;
    // Subscribing comes before any bookkeeping, so a refusal returns with m_elements and the maps
    // as they were.
    if (FAILED(source->Subscribe(eventId, m_eventSink.Sink()))) return false;
    IUnknown* identity = GetElementIdentity(element);
    const bool listed = std::any_of(m_elements.begin(), m_elements.end(),
                                    [&](const CComPtr<IRDElement>& e) { return GetElementIdentity(e) == identity; });
    // One entry per element, however many events it is registered for: a button with 4099 and 113
    // has two subscriptions but a single release sink.
    if (!listed) {
        element->AddReleaseSink(m_releaseSink.Sink());
        m_elements.emplace_back(element);
    }
    return true;
}

bool ElementEventRouter::Register(IRDElement* element, uint32_t eventId, ShortHandler handler) {
    if (!Subscribe(element, eventId)) return false;
    // Replaces an earlier short handler for the same id and element; a long one for that pair
    // stays in map A but is no longer reached.
    m_mapB[{eventId, GetElementIdentity(element)}] = std::move(handler);
    return true;
}

bool ElementEventRouter::Register(IRDElement* element, uint32_t eventId, LongHandler handler) {
    if (!Subscribe(element, eventId)) return false;
    m_mapA[{eventId, GetElementIdentity(element)}] = std::move(handler);
    return true;
}

bool ElementEventRouter::Register(IRDElement* element, const wchar_t* name, NamedHandler handler) {
    // Named events reach every subscriber of the element; 0 subscribes without naming an id.
    if (!name || !Subscribe(element, 0)) return false;
    IUnknown* const identity = GetElementIdentity(element);
    m_mapC[MakeHandlerKey(identity, name)] = Named{identity, std::move(handler)};
    return true;
}

HRESULT ElementEventRouter::OnEvent(uint32_t eventId, IRDElement* sender, IMVData* record) {
    if (!OwnerPresent()) return E_FAIL;
    const Key key{eventId, GetElementIdentity(sender)};
    // Copies: a handler may clear the router or let the element go.
    if (const auto b = m_mapB.find(key); b != m_mapB.end()) {
        const ShortHandler handler = b->second;
        handler(record);
    } else if (const auto a = m_mapA.find(key); a != m_mapA.end()) {
        const LongHandler handler = a->second;
        handler(eventId, sender, record);
    }
    // The handler's own HRESULT is not passed on, and an event without a handler gives S_OK as
    // well.
    return S_OK;
}

HRESULT ElementEventRouter::OnNamedEvent(const wchar_t* name, IRDElement* sender, IMVData* record) {
    if (!OwnerPresent()) return E_FAIL;
    if (const auto c = m_mapC.find(MakeHandlerKey(GetElementIdentity(sender), name)); c != m_mapC.end()) {
        const NamedHandler handler = c->second.handler;
        handler(sender, record);
    }
    return S_OK;
}

// Undoes Subscribe for one element. A single Unsubscribe takes the sink off every id it was
// subscribed for, so the ids need not be remembered.
void ElementEventRouter::TakeSinksBack(IRDElement* element) {
    element->RemoveReleaseSink(m_releaseSink.Sink());
    CComPtr<IElementEventSource> source;
    if (SUCCEEDED(element->QueryInterface(IID_OF(IElementEventSource), source.ppv())) && source)
        source->Unsubscribe(m_eventSink.Sink());
}

HRESULT ElementEventRouter::OnElementReleased(IRDElement* element) {
    IUnknown* identity = GetElementIdentity(element);
    const auto it = std::find_if(m_elements.begin(), m_elements.end(),
                                 [&](const CComPtr<IRDElement>& e) { return GetElementIdentity(e) == identity; });
    if (it == m_elements.end()) return S_FALSE;
    // Holds the element past the erase, which drops the list's reference, because TakeSinksBack
    // still calls into it.
    const CComPtr<IRDElement> held = *it;
    m_elements.erase(it);
    TakeSinksBack(held);
    std::erase_if(m_mapA, [&](const auto& entry) { return entry.first.second == identity; });
    std::erase_if(m_mapB, [&](const auto& entry) { return entry.first.second == identity; });
    // Named handlers go too: an element made later at the same address must not inherit them.
    std::erase_if(m_mapC, [&](const auto& entry) { return entry.second.identity == identity; });
    return S_OK;
}

void ElementEventRouter::Clear() {
    plugin::CheckOnMainThread("UI", "ElementEventRouter::Clear");
    // Walks a copy, so a release that edits m_elements meanwhile cannot invalidate the loop.
    for (const CComPtr<IRDElement>& element : std::vector(m_elements)) TakeSinksBack(element);
    m_elements.clear();
    m_mapA.clear();
    m_mapB.clear();
    m_mapC.clear();
}

}  // namespace devicewnd
