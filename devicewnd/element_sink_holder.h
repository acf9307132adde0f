// ElementSinkHolder: the sink holder of a window or bubble for its elements' native messages.
// `Attach` hooks an element once (its message hook gets the holder's message sink, the element the
// holder's release sink); messages are dispatched by (element, message id) to the handlers
// registered here. An element that goes away takes its handlers with it; `DetachAll` (and the
// destructor) unhooks every element. Host main loop only.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "devicewnd/element_event_interfaces.h"
#include "platform/com/com_ptr.h"
#include "plugin/event_delegate.h"

namespace devicewnd {

class ElementSinkHolder {
public:
    using Handler = std::function<HRESULT(IRDElement* sender, IMVData* record, int64_t* result)>;

    ElementSinkHolder();
    ~ElementSinkHolder();
    ElementSinkHolder(const ElementSinkHolder&) = delete;
    ElementSinkHolder& operator=(const ElementSinkHolder&) = delete;

    HRESULT Attach(IRDElement* element);
    void Register(IRDElement* element, uint32_t message, Handler handler);
    void DetachAll();
    size_t HookedCount() const { return m_hooked.size(); }

    HRESULT OnMessage(IRDElement* sender, uint32_t message, IMVData* record, int64_t* result);
    HRESULT OnElementReleased(IRDElement* element);

private:
    plugin::EventDelegateHolder<ElementSinkHolder, ElementMessageForwarder> m_messageSink;
    std::map<std::pair<IUnknown*, uint32_t>, Handler> m_handlers;  // (element identity, message)
    std::vector<CComPtr<IElementMessageHook>> m_hooked;
    plugin::EventDelegateHolder<ElementSinkHolder, ElementReleaseForwarder> m_releaseSink;
};

}  // namespace devicewnd
