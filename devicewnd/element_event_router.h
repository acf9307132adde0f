// ElementEventRouter: routes element events to the handlers of the object that embeds it (pages,
// bubble contents, windows, contact-list elements). Numbered events are looked up by (event id,
// sender identity), the short form (map B: record only) before the long form (map A: id, sender,
// record); named events by `MakeHandlerKey` (map C). Registering subscribes the router's event
// sink on the element's event source and gives the element the router's release sink; a released
// element takes its numbered handlers with it. `Clear` takes every sink back from every element;
// once the owner is gone nothing is dispatched. Host main loop only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devicewnd/element_event_interfaces.h"
#include "platform/com/com_ptr.h"
#include "plugin/event_delegate.h"

namespace devicewnd {

// The map C key: the sender's whole identity in upper-case hexadecimal, at least eight digits,
// then the name. (Eight digits of a 32-bit word would give two elements whose identities share
// their low half one key.)
std::wstring MakeHandlerKey(const void* identity, const wchar_t* name);

class ElementEventRouter {
public:
    using LongHandler = std::function<HRESULT(uint32_t eventId, IRDElement* sender, IMVData* record)>;
    using ShortHandler = std::function<HRESULT(IMVData* record)>;
    using NamedHandler = std::function<HRESULT(IRDElement* sender, IMVData* record)>;

    explicit ElementEventRouter(void* owner);
    ~ElementEventRouter();
    ElementEventRouter(const ElementEventRouter&) = delete;
    ElementEventRouter& operator=(const ElementEventRouter&) = delete;

    // True when the element's event source accepted the subscription.
    bool Register(IRDElement* element, uint32_t eventId, ShortHandler handler);    // map B
    bool Register(IRDElement* element, uint32_t eventId, LongHandler handler);     // map A
    bool Register(IRDElement* element, const wchar_t* name, NamedHandler handler); // map C

    HRESULT OnEvent(uint32_t eventId, IRDElement* sender, IMVData* record);
    HRESULT OnNamedEvent(const wchar_t* name, IRDElement* sender, IMVData* record);
    HRESULT OnElementReleased(IRDElement* element);
    void Clear();
    size_t ElementCount() const { return m_elements.size(); }

private:
    using Key = std::pair<uint32_t, IUnknown*>;  // (event id, sender identity)
    static constexpr uintptr_t kOwnerGone = uintptr_t{1} << (sizeof(uintptr_t) * 8 - 1);
    bool OwnerPresent() const { return m_owner && !(m_owner & kOwnerGone); }
    bool Subscribe(IRDElement* element, uint32_t eventId);
    void TakeSinksBack(IRDElement* element);

    plugin::EventDelegateHolder<ElementEventRouter, ElementEventsForwarder> m_eventSink;
    plugin::EventDelegateHolder<ElementEventRouter, ElementReleaseForwarder> m_releaseSink;
    std::map<Key, LongHandler> m_mapA;
    std::map<Key, ShortHandler> m_mapB;
    struct Named {
        IUnknown* identity;  // whose handler it is, so that a release takes it too
        NamedHandler handler;
    };
    std::map<std::wstring, Named> m_mapC;
    uintptr_t m_owner;
    std::vector<CComPtr<IRDElement>> m_elements;
};

}  // namespace devicewnd
