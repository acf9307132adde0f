// The items of a conversation view element, in display order from the top: each a container of the
// view (named "item_<tag>") under which the host context's subscribers of the "view asks for an
// element" event create the item's elements, one request per custom element of its message pack.
// Items are laid out top to bottom at the view's width, each as high as its elements reach; the
// scroll position moves them up. Main loop only, like the element that owns it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/host/plugin_context.h"
#include "platform/host/ui/ui_interfaces.h"

namespace ui {

class Element;

class ConversationItems {
public:
    explicit ConversationItems(Element& view) : m_view(view) {}

    // The context on whose event source the view asks for elements; none: items stay empty.
    void SetEventContext(IPluginContext* context) { m_context = context; }

    HRESULT Insert(IMVData* record);
    HRESULT DeleteByTag(uint32_t tag);
    uint32_t Count() const { return static_cast<uint32_t>(m_items.size()); }
    int32_t ContentHeight() const { return m_nContentHeight; }
    int32_t Position() const { return m_nPosition; }
    void SetPosition(int32_t position);
    void ScrollToEnd();
    void Suspend() { ++m_nSuspended; }
    HRESULT Resume();
    bool Suspended() const { return m_nSuspended > 0; }

    // Sizes and places every item; an item whose elements change size asks again (see Element::SetRect).
    void Layout();
    // The view goes: forget the items (their containers go with the view's children).
    void Clear();

private:
    struct Item {
        uint32_t tag;
        CComPtr<IMVData> record;
        CComPtr<Element> container;
    };
    void AskForElements(const Item& item, bool atBottom);
    int32_t MaxPosition() const;

    Element& m_view;
    CComPtr<IPluginContext> m_context;
    std::vector<Item> m_items;
    int32_t m_nContentHeight = 0;
    int32_t m_nPosition = 0;
    int m_nSuspended = 0;
    bool m_bLayingOut = false;
    bool m_bLayoutAgain = false;
};

}  // namespace ui
