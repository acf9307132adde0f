// The interfaces of the host's UI framework: the element (every kind answers the element
// interface, and its kind's interface besides), the sinks that elements call (numbered and named
// events, release, native messages, list cells, tab pages) and the framework's own objects.
// Operations are named; numbered operations of callers are mapped in numbered_ops.h.
// Main loop only: every operation that changes something asserts it (see ui_thread.h).
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/host/mv_data.h"

struct IRDElement;

// Numbered events (the sender's own number space) and events addressed by name.
struct IElementEventSink : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{2B94D776-0176-442F-86C1-BF22DE57FC2A}");
    virtual HRESULT OnEvent(uint32_t eventId, IRDElement* sender, IMVData* record) = 0;
    virtual HRESULT OnNamedEvent(const wchar_t* name, IRDElement* sender, IMVData* record) = 0;
};

// Called once by an element that goes away, before its subscriptions are dropped.
struct IElementReleaseSink : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{8E66C01D-4523-48D0-A1EB-6AC76A3306E8}");
    virtual HRESULT OnElementReleased(IRDElement* element) = 0;
};

// Native (frame) messages; `result` starts at 0 and the handler may set it (906: 1 keeps open).
// 905, a window's size limits: "nMaxSizeX", "nMaxSizeY", "nMaxPositionX", "nMaxPositionY",
// "nMaxTrackSizeX", "nMaxTrackSizeY", which handlers may set; 930, a system command: "wCommand".
struct IElementMessageSink : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{7FD3CAD2-FC83-4976-8B17-B5A92443455E}");
    virtual HRESULT OnMessage(IRDElement* sender, uint32_t message, IMVData* record, int64_t* result) = 0;
};

// A paint sink, added to the message hook: the paint-pass messages 922, 901 (draw) and 936, each
// with the canvas under "pCanvas" of the record.
struct IElementPaintSink : IElementMessageSink {
    static constexpr GUID kIid = com::MakeGuid("{EC31A64F-0B54-4FCA-A0E2-0745503C6078}");
};

// Told that an element went away; registered as one of its release sinks.
struct IElementGoneSink : IElementReleaseSink {
    static constexpr GUID kIid = com::MakeGuid("{F830282F-3599-42C2-83D6-D3F94849F08B}");
};

// The list view's cell sink: code 16 creates a cell's content in `cell`, code 8 fills it.
struct IListCellSink : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{BE5C33F1-EDBD-4F1E-8013-67B69EAD65F6}");
    virtual HRESULT OnCell(uint32_t code, uint32_t row, uint32_t column, IRDElement* cell) = 0;
};

// The tab control's page factory: the page of a tab button, created under `parent`.
struct ITabPageFactory : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{0CF0AED7-863D-4508-AB90-E66762BAA8EE}");
    virtual HRESULT CreatePage(IRDElement* tabButton, IRDElement* parent, IRDElement** page) = 0;
};

struct RDRect {
    int32_t x = 0, y = 0, cx = 0, cy = 0;
    bool operator==(const RDRect&) const = default;
};

// The plain element; every element answers it. Attributes are the typed ones of attributes.h,
// addressed by their template names ("text", "visible", "pos", "size", "font", ...).
struct IRDElement : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{A5DFF81A-B003-4967-A286-87EB38041C7C}");
    virtual HRESULT GetKindName(BSTR* kind) = 0;
    virtual HRESULT GetName(BSTR* name) = 0;
    virtual HRESULT SetName(const wchar_t* name) = 0;
    // The descendant (depth first, in child order) named `name`, asked for `iid`.
    virtual HRESULT FindChild(const wchar_t* name, REFIID iid, void** out) = 0;
    virtual HRESULT GetParent(IRDElement** parent) = 0;
    virtual uint32_t GetChildCount() = 0;
    virtual HRESULT GetChildAt(uint32_t index, IRDElement** child) = 0;
    virtual HRESULT AppendChild(IRDElement* child) = 0;
    virtual HRESULT RemoveChild(IRDElement* child) = 0;
    virtual HRESULT SetText(const wchar_t* text) = 0;
    virtual HRESULT GetText(BSTR* text) = 0;
    virtual HRESULT SetVisible(bool visible) = 0;
    virtual bool IsVisible() = 0;
    virtual HRESULT SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() = 0;
    virtual HRESULT SetRect(const RDRect& rect) = 0;
    virtual HRESULT GetRect(RDRect* rect) = 0;
    virtual HRESULT SetAttribute(const wchar_t* name, const wchar_t* value) = 0;
    virtual HRESULT GetAttribute(const wchar_t* name, BSTR* value) = 0;
    // Natural size of the element's text in the metric model (font, max width, ellipsis).
    virtual HRESULT Measure(int32_t* cx, int32_t* cy) = 0;
    virtual HRESULT Layout() = 0;
    virtual HRESULT AddReleaseSink(IElementReleaseSink* sink) = 0;
    virtual HRESULT RemoveReleaseSink(IElementReleaseSink* sink) = 0;
    // Removes the element from its parent and releases it and its subtree (4098 each).
    virtual HRESULT Destroy() = 0;
    virtual bool IsDestroyed() = 0;
    // The element's own bag, which a caller takes, changes and gives back; null until one is given.
    virtual HRESULT GetBag(IMVData** bag) = 0;
    virtual HRESULT SetBag(IMVData* bag) = 0;
};

// Subscription by event id; id 0 subscribes every event.
struct IElementEventSource : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{6CCBBC7B-5C0A-49AA-B199-6733FDCD7DD4}");
    virtual HRESULT Subscribe(uint32_t eventId, IElementEventSink* sink) = 0;
    virtual HRESULT Unsubscribe(IElementEventSink* sink) = 0;
    virtual uint32_t SubscriptionCount() = 0;
    virtual HRESULT RaiseEvent(uint32_t eventId, IMVData* record) = 0;
    virtual HRESULT RaiseNamedEvent(const wchar_t* name, IMVData* record) = 0;
};

struct IElementMessageHook : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{85675A56-F6F5-4D26-8334-888FF31DDE43}");
    virtual HRESULT AddHandler(IElementMessageSink* sink) = 0;
    virtual HRESULT RemoveHandler(IElementMessageSink* sink) = 0;
    virtual uint32_t HandlerCount() = 0;
    virtual HRESULT SendMessage(uint32_t message, IMVData* record, int64_t* result) = 0;
};

// Kind interfaces: each kind answers the element interface and its own.
struct IRDContainer : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{FCAA4CE1-0CCE-4D72-BC81-E95F3CCB86D9}");
};
struct IRDText : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{CEE5ADED-CDE8-4977-AB89-F83DD988F4B2}");
};
struct IRDPicture : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{A280366E-B916-4930-9027-24D7F60134F3}");
};
struct IRDButton : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{70551436-19C4-4F25-BFC8-322D86AE1A9C}");
};
struct IRDCheckButton : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{A51E769A-A00A-4164-93C4-E4042A97B3ED}");
    virtual bool IsChecked() = 0;
    virtual HRESULT SetChecked(bool checked) = 0;
};
// A group of check buttons of which one is selected; items are named by their element names.
struct IRDRadioGroup : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{3A511B42-ABCC-48E4-9AEB-0989D62919ED}");
    virtual HRESULT GetSelectedId(BSTR* id) = 0;
    // Selects the item (none for an unknown or empty id) without raising 640, as a program does.
    virtual HRESULT SelectItem(const wchar_t* id) = 0;
};
struct IRDEdit : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{56D85E10-190F-4F3E-9337-2386D232BB9E}");
};
struct IRDProgressBar : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{CC0D735A-BA80-4C4D-B626-6E633E122CAE}");
    virtual HRESULT SetProgress(uint32_t percent) = 0;
    virtual uint32_t GetProgress() = 0;
};
struct IRDControl : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{69AD07EA-62E0-4E59-BC30-2DA4A934A1E5}");
};
struct IRDTabButton : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{6D8A7D0F-DB2D-431E-B439-0802ECF1AABC}");
    virtual bool IsPushed() = 0;
};
struct IRDTabControl : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{7E004DA4-85E2-4E73-A502-8C6B1C1FEC83}");
    virtual HRESULT SetPageFactory(ITabPageFactory* factory) = 0;
    // Where the factory's pages go; without one, the descendant named by "pagecontainer", else the control.
    virtual HRESULT SetPageContainer(IRDElement* container) = 0;
    // Pushes `tabButton` (a descendant), raising 865 and asking the factory for its page once.
    virtual HRESULT SelectTab(IRDElement* tabButton) = 0;
    virtual HRESULT GetSelectedTab(IRDElement** tabButton) = 0;
};
struct IRDListView : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{B3F779A2-9344-4F86-94F1-2145A95EE3B7}");
    virtual HRESULT SetCellSink(IListCellSink* sink) = 0;
    virtual HRESULT AddColumn(const wchar_t* cellTemplate, const wchar_t* name, int32_t width) = 0;
    virtual HRESULT SetItemCount(uint32_t count) = 0;
    virtual uint32_t GetItemCount() = 0;
    virtual HRESULT RedrawRow(uint32_t row) = 0;
};
struct IRDMenuItem : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{5928D9B1-18F4-417B-B688-64058662E768}");
};
struct IRDMenu : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{99191728-BEDC-4D94-ADB2-B530E6CA691B}");
    virtual HRESULT AddItem(const wchar_t* name, const wchar_t* text, IRDElement** item) = 0;
    virtual HRESULT Popup(IRDElement* owner, int32_t x, int32_t y) = 0;
    // Chooses a visible, enabled item: raises 102 ("name", "frame") on it and closes the menu.
    virtual HRESULT ChooseItem(const wchar_t* name) = 0;
    virtual HRESULT CloseMenu() = 0;
};
// The conversation view: items inserted at its top or bottom, laid out top to bottom at the
// view's width, each in a container of its own under which the element of the item goes. An item's
// element types come from its message pack; the view asks its host context's subscribers of
// IConversationElementEvents for each. Scroll values are pixels of the metric model: the range is
// 0 to the height of all items, the position the offset of the view's top edge in it (0 to range
// minus the view's height).
struct IRDConversationView : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{51A12AC0-46F0-4CB9-A6CC-BB88A0153DBF}");
    // Two options (`which` 0 or 1) whose meaning belongs to the host's view; kept, without effect.
    virtual HRESULT SetViewOption(uint32_t which, bool on) = 0;
    // `record`: "nInsertLocation" 1 top / 2 bottom, "MsgDataExt" {"dwTagID"} the item's tag,
    // "iMsgData", "iMsgPack". `flags` (the caller's insertion flags) mean something only to the
    // host's own view; here the location alone places the item.
    virtual HRESULT InsertItem(IMVData* record, uint32_t flags) = 0;
    // Destroys the first item of the tag with its elements; S_FALSE when none has it.
    virtual HRESULT DeleteItemByTag(uint32_t tag) = 0;
    virtual uint32_t GetInsertedItemCount() = 0;
    virtual HRESULT GetScrollRange(int32_t* min, int32_t* max) = 0;
    virtual int32_t GetScrollPos() = 0;
    // Clamped to the range.
    virtual HRESULT SetScrollPos(int32_t pos) = 0;
    virtual HRESULT ScrollToEnd() = 0;
    // Nested brackets; layout and scroll values stay exact meanwhile (callers read them inside).
    virtual HRESULT SuspendRedraw() = 0;
    virtual HRESULT ResumeRedraw() = 0;
};


// "The view asks for an element": raised on the host event source of this id, once per custom
// element of an inserted item. The subscriber creates the element under `parent` (the item's
// container). `record`: "pInfoData" (the creation record of the pack's element), "nSource" 1 (a
// conversation window), "bNewMsg" (inserted at the bottom) and "iFrameContainer" (the view).
struct IConversationElementEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{89E1FE1B-3360-4F70-90BF-F6589FC7C2C5}");
    virtual HRESULT OnCreateElement(REFGUID elementType, IMVData* record, IRDElement* parent) = 0;
};

// A window (frame): show state 0 hidden, 5 shown, 9 restored; close asks 906 first.
struct IRDWindow : IRDElement {
    static constexpr GUID kIid = com::MakeGuid("{5EF9D731-6286-480C-9084-7EED19371A70}");
    virtual HRESULT ShowWindow(uint32_t command) = 0;
    virtual uint32_t GetShowState() = 0;
    virtual HRESULT SetCaption(const wchar_t* caption) = 0;
    virtual HRESULT GetCaption(BSTR* caption) = 0;
    virtual HRESULT SetSizeLimits(int32_t minCx, int32_t minCy, int32_t maxCx, int32_t maxCy) = 0;
    // S_OK when closed, S_FALSE when a 906 handler kept it open.
    virtual HRESULT CloseWindow() = 0;
};

// Framework objects that are no elements.
struct IRDImage : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{40C0A0B4-33E3-4091-AE36-918F9C09E350}");
    virtual HRESULT LoadFromPath(const wchar_t* path, uint32_t option) = 0;
    virtual HRESULT GetPath(BSTR* path) = 0;
    virtual HRESULT GetSize(int32_t* cx, int32_t* cy) = 0;
};
struct IRDFill : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{02E0D433-A732-417B-9109-4054079CDD74}");
    virtual HRESULT SetColor(uint32_t argb) = 0;
    virtual uint32_t GetColor() = 0;
};
struct IRDFont : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{208308FE-CD22-4420-BF71-80396E326181}");
    virtual HRESULT SetFontName(const wchar_t* name) = 0;
    virtual HRESULT GetFontName(BSTR* name) = 0;
};
// Message box, confirmation box and input dialog share this shape; answers are scripted.
struct IRDMessageBox : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{1265E0AE-3E9A-4DBD-B348-8C6D7D32895A}");
    virtual HRESULT SetText(const wchar_t* text) = 0;
    virtual HRESULT SetTitle(const wchar_t* title) = 0;
    virtual HRESULT SetStyle(uint32_t style) = 0;
    virtual HRESULT DoModal(IRDElement* owner, int32_t* answer) = 0;
};
struct IRDConfirmBox : IRDMessageBox {
    static constexpr GUID kIid = com::MakeGuid("{321C8252-8B5D-4178-8944-F39182B725CA}");
};
