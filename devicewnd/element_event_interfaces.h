// The forwarders through which the delegate template (plugin/event_delegate.h) implements the UI
// framework's sink interfaces: numbered and named element events, element release, native
// messages, list cells, the buddy selector's answer. Calls come on the host's main loop.
#pragma once

#include <tuple>

#include "platform/host/ui/scripted_dialogs.h"
#include "platform/host/ui/ui_interfaces.h"

namespace devicewnd {

template <class Impl>
struct ElementEventsForwarder : IElementEventSink {
    using Interface = IElementEventSink;
    using Handlers = std::tuple<HRESULT(uint32_t, IRDElement*, IMVData*), HRESULT(const wchar_t*, IRDElement*, IMVData*)>;
    HRESULT OnEvent(uint32_t id, IRDElement* sender, IMVData* record) override {
        return static_cast<Impl*>(this)->template Invoke<0>(id, sender, record);
    }
    HRESULT OnNamedEvent(const wchar_t* name, IRDElement* sender, IMVData* record) override {
        return static_cast<Impl*>(this)->template Invoke<1>(name, sender, record);
    }
};

// `Sink` is the release sink or an interface derived from it (the element-gone sink).
template <class Impl, class Sink = IElementReleaseSink>
struct ElementReleaseForwarderOf : Sink {
    using Interface = Sink;
    using Handlers = std::tuple<HRESULT(IRDElement*)>;
    HRESULT OnElementReleased(IRDElement* element) override {
        return static_cast<Impl*>(this)->template Invoke<0>(element);
    }
};
template <class Impl>
using ElementReleaseForwarder = ElementReleaseForwarderOf<Impl>;

// `Sink` is the message sink or an interface derived from it (the paint sink).
template <class Impl, class Sink = IElementMessageSink>
struct ElementMessageForwarderOf : Sink {
    using Interface = Sink;
    using Handlers = std::tuple<HRESULT(IRDElement*, uint32_t, IMVData*, int64_t*)>;
    HRESULT OnMessage(IRDElement* sender, uint32_t message, IMVData* record, int64_t* result) override {
        return static_cast<Impl*>(this)->template Invoke<0>(sender, message, record, result);
    }
};
template <class Impl>
using ElementMessageForwarder = ElementMessageForwarderOf<Impl>;

template <class Impl>
struct ListCellForwarder : IListCellSink {
    using Interface = IListCellSink;
    using Handlers = std::tuple<HRESULT(uint32_t, uint32_t, uint32_t, IRDElement*)>;
    HRESULT OnCell(uint32_t code, uint32_t row, uint32_t column, IRDElement* cell) override {
        return static_cast<Impl*>(this)->template Invoke<0>(code, row, column, cell);
    }
};

template <class Impl>
struct BuddySelectorForwarder : IBuddySelectorSink {
    using Interface = IBuddySelectorSink;
    using Handlers = std::tuple<HRESULT(IMVData*)>;
    HRESULT OnBuddySelected(IMVData* result) override { return static_cast<Impl*>(this)->template Invoke<0>(result); }
};

}  // namespace devicewnd
