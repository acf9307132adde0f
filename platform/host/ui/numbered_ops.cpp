/*
 * Runs a framework operation for callers that know just an object kind and a number.
 * CallNumberedOp finds the pair in kOps through Find and calls that row's lambda, which asks the
 * target for the interface it needs and returns E_NOINTERFACE when the target does not offer it.
 * Inputs and outputs travel in the same OpArgs, so one function signature fits the whole table.
 * The lambdas capture nothing, which lets them be stored as plain function pointers.
 */
#include "platform/host/ui/numbered_ops.h"

#include <cwchar>

#include "platform/base/log.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/scripted_dialogs.h"
#include "platform/host/ui/ui_thread.h"
#include "platform/host/ui/web_control_interface.h"

namespace ui {
namespace {

template <class T>
CComPtr<T> As(IUnknown* target) {
    // A null target and a failed query both end as an empty pointer, so callers have one case to
    // test. On success the pointer's reference keeps the object alive until the lambda returns.
    CComPtr<T> typed;
    if (target) target->QueryInterface(IID_OF(T), typed.ppv());
    return typed;
}

// Takes over the BSTR: its content is copied into args.text before it is freed, and a null one
// becomes empty text. The HRESULT passes through unchanged.
HRESULT TakeText(BSTR text, HRESULT hr, OpArgs& args) {
    args.text = text ? text : L"";
    SysFreeString(text);
    return hr;
}

// The result of GetAttribute is not looked at; a null value reads as empty text. The callers'
// comparisons therefore decide what a missing attribute means.
std::wstring AttributeOf(IRDElement* e, const wchar_t* name) {
    BSTR value = nullptr;
    e->GetAttribute(name, &value);
    std::wstring text = value ? value : L"";
    SysFreeString(value);
    return text;
}

// The key is the pair, not the number alone: 248 is "SetSeparator" on a menu item and "SetOption"
// on a web control.
struct NumberedOp {
    OpObject object;
    uint32_t number;
    // Names may repeat. The web control's 242, 248 and 249 are all "SetOption", and each row
    // passes its own number on to the control.
    const char* name;
    HRESULT (*call)(IUnknown* target, OpArgs& args);
};

// clang-format off
const NumberedOp kOps[] = {
    {OpObject::kElement, 10, "Destroy", [](IUnknown* t, OpArgs&) { auto e = As<IRDElement>(t); return e ? e->Destroy() : E_NOINTERFACE; }},
    {OpObject::kElement, 65, "GetRect", [](IUnknown* t, OpArgs& a) {
        auto e = As<IRDElement>(t);
        if (!e) return E_NOINTERFACE;
        RDRect r;
        e->GetRect(&r);
        a.text = std::to_wstring(r.x) + L"," + std::to_wstring(r.y) + L"," + std::to_wstring(r.cx) + L"," + std::to_wstring(r.cy);
        return S_OK; }},
    {OpObject::kElement, 70, "Layout", [](IUnknown* t, OpArgs&) { auto e = As<IRDElement>(t); return e ? e->Layout() : E_NOINTERFACE; }},
    {OpObject::kElement, 77, "PrepareChildWindow", [](IUnknown* t, OpArgs& a) {
        auto e = As<IRDElement>(t);
        // The sense is inverted: value 0 stores "1", and other values store "0".
        return e ? e->SetAttribute(L"child-window-prepared", a.value == 0 ? L"1" : L"0") : E_NOINTERFACE; }},
    {OpObject::kElement, 86, "IsOpaque", [](IUnknown* t, OpArgs& a) {
        auto e = As<IRDElement>(t);
        if (!e) return E_NOINTERFACE;
        // Opaque is the default: the result is 0 only when the attribute is exactly "1", so a
        // missing one gives 1.
        a.result = AttributeOf(e, L"half-alpha") == L"1" ? 0 : 1;
        return S_OK; }},
    {OpObject::kElement, 149, "GetZOrder", [](IUnknown* t, OpArgs& a) {
        auto e = As<IRDElement>(t);
        if (!e) return E_NOINTERFACE;
        // Text that does not start with a number, including a missing attribute, gives 0; L"12"
        // gives 12.
        a.result = std::wcstol(AttributeOf(e, L"z-order").c_str(), nullptr, 10);
        return S_OK; }},
    {OpObject::kElement, 165, "NeedsNoPreparation", [](IUnknown* t, OpArgs& a) {
        auto e = As<IRDElement>(t);
        if (!e) return E_NOINTERFACE;
        a.result = AttributeOf(e, L"needs-no-preparation") == L"1" ? 1 : 0;
        return S_OK; }},
    {OpObject::kElement, 166, "SetDirectPaint", [](IUnknown* t, OpArgs& a) {
        auto e = As<IRDElement>(t);
        return e ? e->SetAttribute(L"direct-paint", a.value ? L"1" : L"0") : E_NOINTERFACE; }},
    {OpObject::kElement, 82, "SetHidden", [](IUnknown* t, OpArgs& a) { auto e = As<IRDElement>(t); return e ? e->SetVisible(a.value == 0) : E_NOINTERFACE; }},
    {OpObject::kElement, 93, "SetBackground", [](IUnknown* t, OpArgs& a) {
        auto e = As<IRDElement>(t);
        auto fill = As<IRDFill>(a.object);
        if (!e || !fill) return E_NOINTERFACE;
        wchar_t color[16];
        // The width of 8 pads with zeros, so 0x80FF becomes "#000080FF". With the terminator that
        // is 10 characters, which fits the buffer of 16.
        std::swprintf(color, 16, L"#%08X", fill->GetColor());
        return e->SetAttribute(L"background", color); }},
    {OpObject::kElement, 226, "SetText", [](IUnknown* t, OpArgs& a) { auto e = As<IRDElement>(t); return e ? e->SetText(a.text.c_str()) : E_NOINTERFACE; }},
    {OpObject::kFrame, 45, "CloseWindow", [](IUnknown* t, OpArgs&) { auto w = As<IRDWindow>(t); return w ? w->CloseWindow() : E_NOINTERFACE; }},
    {OpObject::kFrame, 46, "ShowWindow", [](IUnknown* t, OpArgs& a) { auto w = As<IRDWindow>(t); return w ? w->ShowWindow(static_cast<uint32_t>(a.value)) : E_NOINTERFACE; }},
    {OpObject::kFrame, 257, "BringToFront", [](IUnknown* t, OpArgs&) { auto w = As<IRDWindow>(t); return w ? w->ShowWindow(5) : E_NOINTERFACE; }},
    {OpObject::kFrame, 275, "SetCaption", [](IUnknown* t, OpArgs& a) { auto w = As<IRDWindow>(t); return w ? w->SetCaption(a.text.c_str()) : E_NOINTERFACE; }},
    {OpObject::kFrame, 276, "GetCaption", [](IUnknown* t, OpArgs& a) {
        auto w = As<IRDWindow>(t);
        if (!w) return E_NOINTERFACE;
        BSTR caption = nullptr;
        return TakeText(caption, w->GetCaption(&caption), a); }},
    {OpObject::kMenu, 293, "NewItem", [](IUnknown* t, OpArgs& a) {
        auto m = As<IRDMenu>(t);
        if (!m) return E_NOINTERFACE;
        CComPtr<IUnknown> item;
        const HRESULT hr = Util::RD::CreateObject(IID_OF(IRDMenuItem), IID_OF(IUnknown), item.ppv());
        // The new item goes out through args.object. On failure that field is overwritten with
        // null, since CreateObject clears its out pointer first.
        a.object = item;
        return hr; }},
    {OpObject::kMenu, 294, "AppendItem", [](IUnknown* t, OpArgs& a) {
        auto m = As<IRDMenu>(t);
        // Reads the same field NewItem fills, so one OpArgs can be passed to 293 and then to 294.
        auto item = As<IRDMenuItem>(a.object);
        return m && item ? m->AppendChild(item) : E_NOINTERFACE; }},
    {OpObject::kMenuItem, 248, "SetSeparator", [](IUnknown* t, OpArgs& a) {
        auto i = As<IRDMenuItem>(t);
        return i ? i->SetAttribute(L"separator", a.value ? L"1" : L"0") : E_NOINTERFACE; }},
    {OpObject::kBuddySelector, 311, "Show", [](IUnknown* t, OpArgs& a) {
        auto s = As<IRDBuddySelector>(t);
        // The temporary from As keeps its reference until Show returns. An object that is absent
        // or not an element is passed on as null rather than refused.
        return s ? s->Show(As<IRDElement>(a.object), 0, a.record, 1) : E_NOINTERFACE; }},
    {OpObject::kBuddySelector, 312, "SetResultSink", [](IUnknown* t, OpArgs& a) {
        auto s = As<IRDBuddySelector>(t);
        // As with Show, an object without the sink interface arrives as null, and the call is
        // still made.
        return s ? s->SetResultSink(As<IBuddySelectorSink>(a.object)) : E_NOINTERFACE; }},
    {OpObject::kFill, 56, "SetColor", [](IUnknown* t, OpArgs& a) { auto f = As<IRDFill>(t); return f ? f->SetColor(static_cast<uint32_t>(a.value)) : E_NOINTERFACE; }},
    {OpObject::kWebControl, 242, "SetOption", [](IUnknown* t, OpArgs& a) { auto w = As<IRDWebControl>(t); return w ? w->SetOption(242, a.value != 0) : E_NOINTERFACE; }},
    {OpObject::kWebControl, 248, "SetOption", [](IUnknown* t, OpArgs& a) { auto w = As<IRDWebControl>(t); return w ? w->SetOption(248, a.value != 0) : E_NOINTERFACE; }},
    {OpObject::kWebControl, 249, "SetOption", [](IUnknown* t, OpArgs& a) { auto w = As<IRDWebControl>(t); return w ? w->SetOption(249, a.value != 0) : E_NOINTERFACE; }},
};
// clang-format on

const NumberedOp* Find(OpObject object, uint32_t number) {
    // The first match wins, so a second row with the same pair would never be reached. A new row
    // needs a pair not yet in the table.
    for (const NumberedOp& op : kOps) {
        if (op.object == object && op.number == number) return &op;
    }
    return nullptr;
}

}  // namespace

// Reads only the constant table, so unlike CallNumberedOp it has no thread check. The names are
// string literals, so the returned pointer stays valid.
const char* NumberedOpName(OpObject object, uint32_t number) {
    const NumberedOp* op = Find(object, number);
    return op ? op->name : nullptr;
}

HRESULT CallNumberedOp(OpObject object, uint32_t number, IUnknown* target, OpArgs& args) {
    AssertUiThread("CallNumberedOp");
    const NumberedOp* op = Find(object, number);
    // An unknown pair is answered before the target is touched, so E_NOTIMPL speaks of the table
    // and E_NOINTERFACE of the objects passed in.
    if (!op) {
        vxsyslog(VXLOG_WARNING, "UI", __LINE__, "no operation %u on object kind %d", number, static_cast<int>(object));
        return E_NOTIMPL;
    }
    // A null target may get this far: As turns it into an empty pointer, and the lambda returns
    // E_NOINTERFACE.
    return op->call(target, args);
}

}  // namespace ui
