// Element: the one object behind every element kind of the framework. It answers the element
// interface, its kind's interface, the event source and the message hook; typed attributes,
// children, layout and the framework-raised events live here. Input (click, key, ...) enters
// through the Input* operations, which the test driver and the host's own input both use.
// Main loop only (asserted). The reference count is plain: one thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/host/ui/element_kind.h"
#include "platform/host/ui/element_part.h"
#include "platform/host/ui/ui_interfaces.h"

struct IPluginContext;

namespace ui {

class ConversationItems;
class ScreenSurface;

struct Margins {
    int32_t l = 0, t = 0, r = 0, b = 0;
};

class Element final : public IRDContainer,
                      public IRDText,
                      public IRDPicture,
                      public IRDButton,
                      public IRDCheckButton,
                      public IRDRadioGroup,
                      public IRDEdit,
                      public IRDProgressBar,
                      public IRDControl,
                      public IRDTabButton,
                      public IRDTabControl,
                      public IRDListView,
                      public IRDMenuItem,
                      public IRDMenu,
                      public IRDWindow,
                      public IRDConversationView,
                      public IElementEventSource,
                      public IElementMessageHook {
public:
    // A new element with no reference; the caller's CComPtr takes the first.
    static Element* Create(Kind kind);
    // The Element behind any interface of one, or null.
    static Element* From(IUnknown* unknown);

    Kind GetKind() const { return m_kind; }
    IRDElement* AsElement() { return static_cast<IRDContainer*>(this); }
    const std::wstring& Name() const { return m_strName; }
    const std::wstring& Text() const { return m_strText; }
    // The text as shown: ellipsized to the max width, or the check and progress state.
    std::wstring ShownText() const;
    const RDRect& Rect() const { return m_rect; }
    Element* Parent() const { return m_pParent; }
    const std::vector<CComPtr<Element>>& Children() const { return m_children; }
    // Visible itself and every ancestor.
    bool IsShown() const;
    std::wstring Attribute(const std::wstring& name) const;
    uint32_t BackgroundColor() const { return m_dwBackground; }
    size_t ReleaseSinkCount() const { return m_releaseSinks.size(); }
    uint32_t TextColor() const { return m_dwColor; }
    // A conversation view's items; null for every other kind.
    const ConversationItems* Items() const { return m_items.get(); }
    // Where a conversation view asks for its items' elements (other kinds ignore it).
    void SetEventContext(IPluginContext* context);
    // The object behind the kind interface of kinds that have one of their own, else null.
    ElementPart* Part() const { return m_part.get(); }

    // Input, as a person gives it; each fails (E_ACCESSDENIED) on a hidden or disabled element.
    HRESULT InputClick();
    HRESULT InputDoubleClick();
    HRESULT InputHover();
    HRESULT InputType(const std::wstring& text);
    HRESULT InputKey(uint32_t key);

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_nRef; }
    ULONG Release() override;

    // IRDElement
    HRESULT GetKindName(BSTR* kind) override;
    HRESULT GetName(BSTR* name) override;
    HRESULT SetName(const wchar_t* name) override;
    HRESULT FindChild(const wchar_t* name, REFIID iid, void** out) override;
    HRESULT GetParent(IRDElement** parent) override;
    uint32_t GetChildCount() override { return static_cast<uint32_t>(m_children.size()); }
    HRESULT GetChildAt(uint32_t index, IRDElement** child) override;
    HRESULT AppendChild(IRDElement* child) override;
    HRESULT RemoveChild(IRDElement* child) override;
    HRESULT SetText(const wchar_t* text) override;
    HRESULT GetText(BSTR* text) override;
    HRESULT SetVisible(bool visible) override;
    bool IsVisible() override { return m_bVisible; }
    bool Visible() const { return m_bVisible; }
    bool Pushed() const { return m_bPushed; }
    HRESULT SetEnabled(bool enabled) override;
    bool IsEnabled() override { return m_bEnabled; }
    HRESULT SetRect(const RDRect& rect) override;
    HRESULT GetRect(RDRect* rect) override;
    HRESULT SetAttribute(const wchar_t* name, const wchar_t* value) override;
    HRESULT GetAttribute(const wchar_t* name, BSTR* value) override;
    HRESULT Measure(int32_t* cx, int32_t* cy) override;
    HRESULT Layout() override;
    HRESULT AddReleaseSink(IElementReleaseSink* sink) override;
    HRESULT RemoveReleaseSink(IElementReleaseSink* sink) override;
    HRESULT Destroy() override;
    bool IsDestroyed() override { return m_bDestroyed; }
    HRESULT GetBag(IMVData** bag) override;
    HRESULT SetBag(IMVData* bag) override;
    // What the window shows (windows only use it).
    ScreenSurface& Screen();

    // IRDCheckButton
    bool IsChecked() override { return m_bChecked; }
    HRESULT SetChecked(bool checked) override;
    // IRDRadioGroup
    HRESULT GetSelectedId(BSTR* id) override;
    HRESULT SelectItem(const wchar_t* id) override;
    // IRDProgressBar
    HRESULT SetProgress(uint32_t percent) override;
    uint32_t GetProgress() override { return m_dwProgress; }
    // IRDTabButton
    bool IsPushed() override { return m_bPushed; }
    // IRDTabControl
    HRESULT SetPageFactory(ITabPageFactory* factory) override;
    HRESULT SetPageContainer(IRDElement* container) override;
    HRESULT SelectTab(IRDElement* tabButton) override;
    HRESULT GetSelectedTab(IRDElement** tabButton) override;
    // IRDListView
    HRESULT SetCellSink(IListCellSink* sink) override;
    HRESULT AddColumn(const wchar_t* cellTemplate, const wchar_t* name, int32_t width) override;
    HRESULT SetItemCount(uint32_t count) override;
    uint32_t GetItemCount() override { return m_dwItemCount; }
    HRESULT RedrawRow(uint32_t row) override;
    // IRDMenu
    HRESULT AddItem(const wchar_t* name, const wchar_t* text, IRDElement** item) override;
    HRESULT Popup(IRDElement* owner, int32_t x, int32_t y) override;
    HRESULT ChooseItem(const wchar_t* name) override;
    HRESULT CloseMenu() override;
    // IRDWindow
    HRESULT ShowWindow(uint32_t command) override;
    uint32_t GetShowState() override { return m_dwShowState; }
    HRESULT SetCaption(const wchar_t* caption) override;
    HRESULT GetCaption(BSTR* caption) override;
    HRESULT SetSizeLimits(int32_t minCx, int32_t minCy, int32_t maxCx, int32_t maxCy) override;
    HRESULT CloseWindow() override;
    // IRDConversationView
    HRESULT SetViewOption(uint32_t which, bool on) override;
    HRESULT InsertItem(IMVData* record, uint32_t flags) override;
    HRESULT DeleteItemByTag(uint32_t tag) override;
    uint32_t GetInsertedItemCount() override;
    HRESULT GetScrollRange(int32_t* min, int32_t* max) override;
    int32_t GetScrollPos() override;
    HRESULT SetScrollPos(int32_t pos) override;
    HRESULT ScrollToEnd() override;
    HRESULT SuspendRedraw() override;
    HRESULT ResumeRedraw() override;

    // IElementEventSource
    HRESULT Subscribe(uint32_t eventId, IElementEventSink* sink) override;
    HRESULT Unsubscribe(IElementEventSink* sink) override;
    uint32_t SubscriptionCount() override { return static_cast<uint32_t>(m_subscriptions.size()); }
    HRESULT RaiseEvent(uint32_t eventId, IMVData* record) override;
    HRESULT RaiseNamedEvent(const wchar_t* name, IMVData* record) override;
    // IElementMessageHook
    HRESULT AddHandler(IElementMessageSink* sink) override;
    HRESULT RemoveHandler(IElementMessageSink* sink) override;
    uint32_t HandlerCount() override { return static_cast<uint32_t>(m_hooks.size()); }
    HRESULT SendMessage(uint32_t message, IMVData* record, int64_t* result) override;

private:
    friend class ConversationItems;  // keeps a view's children in its items' order
    explicit Element(Kind kind);
    ~Element();
    void* CastTo(REFIID iid);
    Element* FindDescendant(const std::wstring& name);
    Element* Ancestor(Kind kind) const;
    // In depth-first child order.
    std::vector<Element*> Descendants(Kind kind);
    // Lays the children out again and raises 1101 with the new size.
    void Resized();
    void LayoutChild(Element& child);
    void SetRectQuiet(const RDRect& rect);
    void RefreshCells();
    void DropCellsFrom(uint32_t row);
    HRESULT RaiseWith(uint32_t eventId, IMVData* record);
    HRESULT SendPlain(uint32_t message);
    HRESULT AcceptsInput(const char* what) const;

    struct Column {
        std::wstring cellTemplate;
        std::wstring name;
        int32_t width;
    };

    ULONG m_nRef = 0;
    const Kind m_kind;
    bool m_bDestroyed = false;
    std::wstring m_strName;
    std::wstring m_strText;
    bool m_bVisible = true;
    bool m_bEnabled = true;
    RDRect m_rect;
    bool m_bSized = false;  // an explicit size was given; otherwise a text sizes itself
    Margins m_margins;
    bool m_bFarMargins = false;  // right and bottom margins known (given, or taken at first placement)
    std::wstring m_strAnchors;
    std::wstring m_strFont;
    uint32_t m_dwColor = 0xFF000000;
    uint32_t m_dwBackground = 0;  // 0: no fill
    int32_t m_nMaxWidth = 0;
    int32_t m_nEllipsisTail = -1;  // < 0: no ellipsis
    std::map<std::wstring, std::wstring> m_otherAttributes;  // cursor, style, image, tooltip, ...
    bool m_bChecked = false;
    uint32_t m_dwProgress = 0;
    bool m_bPushed = false;
    uint32_t m_dwShowState = 0;
    RDRect m_limits;  // min cx/cy in x/y, max in cx/cy; 0 = none
    std::wstring m_strCaption;

    Element* m_pParent = nullptr;  // the parent holds us
    std::vector<CComPtr<Element>> m_children;
    std::vector<std::pair<uint32_t, CComPtr<IElementEventSink>>> m_subscriptions;
    std::vector<CComPtr<IElementMessageSink>> m_hooks;
    std::vector<CComPtr<IElementReleaseSink>> m_releaseSinks;

    CComPtr<ITabPageFactory> m_pageFactory;
    CComPtr<Element> m_pageContainer;
    std::map<Element*, CComPtr<Element>> m_pages;  // tab button -> its page
    CComPtr<IListCellSink> m_cellSink;
    std::vector<Column> m_columns;
    uint32_t m_dwItemCount = 0;
    std::map<std::pair<uint32_t, uint32_t>, CComPtr<Element>> m_cells;  // (row, column)
    CComPtr<IRDElement> m_menuOwner;
    std::unique_ptr<ConversationItems> m_items;
    std::unique_ptr<ElementPart> m_part;
    CComPtr<IMVData> m_bag;
    std::unique_ptr<ScreenSurface> m_screen;
};

}  // namespace ui
