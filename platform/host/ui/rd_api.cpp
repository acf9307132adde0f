/*
 * Creates framework objects by class id over two routes: CreateObject directly, and a host
 * context's table filled by RegisterUiClasses. Both take elements from the Kind list and other
 * objects from kObjectClasses. They differ in one point: an element made through a context gets
 * that context as its event context. The other entry points build an element tree from a template
 * and pass a frame message to an element's hook.
 */
#include "platform/host/ui/rd_api.h"

#include <functional>

#include "platform/base/log.h"
#include "platform/host/host_context.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/framework_objects.h"
#include "platform/host/ui/history_link_maker.h"
#include "platform/host/ui/scripted_dialogs.h"
#include "platform/host/ui/template_loader.h"
#include "platform/host/ui/ui_thread.h"

namespace ui {
namespace {

template <class T, class... Args>
HRESULT Make(REFIID iid, void** out, Args... args) {
    // The local pointer owns the object during the query. If the query succeeds, the caller's
    // reference keeps the object; if it fails, the object is freed on return.
    CComPtr<T> object(new T(args...));
    return object->QueryInterface(iid, out);
}

struct ObjectClass {
    GUID clsid;
    HRESULT (*create)(REFIID iid, void** out);
};

// The message box and the confirmation box are one class, told apart by the flag given to its
// constructor: false for the first, true for the second.
const ObjectClass kObjectClasses[] = {
    {IID_OF(IRDImage), [](REFIID iid, void** out) { return Make<ImageObject>(iid, out); }},
    {IID_OF(IRDFill), [](REFIID iid, void** out) { return Make<FillObject>(iid, out); }},
    {IID_OF(IRDFont), [](REFIID iid, void** out) { return Make<FontObject>(iid, out); }},
    {IID_OF(IRDMessageBox), [](REFIID iid, void** out) { return Make<MessageBoxObject>(iid, out, false); }},
    {IID_OF(IRDConfirmBox), [](REFIID iid, void** out) { return Make<MessageBoxObject>(iid, out, true); }},
    {IID_OF(IRDInputDialog), [](REFIID iid, void** out) { return Make<InputDialogObject>(iid, out); }},
    {IID_OF(IRDBuddySelector), [](REFIID iid, void** out) { return Make<BuddySelectorObject>(iid, out); }},
    {IID_OF(IHistoryLinkMaker), [](REFIID iid, void** out) { return Make<HistoryLinkMaker>(iid, out); }},
};

}  // namespace

void RegisterUiClasses(host::HostContext& context) {
    // The context's own creations: a conversation view made through it asks it for elements. The
    // context holds this table, so the pointer outlives every call.
    host::HostContext* const own = &context;
    // Walks the kinds by number from 0 up to and including kWindow, so kWindow must keep the
    // highest value; a kind numbered above it would not be registered.
    for (int k = 0; k <= static_cast<int>(Kind::kWindow); ++k) {
        const Kind kind = static_cast<Kind>(k);
        // The captures are copies because the lambda is called after the loop variable is gone.
        context.RegisterObjectClass(InfoOf(kind).iid, [kind, own](REFIID iid, void** out) {
            AssertUiThread("HostCreateObject");
            if (!out) return E_POINTER;
            CComPtr<Element> element(Element::Create(kind));
            element->SetEventContext(own);
            return element->QueryInterface(iid, out);
        });
    }
    for (const ObjectClass& c : kObjectClasses) context.RegisterObjectClass(c.clsid, c.create);
}

}  // namespace ui

namespace Util::RD {

HRESULT CreateObject(REFCLSID clsid, REFIID iid, void** out) {
    ui::AssertUiThread("CreateObject");
    if (!out) return E_POINTER;
    *out = nullptr;
    // Element kinds are tried first, so an id known to both lookups would make an element.
    if (const std::optional<ui::Kind> kind = ui::KindOfClass(clsid)) {
        CComPtr<ui::Element> element(ui::Element::Create(*kind));
        return element->QueryInterface(iid, out);
    }
    for (const ui::ObjectClass& c : ui::kObjectClasses) {
        if (c.clsid == clsid) return c.create(iid, out);
    }
    vxsyslog(VXLOG_WARNING, "UI", __LINE__, "no framework class %s", com::FormatGuid(clsid).c_str());
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT RawCreateRDElementByXtml(const wchar_t* path, IRDElement** out, IRDElement* parent, IPluginContext* context,
                                 uint32_t) {
    // Cleared before the checks, so a failing call leaves the caller with null and not an old
    // pointer.
    if (out) *out = nullptr;
    if (!path) return E_POINTER;
    ui::Element* parentElement = parent ? ui::Element::From(parent) : nullptr;
    // A parent that is not an element of this framework is refused; otherwise it would be taken
    // for no parent, and the tree would be built detached.
    if (parent && !parentElement) return E_INVALIDARG;
    CComPtr<ui::Element> root;
    const HRESULT hr = ui::CreateFromTemplate(path, parentElement, root, context);
    if (FAILED(hr)) return hr;
    if (out) {
        *out = root->AsElement();
        // The local root pointer gives up its reference on return, so the caller needs one of its
        // own.
        root->AddRef();
    }
    return S_OK;
}

HRESULT DispatchFrameMsg(IRDElement* element, uint32_t message, IMVData* record, int64_t* result) {
    CComPtr<IElementMessageHook> hook;
    // An element that does not offer the message hook gets the same answer as a null one.
    if (!element || FAILED(element->QueryInterface(IID_OF(IElementMessageHook), hook.ppv()))) return E_INVALIDARG;
    return hook->SendMessage(message, record, result);
}

}  // namespace Util::RD
