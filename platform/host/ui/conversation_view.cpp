/*
 * Keeps the item list and the view's child containers in the same order, and turns measured
 * heights into tops and a scroll range. Insert adds an empty container, asks the subscribers to
 * fill it and then lays out. Deleting and scrolling end in Layout too, which clamps the position
 * to the new content height. Subscribers run inside Insert and may delete the item or destroy the
 * view, so elements are held by reference across those calls and checked for destruction.
 */
#include "platform/host/ui/conversation_view.h"

#include <algorithm>
#include <cwchar>

#include "platform/base/log.h"
#include "platform/host/msg_pack.h"
#include "platform/host/ui/element.h"

namespace ui {
namespace {

constexpr char kTag[] = "UI";
constexpr uint32_t kTop = 1;
constexpr uint32_t kBottom = 2;
// A layout that keeps changing the sizes it measures stops after this many passes.
constexpr int kLayoutPasses = 4;

// How far the shown elements of an item's container reach down.
int32_t ElementsExtent(const Element& container) {
    // Starts at 0, so a container with no visible child gets no height. Children at y 0 with
    // height 16 and at y 20 with height 30 give 50.
    int32_t extent = 0;
    for (const CComPtr<Element>& child : container.Children()) {
        if (child->Visible()) extent = std::max(extent, child->Rect().y + child->Rect().cy);
    }
    return extent;
}

// A number of the record whatever integer type the caller stored it as (0 when missing or no number).
uint32_t NumberOf(IMVData* record, const char* key) {
    return static_cast<uint32_t>(std::wcstoul(Util::Data::GetMVDataStr(record, key).c_str(), nullptr, 10));
}

// Collects the sinks first, with a reference on each, so the caller's loop does not walk the
// subscription list while handlers run. A null context or a failed lookup gives an empty list.
std::vector<CComPtr<IConversationElementEvents>> Subscribers(IPluginContext* context) {
    std::vector<CComPtr<IConversationElementEvents>> sinks;
    CComPtr<IHostEventSource> source;
    std::vector<CComPtr<IHostSubscriberRecord>> records;
    if (!context || FAILED(context->GetHostEventSource(IID_OF(IConversationElementEvents), &source)) ||
        !source)
        return sinks;
    source->GetSubscriptions(&records);
    for (const CComPtr<IHostSubscriberRecord>& record : records) {
        CComPtr<IUnknown> unknown;
        CComPtr<IConversationElementEvents> sink;
        if (SUCCEEDED(record->GetSink(IID_OF(IConversationElementEvents), &unknown)) && unknown &&
            SUCCEEDED(unknown.QueryInterface(sink)) && sink) {
            sinks.push_back(sink);
        }
    }
    return sinks;
}

}  // namespace

HRESULT ConversationItems::Insert(IMVData* record) {
    if (!record) return E_POINTER;
    const uint32_t location = NumberOf(record, "nInsertLocation");
    CComPtr<IMVData> ext;
    uint32_t tag = 0;
    // A missing location reads as 0 and is refused here, before the view is touched.
    if (location != kTop && location != kBottom) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "conversation item with location %u: not inserted", location);
        return E_INVALIDARG;
    }
    if (SUCCEEDED(record->GetData("MsgDataExt", &ext)) && ext) tag = NumberOf(ext, "dwTagID");
    CComPtr<Element> hold(&m_view);
    CComPtr<Element> container(Element::Create(Kind::kContainer));
    container->SetName((L"item_" + std::to_wstring(tag)).c_str());
    container->SetRect({0, 0, m_view.Rect().cx, 0});
    m_view.AppendChild(container->AsElement());
    if (location == kTop) {
        std::vector<CComPtr<Element>>& children = m_view.m_children;
        // AppendChild has put the container last; the rotation turns children a, b, new into new,
        // a, b, to match the order of m_items.
        std::rotate(children.begin(), children.end() - 1, children.end());
    }
    Item item{tag, record, container};
    // Listed before the request goes out, so a handler can already find the item by its tag.
    // AskForElements gets the local copy, which outlives the list entry if a handler erases it.
    m_items.insert(location == kTop ? m_items.begin() : m_items.end(), item);
    AskForElements(item, location == kBottom);
    if (!m_view.IsDestroyed()) Layout();
    return S_OK;
}

void ConversationItems::AskForElements(const Item& item, bool atBottom) {
    CComPtr<IMsgPack> pack;
    if (FAILED(item.record->GetInterface("iMsgPack", IID_OF(IMsgPack), pack.ppv())) || !pack) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "conversation item %u has no message pack", item.tag);
        return;
    }
    const std::vector<CComPtr<IConversationElementEvents>> sinks = Subscribers(m_context);
    if (sinks.empty())
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "nobody makes the elements of conversation item %u",
                 item.tag);
    for (uint32_t i = 0; i < pack->GetElementCount(); ++i) {
        uint32_t kind = 0;
        CComPtr<IMVData> fields, info;
        GUID type = GUID_NULL;
        if (FAILED(pack->GetElement(i, &kind, &fields)) || kind != Util::Msg::kElementCustom) continue;
        if (FAILED(Util::Msg::GetCustomElementType(fields, &type, &info))) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "conversation item %u: custom element %u has no type",
                     item.tag, i);
            continue;
        }
        CComPtr<IMVData> request;
        Util::Data::CreateMVData(&request);
        if (info) request->SetData("pInfoData", info);
        request->SetInt("nSource", 1);
        request->SetBool("bNewMsg", atBottom);
        request->SetInterface("iFrameContainer", IID_OF(IRDElement), m_view.AsElement());
        for (const CComPtr<IConversationElementEvents>& sink : sinks) {
            if (item.container->IsDestroyed()) return;  // a handler deleted the item
            sink->OnCreateElement(type, request, item.container->AsElement());
        }
    }
}

HRESULT ConversationItems::DeleteByTag(uint32_t tag) {
    const auto it =
        std::find_if(m_items.begin(), m_items.end(), [tag](const Item& i) { return i.tag == tag; });
    if (it == m_items.end()) return S_FALSE;
    // The container is taken out before erase invalidates the iterator. Of items that share a tag,
    // the topmost goes.
    CComPtr<Element> container = it->container;
    m_items.erase(it);
    container->Destroy();
    Layout();
    return S_OK;
}

// Content of 640 in a view 484 high gives 156. Content shorter than the view gives 0, which also
// keeps the clamp bounds in order.
int32_t ConversationItems::MaxPosition() const { return std::max(0, m_nContentHeight - m_view.Rect().cy); }

void ConversationItems::SetPosition(int32_t position) {
    m_nPosition = std::clamp(position, 0, MaxPosition());
    Layout();
}

void ConversationItems::ScrollToEnd() { SetPosition(MaxPosition()); }

HRESULT ConversationItems::Resume() {
    // Each Suspend needs its own Resume; S_FALSE tells the caller that none was open, and the
    // count never drops below 0.
    if (m_nSuspended == 0) return S_FALSE;
    --m_nSuspended;
    return S_OK;
}

void ConversationItems::Layout() {
    if (m_bLayingOut) {
        m_bLayoutAgain = true;  // an item's elements changed size while it was measured
        return;
    }
    CComPtr<Element> hold(&m_view);
    m_bLayingOut = true;
    const int32_t width = m_view.Rect().cx;
    for (int pass = 0; pass < kLayoutPasses; ++pass) {
        m_bLayoutAgain = false;
        // The copy keeps the loop and its containers valid if setting a rectangle leads to a
        // change of m_items.
        const std::vector<Item> items = m_items;
        int32_t top = 0;
        for (const Item& item : items) {
            Element& c = *item.container;
            c.SetRect({0, c.Rect().y, width, c.Rect().cy});  // the width first: elements follow it
            c.SetRect({0, c.Rect().y, width, ElementsExtent(c)});
            top += c.Rect().cy;
        }
        // The total height must be known before the position is clamped and tops are given:
        // heights 16 and 32 at position 10, in a view 30 high, give tops -10 and 6.
        m_nContentHeight = top;
        m_nPosition = std::clamp(m_nPosition, 0, MaxPosition());
        top = -m_nPosition;
        for (const Item& item : items) {
            Element& c = *item.container;
            c.SetRect({0, top, width, c.Rect().cy});
            top += c.Rect().cy;
        }
        if (!m_bLayoutAgain) break;
    }
    m_bLayingOut = false;
}

void ConversationItems::Clear() {
    m_items.clear();
    // With the context gone, a later request finds no subscribers.
    m_context.Release();
}

}  // namespace ui
