/*
 * Implements one class for all kinds of UI element: a tree node with a rect, attributes, state and
 * lists of sinks, whose m_kind decides which interface it answers and how it reacts to input.
 * Changes that may move or size an element go to the parent's LayoutChild, and a changed size runs
 * down the tree through Resized. Input methods ask AcceptsInput first, then send numbered messages
 * to the hooks and raise numbered events to the subscribers. Handlers may change the tree while
 * they run, so code that calls them holds references and walks copies of lists.
 */
#include "platform/host/ui/element.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "platform/base/log.h"
#include "platform/host/ui/conversation_view.h"
#include "platform/host/ui/rd_canvas.h"
#include "platform/host/ui/template_loader.h"
#include "platform/host/ui/text_metrics.h"
#include "platform/host/ui/ui_thread.h"
#include "platform/host/ui/window_list.h"

namespace ui {
namespace {

constexpr char kTag[] = "UI";

// The sink lists an element keeps (release sinks, message hooks): one entry per add, none after
// the element was destroyed.
template <class Sink>
HRESULT AddSinkTo(std::vector<CComPtr<Sink>>& list, Sink* sink, bool destroyed, const char* operation) {
    AssertUiThread(operation);
    if (!sink) return E_POINTER;
    if (destroyed) return E_FAIL;
    list.emplace_back(sink);
    return S_OK;
}

// Removes one entry per call, the first that matches. AddSinkTo does not look for duplicates, so a
// sink added twice is called twice and takes two removals. A sink that is not in the list gives
// S_FALSE.
template <class Sink>
HRESULT RemoveSinkFrom(std::vector<CComPtr<Sink>>& list, Sink* sink, const char* operation) {
    AssertUiThread(operation);
    const auto it = std::find(list.begin(), list.end(), sink);
    if (it == list.end()) return S_FALSE;
    list.erase(it);
    return S_OK;
}
// The Element behind an interface: answered only by our own objects.
constexpr GUID kElementImpl = com::MakeGuid("{859CEF8D-51A7-4D29-B117-3039C8C2F4D7}");
constexpr int32_t kDefaultRowHeight = 24;

CComPtr<IMVData> NewBag() {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    return bag;
}

HRESULT PutText(const std::wstring& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocString(text.c_str());
    return S_OK;
}

// Picks the decimal numbers out of a text and skips whatever lies between them: "10, -5" gives 10
// and -5, and "3.5" gives 3 and 5. A text without digits gives an empty list, so callers must
// check the count before they index.
std::vector<int32_t> ParseInts(const std::wstring& text) {
    std::vector<int32_t> values;
    const wchar_t* p = text.c_str();
    while (*p) {
        wchar_t* end = nullptr;
        const long v = std::wcstol(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        values.push_back(static_cast<int32_t>(v));
        p = end;
    }
    return values;
}

bool ParseBool(const std::wstring& text) { return text == L"1" || text == L"true"; }

uint32_t ParseColor(const std::wstring& text) {
    // "#RRGGBB" (opaque) or "#AARRGGBB", or a number.
    if (!text.empty() && text[0] == L'#') {
        // "#112233" has 7 characters, so the alpha byte is filled in and the value is FF112233;
        // "#80112233" has 9 and keeps its own alpha of 80.
        const uint32_t v = static_cast<uint32_t>(std::wcstoul(text.c_str() + 1, nullptr, 16));
        return text.size() == 7 ? (0xFF000000u | v) : v;
    }
    // Base 0 lets the prefix choose: "0x10" is 16 and "10" is ten. Text that does not start with a
    // number gives 0.
    return static_cast<uint32_t>(std::wcstoul(text.c_str(), nullptr, 0));
}

// Writes all eight digits, so a color set as "#112233" reads back as "#FF112233", which ParseColor
// turns into the same value.
std::wstring ColorText(uint32_t argb) {
    wchar_t buf[16];
    std::swprintf(buf, 16, L"#%08X", argb);
    return buf;
}

std::wstring IntsText(std::initializer_list<int32_t> values) {
    std::wstring text;
    for (int32_t v : values) text += (text.empty() ? L"" : L",") + std::to_wstring(v);
    return text;
}

// The defaults are what an element without anchors gets: it keeps its distance from the left and
// top edges.
struct Anchors {
    bool left = true, right = false, top = true, bottom = false, hcenter = false, vcenter = false;
};

// Tokens must match exactly, so a blank after a comma makes one unknown, and an unknown token sets
// no flag. The flags of several tokens add up: "LEFT,RIGHT" ties both sides and lets Place stretch
// the child.
Anchors ParseAnchors(const std::wstring& text) {
    if (text.empty()) return {};
    Anchors a{false, false, false, false, false, false};
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(L',', start), text.size());
        const std::wstring token = text.substr(start, end - start);
        a.left |= token == L"TOPLEFT" || token == L"BOTTOMLEFT" || token == L"LEFT" || token == L"LEFTCENTER";
        a.right |= token == L"TOPRIGHT" || token == L"BOTTOMRIGHT" || token == L"RIGHT" || token == L"RIGHTCENTER";
        a.top |= token == L"TOPLEFT" || token == L"TOPRIGHT" || token == L"TOP";
        a.bottom |= token == L"BOTTOMLEFT" || token == L"BOTTOMRIGHT" || token == L"BOTTOM";
        a.hcenter |= token == L"CENTER";
        a.vcenter |= token == L"CENTER" || token == L"LEFTCENTER" || token == L"RIGHTCENTER";
        start = end + 1;
    }
    // An axis that no token tied falls back to left or top unless it is centered. "RIGHT" says
    // nothing about the vertical axis, so top becomes true; "LEFTCENTER" sets vcenter, so top
    // stays false.
    if (!a.left && !a.right) a.left = !a.hcenter;
    if (!a.top && !a.bottom) a.top = !a.vcenter;
    return a;
}

// One axis of a child's placement in its parent: offset and extent from the anchors.
void Place(bool near, bool far, bool center, int32_t parentExtent, int32_t nearMargin, int32_t farMargin,
           int32_t& pos, int32_t& extent) {
    // Take a parent extent of 200, margins of 10 and 20 and a child extent of 50. Both anchors
    // give position 10 and extent 170, far alone gives position 130, center gives 75 and no anchor
    // gives 10. Two anchors replace the child's own extent, which stops at 0 when the margins
    // exceed the parent. Far is tested before center and wins over it.
    if (near && far) {
        pos = nearMargin;
        extent = std::max(0, parentExtent - nearMargin - farMargin);
    } else if (far) {
        pos = parentExtent - farMargin - extent;
    } else if (center) {
        pos = (parentExtent - extent) / 2;
    } else {
        pos = nearMargin;
    }
}

}  // namespace

// The part is made after the constructor has finished, because MakeElementPart is handed the
// element itself. A window enters the open list here, while still hidden; a menu enters it in
// Popup.
Element* Element::Create(Kind kind) {
    auto* element = new Element(kind);
    element->m_part = MakeElementPart(kind, *element);
    if (kind == Kind::kWindow) AddOpenWindow(element);
    return element;
}

Element::Element(Kind kind) : m_kind(kind) {
    // Windows and menus start hidden until shown; everything else shows with its parent.
    m_bVisible = kind != Kind::kWindow && kind != Kind::kMenu;
    // A set m_items is what marks a conversation view to the layout code: SetRect, LayoutChild and
    // Layout test it and leave the placing to the item list.
    if (kind == Kind::kConversationView) m_items = std::make_unique<ConversationItems>(*this);
}

Element::~Element() {
    // A child someone else still holds must not keep pointing at us.
    for (const CComPtr<Element>& child : m_children) child->m_pParent = nullptr;
}

// The result is borrowed, with no reference added. A caller that goes on using the element after a
// call that may drop it must put it into a CComPtr first. Null, or an object that does not know
// kElementImpl, gives null.
Element* Element::From(IUnknown* unknown) {
    void* impl = nullptr;
    if (!unknown || FAILED(unknown->QueryInterface(kElementImpl, &impl))) return nullptr;
    return static_cast<Element*>(impl);
}

ULONG Element::Release() {
    // The count is copied to a local because the member is gone after the delete.
    const ULONG left = --m_nRef;
    if (left == 0) delete this;
    return left;
}

// The class inherits the interfaces of many kinds but answers only the one that belongs to m_kind,
// so a text element refuses IRDButton although the cast would compile. IUnknown and IRDElement
// yield the same pointer, which COM identity comparisons rely on. The interface of a web control
// comes from m_part.
void* Element::CastTo(REFIID iid) {
    if (iid == kElementImpl) return this;
    if (iid == IID_OF(IUnknown) || iid == IID_OF(IRDElement)) return AsElement();
    if (iid == IID_OF(IElementEventSource)) return static_cast<IElementEventSource*>(this);
    if (iid == IID_OF(IElementMessageHook)) return static_cast<IElementMessageHook*>(this);
    if (iid != InfoOf(m_kind).iid) return nullptr;
    switch (m_kind) {
        case Kind::kContainer: return static_cast<IRDContainer*>(this);
        case Kind::kText: return static_cast<IRDText*>(this);
        case Kind::kPicture: return static_cast<IRDPicture*>(this);
        case Kind::kButton: return static_cast<IRDButton*>(this);
        case Kind::kCheckButton: return static_cast<IRDCheckButton*>(this);
        case Kind::kEdit: return static_cast<IRDEdit*>(this);
        case Kind::kProgressBar: return static_cast<IRDProgressBar*>(this);
        case Kind::kControl: return static_cast<IRDControl*>(this);
        case Kind::kTabButton: return static_cast<IRDTabButton*>(this);
        case Kind::kTabControl: return static_cast<IRDTabControl*>(this);
        case Kind::kListView: return static_cast<IRDListView*>(this);
        case Kind::kMenu: return static_cast<IRDMenu*>(this);
        case Kind::kMenuItem: return static_cast<IRDMenuItem*>(this);
        case Kind::kWindow: return static_cast<IRDWindow*>(this);
        case Kind::kRadioGroup: return static_cast<IRDRadioGroup*>(this);
        case Kind::kConversationView: return static_cast<IRDConversationView*>(this);
        case Kind::kElement: return AsElement();
        case Kind::kWebControl: return m_part->CastTo(iid);
    }
    return nullptr;
}

HRESULT Element::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = CastTo(iid);
    if (!*out) return E_NOINTERFACE;
    // From depends on this exception: it has no matching Release, so a reference taken here would
    // leak with each lookup.
    if (iid != kElementImpl) AddRef();
    return S_OK;
}

HRESULT Element::GetKindName(BSTR* kind) { return PutText(InfoOf(m_kind).tag, kind); }
HRESULT Element::GetName(BSTR* name) { return PutText(m_strName, name); }

HRESULT Element::SetName(const wchar_t* name) {
    AssertUiThread("SetName");
    m_strName = name ? name : L"";
    return S_OK;
}

// Searches depth first and leaves out the element itself. With children A and B, a match below A
// is found before B, so names that occur twice resolve to the earlier branch. The pointer is
// borrowed.
Element* Element::FindDescendant(const std::wstring& name) {
    for (const CComPtr<Element>& child : m_children) {
        if (child->m_strName == name) return child.get();
        if (Element* found = child->FindDescendant(name)) return found;
    }
    return nullptr;
}

std::vector<Element*> Element::Descendants(Kind kind) {
    std::vector<Element*> found;
    for (const CComPtr<Element>& child : m_children) {
        if (child->m_kind == kind) found.push_back(child.get());
        const std::vector<Element*> below = child->Descendants(kind);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

// Starts at the parent, so an element is not its own ancestor, and returns the nearest match.
Element* Element::Ancestor(Kind kind) const {
    for (Element* p = m_pParent; p; p = p->m_pParent) {
        if (p->m_kind == kind) return p;
    }
    return nullptr;
}

HRESULT Element::FindChild(const wchar_t* name, REFIID iid, void** out) {
    AssertUiThread("FindChild");
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!name) return E_INVALIDARG;
    Element* found = FindDescendant(name);
    // A name that is not found gives E_FAIL, while an element found without the wanted interface
    // gives E_NOINTERFACE.
    return found ? found->QueryInterface(iid, out) : E_FAIL;
}

HRESULT Element::GetParent(IRDElement** parent) {
    if (!parent) return E_POINTER;
    *parent = m_pParent ? m_pParent->AsElement() : nullptr;
    if (*parent) (*parent)->AddRef();
    // S_FALSE with a null parent tells a root from a failed call.
    return m_pParent ? S_OK : S_FALSE;
}

HRESULT Element::GetChildAt(uint32_t index, IRDElement** child) {
    if (!child) return E_POINTER;
    *child = nullptr;
    if (index >= m_children.size()) return E_INVALIDARG;
    *child = m_children[index]->AsElement();
    (*child)->AddRef();
    return S_OK;
}

HRESULT Element::AppendChild(IRDElement* child) {
    AssertUiThread("AppendChild");
    Element* element = From(child);
    if (!element || element == this || element->m_bDestroyed) return E_INVALIDARG;
    for (Element* p = this; p; p = p->m_pParent) {
        if (p == element) return E_INVALIDARG;  // would make a cycle
    }
    // Keeps the element alive between the old parent dropping its reference and the push below.
    // Appending a child that is already here takes the same path and moves it to the end.
    CComPtr<Element> hold(element);
    if (element->m_pParent) element->m_pParent->RemoveChild(child);
    element->m_pParent = this;
    m_children.push_back(hold);
    LayoutChild(*element);
    return S_OK;
}

HRESULT Element::RemoveChild(IRDElement* child) {
    AssertUiThread("RemoveChild");
    Element* element = From(child);
    const auto it = std::find_if(m_children.begin(), m_children.end(),
                                 [&](const CComPtr<Element>& c) { return c.get() == element; });
    if (it == m_children.end()) return E_INVALIDARG;
    // Cleared before the erase, which may drop the last reference and delete the element. A null
    // or foreign child has found no match above and never gets here.
    element->m_pParent = nullptr;
    m_children.erase(it);
    return S_OK;
}

HRESULT Element::SetText(const wchar_t* text) {
    AssertUiThread("SetText");
    m_strText = text ? text : L"";
    // The text decides the size until SetRect has fixed one, so only an unsized element has to be
    // placed again.
    if (m_pParent && !m_bSized) m_pParent->LayoutChild(*this);
    return S_OK;
}

HRESULT Element::GetText(BSTR* text) { return PutText(m_strText, text); }

std::wstring Element::ShownText() const {
    const FontMetrics& font = FindFont(m_strFont);
    // A maxwidth above 0 takes precedence over the element's own width. The limit matters only
    // with an ellipsis value of 0 or more; below that the text is shown whole.
    const int limit = m_nMaxWidth > 0 ? m_nMaxWidth : (m_bSized ? m_rect.cx : 0);
    return m_nEllipsisTail >= 0 ? Ellipsize(font, m_strText, limit, m_nEllipsisTail) : m_strText;
}

HRESULT Element::SetVisible(bool visible) {
    AssertUiThread("SetVisible");
    m_bVisible = visible;
    return S_OK;
}

HRESULT Element::SetEnabled(bool enabled) {
    AssertUiThread("SetEnabled");
    m_bEnabled = enabled;
    return S_OK;
}

// A visible element inside a hidden one counts as hidden, so the whole chain up to the root is
// checked.
bool Element::IsShown() const {
    for (const Element* e = this; e; e = e->m_pParent) {
        if (!e->m_bVisible) return false;
    }
    return true;
}

// Stores the rect without applying limits, raising an event or setting m_bSized. LayoutChild needs
// this: an element sized by its text must go on being measured after it has been placed.
void Element::SetRectQuiet(const RDRect& rect) { m_rect = rect; }

HRESULT Element::SetRect(const RDRect& requested) {
    AssertUiThread("SetRect");
    RDRect rect = requested;
    // m_limits keeps the minimum in x and y and the maximum in cx and cy, and 0 means no limit.
    // The maximum is applied last and wins: with a minimum of 300 and a maximum of 200, a request
    // for 100 becomes 300 and then 200.
    if (m_limits.x) rect.cx = std::max(rect.cx, m_limits.x);
    if (m_limits.y) rect.cy = std::max(rect.cy, m_limits.y);
    if (m_limits.cx) rect.cx = std::min(rect.cx, m_limits.cx);
    if (m_limits.cy) rect.cy = std::min(rect.cy, m_limits.cy);
    const bool resized = rect.cx != m_rect.cx || rect.cy != m_rect.cy;
    m_rect = rect;
    // From here on the element has a fixed size and its text no longer determines it. The position
    // also becomes the near margins, or the next layout would move the element back to its old
    // offset.
    m_bSized = true;
    m_margins.l = rect.x;
    m_margins.t = rect.y;
    if (resized) {
        Resized();
        // An element of a conversation item sizes the item: the view places its items anew.
        Element* view = m_pParent ? m_pParent->m_pParent : nullptr;
        if (view && view->m_items) view->m_items->Layout();
    }
    return S_OK;
}

HRESULT Element::GetRect(RDRect* rect) {
    if (!rect) return E_POINTER;
    *rect = m_rect;
    return S_OK;
}

HRESULT Element::SetAttribute(const wchar_t* nameText, const wchar_t* valueText) {
    AssertUiThread("SetAttribute");
    if (!nameText || !valueText) return E_POINTER;
    const std::wstring name = nameText;
    const std::wstring value = valueText;
    const std::vector<int32_t> ints = ParseInts(value);
    if (name == L"name") return SetName(valueText);
    if (name == L"text") return SetText(valueText);
    if (name == L"caption") return SetCaption(valueText);
    if (name == L"visible") return SetVisible(ParseBool(value));
    if (name == L"enabled") return SetEnabled(ParseBool(value));
    if (name == L"checked") return SetChecked(ParseBool(value));
    if (name == L"progress") return SetProgress(ints.empty() ? 0 : ints[0]);
    if (name == L"pos" || name == L"size") {
        if (ints.size() != 2) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "attribute %ls needs two numbers, not \"%ls\"", nameText, valueText);
            return E_INVALIDARG;
        }
        RDRect rect = m_rect;
        if (name == L"pos") {
            rect.x = ints[0];
            rect.y = ints[1];
            // A position alone must not go through SetRect, which would set m_bSized and stop the
            // text from sizing the element. It is stored as the near margins, and the parent then
            // works out the final place from the anchors.
            m_rect.x = rect.x;
            m_rect.y = rect.y;
            m_margins.l = rect.x;
            m_margins.t = rect.y;
            if (m_pParent) m_pParent->LayoutChild(*this);
            return S_OK;
        }
        rect.cx = ints[0];
        rect.cy = ints[1];
        return SetRect(rect);
    }
    if (name == L"margins") {
        if (ints.size() != 4) return E_INVALIDARG;
        m_margins = {ints[0], ints[1], ints[2], ints[3]};
        // Tells LayoutChild that the right and bottom margins were given, so that it does not
        // derive them from the current rects.
        m_bFarMargins = true;
        if (m_pParent) m_pParent->LayoutChild(*this);
        return S_OK;
    }
    if (name == L"minsize" || name == L"maxsize") {
        if (ints.size() != 2) return E_INVALIDARG;
        // Each attribute changes its own half of the limits and passes the other half through. The
        // current rect stays as it is; the new limits count from the next SetRect.
        return name == L"minsize" ? SetSizeLimits(ints[0], ints[1], m_limits.cx, m_limits.cy)
                                  : SetSizeLimits(m_limits.x, m_limits.y, ints[0], ints[1]);
    }
    if (name == L"anchors") {
        m_strAnchors = value;
        if (m_pParent) m_pParent->LayoutChild(*this);
        return S_OK;
    }
    if (name == L"font") {
        // An unknown font is logged but stored all the same, so the attribute reads back as it was
        // set.
        if (!IsKnownFont(value)) vxsyslog(VXLOG_WARNING, kTag, __LINE__, "unknown font \"%ls\"", valueText);
        m_strFont = value;
        if (m_pParent && !m_bSized) m_pParent->LayoutChild(*this);
        return S_OK;
    }
    // These affect neither the rect nor the parent, so nothing is laid out. A name with no field
    // of its own is kept as text, which is how "rowheight" and "pagecontainer" reach RefreshCells
    // and SelectTab.
    if (name == L"color") m_dwColor = ParseColor(value);
    else if (name == L"background") m_dwBackground = ParseColor(value);
    else if (name == L"maxwidth") m_nMaxWidth = ints.empty() ? 0 : ints[0];
    else if (name == L"ellipsis") m_nEllipsisTail = ints.empty() ? -1 : ints[0];
    else m_otherAttributes[name] = value;
    return S_OK;
}

// Reads the live fields and not the text once set, so the result may be in another form: a
// "visible" set as "true" reads as "1". A name that was never set gives an empty string.
std::wstring Element::Attribute(const std::wstring& name) const {
    if (name == L"name") return m_strName;
    if (name == L"text") return m_strText;
    if (name == L"caption") return m_strCaption;
    if (name == L"visible") return m_bVisible ? L"1" : L"0";
    if (name == L"enabled") return m_bEnabled ? L"1" : L"0";
    if (name == L"checked") return m_bChecked ? L"1" : L"0";
    if (name == L"progress") return std::to_wstring(m_dwProgress);
    if (name == L"pos") return IntsText({m_rect.x, m_rect.y});
    if (name == L"size") return IntsText({m_rect.cx, m_rect.cy});
    if (name == L"margins") return IntsText({m_margins.l, m_margins.t, m_margins.r, m_margins.b});
    if (name == L"anchors") return m_strAnchors;
    if (name == L"font") return m_strFont;
    if (name == L"color") return ColorText(m_dwColor);
    if (name == L"background") return ColorText(m_dwBackground);
    if (name == L"maxwidth") return std::to_wstring(m_nMaxWidth);
    if (name == L"ellipsis") return std::to_wstring(m_nEllipsisTail);
    const auto it = m_otherAttributes.find(name);
    return it == m_otherAttributes.end() ? std::wstring() : it->second;
}

HRESULT Element::GetAttribute(const wchar_t* name, BSTR* value) {
    if (!name) return E_POINTER;
    return PutText(Attribute(name), value);
}

HRESULT Element::Measure(int32_t* cx, int32_t* cy) {
    if (!cx || !cy) return E_POINTER;
    // With an ellipsis the shortened text is measured, so the element is as wide as what it shows.
    // The width is then cut to maxwidth; the height is left as measured.
    const TextSize size = MeasureText(FindFont(m_strFont), m_nEllipsisTail >= 0 ? ShownText() : m_strText);
    *cx = m_nMaxWidth > 0 ? std::min(size.cx, m_nMaxWidth) : size.cx;
    *cy = size.cy;
    return S_OK;
}

void Element::LayoutChild(Element& child) {
    if (m_items) {
        m_items->Layout();  // a view places its items itself
        return;
    }
    RDRect rect = child.m_rect;
    // Without a fixed size the element is measured anew at each layout, so text, font and ellipsis
    // changes take effect here.
    if (!child.m_bSized) {
        int32_t cx = 0, cy = 0;
        child.Measure(&cx, &cy);
        rect.cx = cx;
        rect.cy = cy;
    }
    // The first layout in a parent that has a size records the far margins, and later ones reuse
    // them. A child at x 10 with width 50 in a parent 200 wide gets a right margin of 140. When
    // the parent grows to 300, "LEFT,RIGHT" stretches the child to 150, and "RIGHT" alone moves it
    // to 110.
    if (!child.m_bFarMargins && child.m_bSized && m_rect.cx > 0 && m_rect.cy > 0) {
        child.m_margins.r = m_rect.cx - child.m_margins.l - rect.cx;
        child.m_margins.b = m_rect.cy - child.m_margins.t - rect.cy;
        child.m_bFarMargins = true;
    }
    const Anchors a = ParseAnchors(child.m_strAnchors);
    Place(a.left, a.right, a.hcenter, m_rect.cx, child.m_margins.l, child.m_margins.r, rect.x, rect.cx);
    Place(a.top, a.bottom, a.vcenter, m_rect.cy, child.m_margins.t, child.m_margins.b, rect.y, rect.cy);
    // Only a changed size goes further down. A child that merely moved needs no new layout inside,
    // because its children's rects are relative to it.
    const bool resized = rect.cx != child.m_rect.cx || rect.cy != child.m_rect.cy;
    child.SetRectQuiet(rect);
    if (resized) child.Resized();
}

// The children are placed before the event goes out, so a handler that reads their rects sees the
// new ones.
void Element::Resized() {
    Layout();
    CComPtr<IMVData> bag = NewBag();
    bag->SetInt("cx", m_rect.cx);
    bag->SetInt("cy", m_rect.cy);
    RaiseWith(1101, bag);
}

HRESULT Element::Layout() {
    AssertUiThread("Layout");
    // The copy keeps the loop valid and the children alive, because a child that is resized raises
    // an event whose handlers may add or remove children.
    const std::vector<CComPtr<Element>> children = m_children;
    if (m_items) {
        m_items->Layout();
    } else {
        for (const CComPtr<Element>& child : children) LayoutChild(*child);
    }
    if (m_kind == Kind::kListView) RefreshCells();
    return S_OK;
}

HRESULT Element::GetBag(IMVData** bag) {
    if (!bag) return E_POINTER;
    *bag = m_bag;
    if (*bag) (*bag)->AddRef();
    return m_bag ? S_OK : S_FALSE;
}

HRESULT Element::SetBag(IMVData* bag) {
    m_bag = bag;
    return S_OK;
}

ScreenSurface& Element::Screen() {
    // The surface is created on first use, so elements that are not asked for one carry just a
    // null pointer.
    if (!m_screen) m_screen = std::make_unique<ScreenSurface>();
    return *m_screen;
}

HRESULT Element::AddReleaseSink(IElementReleaseSink* sink) {
    return AddSinkTo(m_releaseSinks, sink, m_bDestroyed, "AddReleaseSink");
}

HRESULT Element::RemoveReleaseSink(IElementReleaseSink* sink) {
    return RemoveSinkFrom(m_releaseSinks, sink, "RemoveReleaseSink");
}

HRESULT Element::Destroy() {
    AssertUiThread("Destroy");
    if (m_bDestroyed) return S_FALSE;
    // The parent and the open list may hold the last references, and both let go further down.
    // Without this one the object could be deleted in the middle of the method.
    CComPtr<Element> hold(this);
    // Marked first: a handler of 4098 that destroys the element again must not raise it again.
    m_bDestroyed = true;
    RaiseWith(4098, nullptr);
    const std::vector<CComPtr<Element>> children = m_children;
    // A child takes itself out of m_children at the end of its own Destroy, so the loop must run
    // over a copy.
    for (const CComPtr<Element>& child : children) child->Destroy();
    // The release sinks hear of it after the children are gone but before this element's own
    // references are dropped. The list is copied because a sink may remove itself during the call.
    for (const CComPtr<IElementReleaseSink>& sink : std::vector(m_releaseSinks)) sink->OnElementReleased(AsElement());
    m_releaseSinks.clear();
    m_subscriptions.clear();
    m_hooks.clear();
    m_pageFactory.Release();
    m_pageContainer.Release();
    m_cellSink.Release();
    m_pages.clear();
    m_cells.clear();
    m_menuOwner.Release();
    m_bag.Release();
    if (m_items) m_items->Clear();
    // The page of a tab button goes with it: a button made later at its address gets none.
    if (m_kind == Kind::kTabButton) {
        // This must come before RemoveChild below, which clears m_pParent and with it the way up
        // to the tab control.
        if (Element* tabs = Ancestor(Kind::kTabControl)) tabs->m_pages.erase(this);
    }
    if (m_part) m_part->OnDestroyed();
    if (m_pParent) m_pParent->RemoveChild(AsElement());
    RemoveOpenWindow(this);
    return S_OK;
}

HRESULT Element::SetChecked(bool checked) {
    AssertUiThread("SetChecked");
    m_bChecked = checked;
    return S_OK;
}

// Returns the name of the first checked child, or an empty string when none is checked; having no
// selection is not an error.
HRESULT Element::GetSelectedId(BSTR* id) {
    for (const CComPtr<Element>& item : m_children) {
        if (item->m_kind == Kind::kCheckButton && item->m_bChecked) return PutText(item->m_strName, id);
    }
    return PutText(L"", id);
}

// Sets the checks without raising an event, unlike a click on an item of a radio group. A null or
// empty id, or one that matches no item, leaves all check buttons unchecked.
HRESULT Element::SelectItem(const wchar_t* id) {
    AssertUiThread("SelectItem");
    const std::wstring wanted = id ? id : L"";
    for (const CComPtr<Element>& item : m_children) {
        if (item->m_kind == Kind::kCheckButton) item->m_bChecked = !wanted.empty() && item->m_strName == wanted;
    }
    return S_OK;
}

HRESULT Element::SetProgress(uint32_t percent) {
    AssertUiThread("SetProgress");
    m_dwProgress = std::min<uint32_t>(percent, 100);
    return S_OK;
}

HRESULT Element::SetPageFactory(ITabPageFactory* factory) {
    AssertUiThread("SetPageFactory");
    m_pageFactory = factory;
    return S_OK;
}

HRESULT Element::SetPageContainer(IRDElement* container) {
    AssertUiThread("SetPageContainer");
    // Null clears the container and succeeds. A non-null object that is not an Element is refused,
    // but the earlier container is gone by then as well.
    m_pageContainer = From(container);
    return container && !m_pageContainer ? E_INVALIDARG : S_OK;
}

HRESULT Element::SelectTab(IRDElement* tabButton) {
    AssertUiThread("SelectTab");
    Element* button = From(tabButton);
    // The button must belong to this very control: with nested tab controls its nearest tab
    // control counts, so an outer one refuses the buttons of an inner one.
    if (!button || button->m_kind != Kind::kTabButton || button->Ancestor(Kind::kTabControl) != this)
        return E_INVALIDARG;
    CComPtr<Element> hold(this);
    for (Element* tab : Descendants(Kind::kTabButton)) tab->m_bPushed = tab == button;
    // A page is created at the first selection of its button and found in m_pages afterwards. If
    // the factory fails or returns a foreign object nothing is stored, so the next selection asks
    // again. The page goes into the container that was set, else into the descendant named by the
    // attribute, else into the control itself.
    if (!m_pages.count(button) && m_pageFactory) {
        Element* container = m_pageContainer ? m_pageContainer.get() : FindDescendant(Attribute(L"pagecontainer"));
        CComPtr<IRDElement> page;
        if (SUCCEEDED(m_pageFactory->CreatePage(button->AsElement(), (container ? container : this)->AsElement(), &page)) &&
            From(page)) {
            m_pages[button] = From(page);
        }
    }
    // Shows the selected button's page and hides the others. If the button has no page, all of
    // them are hidden, and the event below is raised all the same.
    for (const auto& [owner, page] : m_pages) page->m_bVisible = owner == button;
    CComPtr<IMVData> bag = NewBag();
    bag->SetBool("bPushed", true);
    bag->SetInterface("pTabButton", IID_OF(IRDTabButton), static_cast<IRDTabButton*>(button));
    return RaiseWith(865, bag);
}

HRESULT Element::GetSelectedTab(IRDElement** tabButton) {
    if (!tabButton) return E_POINTER;
    *tabButton = nullptr;
    for (Element* tab : Descendants(Kind::kTabButton)) {
        if (tab->m_bPushed) {
            *tabButton = tab->AsElement();
            tab->AddRef();
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT Element::SetCellSink(IListCellSink* sink) {
    AssertUiThread("SetCellSink");
    m_cellSink = sink;
    return S_OK;
}

HRESULT Element::AddColumn(const wchar_t* cellTemplate, const wchar_t* name, int32_t width) {
    AssertUiThread("AddColumn");
    if (width <= 0) return E_INVALIDARG;
    // No cells are made here; those of a new column appear with the next RefreshCells.
    m_columns.push_back({cellTemplate ? cellTemplate : L"", name ? name : L"", width});
    return S_OK;
}

HRESULT Element::SetItemCount(uint32_t count) {
    AssertUiThread("SetItemCount");
    m_dwItemCount = count;
    // Cells that exist already are not filled again. If the data changed but the count did not,
    // RedrawRow is what asks the sink for new content.
    RefreshCells();
    return S_OK;
}

void Element::DropCellsFrom(uint32_t row) {
    // Keys sort by row and then by column, so this is the first cell of the given row and all
    // later ones follow. A cell leaves the map before Destroy runs its handlers, and the local
    // reference keeps it alive until then.
    for (auto it = m_cells.lower_bound({row, 0}); it != m_cells.end();) {
        CComPtr<Element> cell = it->second;
        it = m_cells.erase(it);
        cell->Destroy();
    }
}

// Creates (16) and fills (8) the cells of the rows the view's height shows, each once; the cells
// of rows it no longer shows go.
void Element::RefreshCells() {
    const std::vector<int32_t> ints = ParseInts(Attribute(L"rowheight"));
    const int32_t rowHeight = ints.empty() || ints[0] <= 0 ? kDefaultRowHeight : ints[0];
    // Rounds up so that a partly visible last row gets its cells: a height of 100 with rows of 24
    // gives 123 / 24 = 5. A height of 0 gives no rows, and the item count caps the result.
    const uint32_t visibleRows =
        std::min<uint32_t>(m_dwItemCount, (std::max(0, m_rect.cy) + rowHeight - 1) / rowHeight);
    CComPtr<Element> hold(this);
    DropCellsFrom(visibleRows);
    for (uint32_t row = 0; row < visibleRows; ++row) {
        int32_t x = 0;
        for (uint32_t column = 0; column < m_columns.size(); ++column) {
            const Column& c = m_columns[column];
            const std::pair key(row, column);
            if (!m_cells.count(key)) {
                CComPtr<Element> cell(Create(Kind::kContainer));
                cell->m_strName = c.name + L"_" + std::to_wstring(row);
                // Sized before it is appended, so the layout in AppendChild does not measure the
                // empty container. With rows of 24, row 2 of a column that starts at 80 lies at
                // 80,48.
                cell->SetRect({x, static_cast<int32_t>(row) * rowHeight, c.width, rowHeight});
                AppendChild(cell->AsElement());
                if (!c.cellTemplate.empty()) {
                    CComPtr<Element> content;
                    CreateFromTemplate(c.cellTemplate, cell, content);
                }
                m_cells[key] = cell;
                // The sink is called once the cell has been attached, filled from its template and
                // entered in the map, so it can look up named elements in the cell.
                if (m_cellSink) {
                    m_cellSink->OnCell(16, row, column, cell->AsElement());
                    m_cellSink->OnCell(8, row, column, cell->AsElement());
                }
            }
            x += c.width;
        }
    }
}

HRESULT Element::RedrawRow(uint32_t row) {
    AssertUiThread("RedrawRow");
    if (row >= m_dwItemCount) return E_INVALIDARG;
    // The sink may change the cells while it fills one, hence the copy. A valid row that is
    // scrolled out of the shown range has no cells, and the call succeeds without doing anything.
    for (const auto& [key, cell] : std::map(m_cells)) {
        if (key.first == row && m_cellSink) m_cellSink->OnCell(8, row, key.second, cell->AsElement());
    }
    return S_OK;
}

HRESULT Element::AddItem(const wchar_t* name, const wchar_t* text, IRDElement** item) {
    AssertUiThread("AddItem");
    CComPtr<Element> created(Create(Kind::kMenuItem));
    created->m_strName = name ? name : L"";
    created->SetText(text);
    AppendChild(created->AsElement());
    // The caller may pass null if it does not need the item, since the menu holds it as a child. A
    // returned item carries a reference of its own.
    if (item) {
        *item = created->AsElement();
        created->AddRef();
    }
    return S_OK;
}

HRESULT Element::Popup(IRDElement* owner, int32_t x, int32_t y) {
    AssertUiThread("Popup");
    m_menuOwner = owner;
    m_rect.x = x;
    m_rect.y = y;
    // A shown menu is an open top-level window until it closes.
    if (!m_bVisible) AddOpenWindow(this);
    m_bVisible = true;
    return S_OK;
}

HRESULT Element::ChooseItem(const wchar_t* name) {
    AssertUiThread("ChooseItem");
    if (!name || !m_bVisible) return E_INVALIDARG;
    Element* item = FindDescendant(name);
    // A choice is refused unless the name belongs to a visible, enabled menu item, and the menu
    // then stays open.
    if (!item || item->m_kind != Kind::kMenuItem || !item->m_bVisible || !item->m_bEnabled) return E_INVALIDARG;
    CComPtr<Element> hold(item), holdMenu(this);
    // Taken before CloseMenu, which releases m_menuOwner. The menu is closed by the time the
    // item's handlers run, so they may open it again or show another.
    CComPtr<IRDElement> owner = m_menuOwner;
    CloseMenu();
    CComPtr<IMVData> bag = NewBag();
    bag->SetStr("name", name);
    if (owner) bag->SetInterface("frame", IID_OF(IRDElement), owner);
    return item->RaiseWith(102, bag);
}

HRESULT Element::CloseMenu() {
    AssertUiThread("CloseMenu");
    CComPtr<Element> hold(this);  // the open list may hold the last reference
    if (m_bVisible) RemoveOpenWindow(this);
    m_bVisible = false;
    m_menuOwner.Release();
    return S_OK;
}

HRESULT Element::ShowWindow(uint32_t command) {
    AssertUiThread("ShowWindow");
    if (command != 0 && command != 5 && command != 9) return E_INVALIDARG;
    m_dwShowState = command;
    // 0 hides the window and the other two commands show it; the command itself is kept in
    // m_dwShowState.
    m_bVisible = command != 0;
    return S_OK;
}

HRESULT Element::SetCaption(const wchar_t* caption) {
    AssertUiThread("SetCaption");
    m_strCaption = caption ? caption : L"";
    return S_OK;
}

HRESULT Element::GetCaption(BSTR* caption) { return PutText(m_strCaption, caption); }

HRESULT Element::SetSizeLimits(int32_t minCx, int32_t minCy, int32_t maxCx, int32_t maxCy) {
    AssertUiThread("SetSizeLimits");
    m_limits = {minCx, minCy, maxCx, maxCy};
    return S_OK;
}

HRESULT Element::CloseWindow() {
    AssertUiThread("CloseWindow");
    if (m_bDestroyed) return E_FAIL;
    CComPtr<Element> hold(this);
    int64_t keep = 0;
    // The hooks decide whether the window closes: one that leaves 1 in the result keeps it open,
    // and the caller gets S_FALSE. Otherwise the event below goes out while the window and its
    // children are still whole, and Destroy follows.
    SendMessage(906, nullptr, &keep);
    if (keep == 1) return S_FALSE;
    RaiseWith(256, nullptr);
    Destroy();
    return S_OK;
}

// An event id of 0 subscribes to all numbered events. Duplicates are accepted here and filtered
// out when an event is raised.
HRESULT Element::Subscribe(uint32_t eventId, IElementEventSink* sink) {
    AssertUiThread("Subscribe");
    if (!sink) return E_POINTER;
    if (m_bDestroyed) return E_FAIL;
    m_subscriptions.emplace_back(eventId, sink);
    return S_OK;
}

// Drops all entries of the sink at once, whatever their ids, unlike the removal of hooks and
// release sinks, which takes one entry at a time.
HRESULT Element::Unsubscribe(IElementEventSink* sink) {
    AssertUiThread("Unsubscribe");
    const size_t before = m_subscriptions.size();
    std::erase_if(m_subscriptions, [&](const auto& s) { return s.second.get() == sink; });
    return before == m_subscriptions.size() ? S_FALSE : S_OK;
}

HRESULT Element::RaiseWith(uint32_t eventId, IMVData* record) {
    CComPtr<Element> hold(this);
    // A missing record is replaced by an empty one, so sinks can read from the bag without testing
    // for null. All sinks of one event share the same bag.
    CComPtr<IMVData> bag = record ? CComPtr<IMVData>(record) : NewBag();
    // A copy: handlers may subscribe, unsubscribe or destroy the element meanwhile. A sink that
    // subscribed the event more than once (by its id and by 0) hears it once.
    std::vector<CComPtr<IElementEventSink>> sinks;
    for (const auto& [id, sink] : m_subscriptions) {
        if ((id == 0 || id == eventId) && std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) sinks.push_back(sink);
    }
    for (const CComPtr<IElementEventSink>& sink : sinks) sink->OnEvent(eventId, AsElement(), bag);
    return S_OK;
}

HRESULT Element::RaiseEvent(uint32_t eventId, IMVData* record) {
    AssertUiThread("RaiseEvent");
    return RaiseWith(eventId, record);
}

HRESULT Element::RaiseNamedEvent(const wchar_t* name, IMVData* record) {
    AssertUiThread("RaiseNamedEvent");
    if (!name) return E_POINTER;
    CComPtr<Element> hold(this);
    CComPtr<IMVData> bag = record ? CComPtr<IMVData>(record) : NewBag();
    std::vector<CComPtr<IElementEventSink>> sinks;
    // Named events have no number to match, so they go to all subscribers, including those that
    // asked for a single event id.
    for (const auto& s : m_subscriptions) {
        if (std::find(sinks.begin(), sinks.end(), s.second) == sinks.end()) sinks.push_back(s.second);
    }
    for (const CComPtr<IElementEventSink>& sink : sinks) sink->OnNamedEvent(name, AsElement(), bag);
    return S_OK;
}

HRESULT Element::AddHandler(IElementMessageSink* sink) {
    return AddSinkTo(m_hooks, sink, m_bDestroyed, "AddHandler");
}

HRESULT Element::RemoveHandler(IElementMessageSink* sink) { return RemoveSinkFrom(m_hooks, sink, "RemoveHandler"); }

HRESULT Element::SendMessage(uint32_t message, IMVData* record, int64_t* result) {
    AssertUiThread("SendMessage");
    CComPtr<Element> hold(this);
    CComPtr<IMVData> bag = record ? CComPtr<IMVData>(record) : NewBag();
    int64_t local = 0;
    // Hooks get a valid result pointer even if the caller wants none. It starts at 0 and is
    // shared: a later hook sees what an earlier one wrote and may overwrite it, so the last writer
    // decides.
    int64_t* out = result ? result : &local;
    *out = 0;
    for (const CComPtr<IElementMessageSink>& sink : std::vector(m_hooks)) sink->OnMessage(AsElement(), message, bag, out);
    return S_OK;
}

HRESULT Element::SendPlain(uint32_t message) { return SendMessage(message, nullptr, nullptr); }

// The common gate of the input methods. Refused input gives E_ACCESSDENIED and a log line, so a
// caller can tell it from input that simply had no effect.
HRESULT Element::AcceptsInput(const char* what) const {
    if (!m_bDestroyed && IsShown() && m_bEnabled) return S_OK;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "%s on \"%ls\" ignored: hidden, disabled or gone", what, m_strName.c_str());
    return E_ACCESSDENIED;
}

// The hooks get their three messages first, then the kind changes its state, and event 4099 comes
// last, so its handlers see the new state. The reference held here keeps the element valid when
// one of them destroys it.
HRESULT Element::InputClick() {
    AssertUiThread("InputClick");
    if (HRESULT hr = AcceptsInput("click"); FAILED(hr)) return hr;
    CComPtr<Element> hold(this);
    SendPlain(105);
    SendPlain(106);
    SendPlain(109);
    switch (m_kind) {
        case Kind::kCheckButton: {
            // In a radio group a click checks this button and clears its siblings, so clicking the
            // checked one leaves it checked, and the group raises the event. Outside a group the
            // button toggles and raises its own.
            Element* group = m_pParent && m_pParent->m_kind == Kind::kRadioGroup ? m_pParent : nullptr;
            if (group) {
                for (const CComPtr<Element>& c : group->m_children) c->m_bChecked = c.get() == this;
                CComPtr<IMVData> bag = NewBag();
                bag->SetStr("strSelected", m_strName.c_str());
                group->RaiseWith(640, bag);
            } else {
                m_bChecked = !m_bChecked;
                CComPtr<IMVData> bag = NewBag();
                bag->SetBool("bChecked", m_bChecked);
                RaiseWith(352, bag);
            }
            break;
        }
        case Kind::kTabButton:
            if (Element* tabs = Ancestor(Kind::kTabControl)) tabs->SelectTab(AsElement());
            break;
        case Kind::kMenuItem:
            // Returns at once: a chosen item raises 102 through ChooseItem and not the 4099 of a
            // plain click.
            if (Element* menu = Ancestor(Kind::kMenu)) return menu->ChooseItem(m_strName.c_str());
            break;
        default: break;
    }
    // The handlers above may have destroyed the element, for example a button that closes its
    // window. The click still counts as done.
    if (m_bDestroyed) return S_OK;
    return RaiseWith(4099, nullptr);
}

// A double click includes a complete click with all its effects, so a check button toggles once
// before 113 goes to the hooks and then to the subscribers.
HRESULT Element::InputDoubleClick() {
    AssertUiThread("InputDoubleClick");
    if (HRESULT hr = InputClick(); FAILED(hr)) return hr;
    if (m_bDestroyed) return S_OK;
    SendPlain(113);
    return RaiseWith(113, nullptr);
}

HRESULT Element::InputHover() {
    AssertUiThread("InputHover");
    if (HRESULT hr = AcceptsInput("hover"); FAILED(hr)) return hr;
    CComPtr<Element> hold(this);
    SendPlain(102);
    SendPlain(101);
    // Over a list view's cell (or inside one) the row under the pointer becomes the hot item.
    if (Element* list = Ancestor(Kind::kListView)) {
        for (const auto& [key, cell] : std::map(list->m_cells)) {
            bool inside = false;
            // Walks up from the hovered element until it meets the cell, so a text deep inside a
            // cell counts as well. The first match ends the search, and the row is the first half
            // of its key.
            for (const Element* e = this; e && !inside; e = e->m_pParent) inside = e == cell.get();
            if (!inside) continue;
            CComPtr<IMVData> bag = NewBag();
            bag->SetInt("nItem", static_cast<int32_t>(key.first));
            return list->RaiseWith(1160, bag);
        }
    }
    return S_OK;
}

HRESULT Element::InputKey(uint32_t key) {
    AssertUiThread("InputKey");
    if (HRESULT hr = AcceptsInput("key"); FAILED(hr)) return hr;
    CComPtr<Element> hold(this);
    CComPtr<IMVData> bag = NewBag();
    bag->SetDWord("key", key);
    // Message 203 comes first and 204 last, with an edit's events between them. Key 13 raises 458
    // in addition to 453, not in its place. One bag with the key serves both messages and 453.
    SendMessage(203, bag, nullptr);
    if (m_kind == Kind::kEdit) {
        RaiseWith(453, bag);
        if (key == 13) RaiseWith(458, nullptr);
    }
    return SendMessage(204, bag, nullptr);
}

HRESULT Element::InputType(const std::wstring& text) {
    AssertUiThread("InputType");
    if (m_kind != Kind::kEdit) return E_INVALIDARG;
    if (HRESULT hr = AcceptsInput("typing"); FAILED(hr)) return hr;
    for (wchar_t c : text) {
        // The character is added before its key is sent, so handlers of the key events read the
        // text with it. If a handler hides or disables the edit, the next character is added, its
        // key is refused and typing stops there.
        m_strText += c;
        if (HRESULT hr = InputKey(static_cast<uint32_t>(c)); FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace ui

namespace ui {

void Element::SetEventContext(IPluginContext* context) {
    AssertUiThread("SetEventContext");
    // Kinds without an item list ignore the context, so callers need not check the kind first.
    if (m_items) m_items->SetEventContext(context);
}

HRESULT Element::SetViewOption(uint32_t which, bool) {
    AssertUiThread("SetViewOption");
    return which <= 1 ? S_OK : E_INVALIDARG;
}

// This and the methods below use m_items without a test. It exists only in a conversation view,
// the one kind for which CastTo hands out this interface; a direct call on an Element of another
// kind would go through a null pointer.
HRESULT Element::InsertItem(IMVData* record, uint32_t) {
    AssertUiThread("InsertItem");
    if (m_bDestroyed) return E_FAIL;
    return m_items->Insert(record);
}

HRESULT Element::DeleteItemByTag(uint32_t tag) {
    AssertUiThread("DeleteItemByTag");
    return m_items->DeleteByTag(tag);
}

uint32_t Element::GetInsertedItemCount() { return m_items->Count(); }

HRESULT Element::GetScrollRange(int32_t* min, int32_t* max) {
    if (!min || !max) return E_POINTER;
    *min = 0;
    *max = m_items->ContentHeight();
    return S_OK;
}

int32_t Element::GetScrollPos() { return m_items->Position(); }

HRESULT Element::SetScrollPos(int32_t pos) {
    AssertUiThread("SetScrollPos");
    // The position is passed on as given, and S_OK says nothing about where the view ended up;
    // GetScrollPos tells.
    m_items->SetPosition(pos);
    return S_OK;
}

HRESULT Element::ScrollToEnd() {
    AssertUiThread("ScrollToEnd");
    m_items->ScrollToEnd();
    return S_OK;
}

HRESULT Element::SuspendRedraw() {
    AssertUiThread("SuspendRedraw");
    m_items->Suspend();
    return S_OK;
}

HRESULT Element::ResumeRedraw() {
    AssertUiThread("ResumeRedraw");
    // Returns the item list's own result, while SuspendRedraw answers S_OK in any case.
    return m_items->Resume();
}

}  // namespace ui
