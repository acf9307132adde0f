/*
 * Wraps the creation, lookup and identity calls of the UI framework so that callers get either a
 * usable object or an empty pointer. Objects by kind come through one of two templates, HostCreate
 * or FrameworkCreate, which differ in whether the plug-in's host context is needed. Template
 * creation runs through RawCreateElementByXtml, which fills in that context, and CreateFromXtml
 * then asks the new root for the wanted interface.
 */
#include "devicewnd/element_helpers.h"

#include "devicewnd/element_sink_holder.h"
#include "platform/host/ui/rd_api.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

// Empties `out` before the attempt and again after a failure, so an object from an earlier call
// never passes for the new one. Success without an object counts as failure.
template <class T>
bool HostCreate(REFCLSID clsid, CComPtr<T>& out) {
    out.Release();
    if (plugin::HostCreateObject(clsid, out) && out) return true;
    out.Release();
    return false;
}

template <class T>
bool FrameworkCreate(REFCLSID clsid, CComPtr<T>& out) {
    out.Release();
    if (SUCCEEDED(Util::RD::CreateObject(clsid, IID_OF(T), out.ppv())) && out) return true;
    out.Release();
    return false;
}

template <class T>
HRESULT CreateFromXtml(const wchar_t* path, CComPtr<T>& out, IRDElement* parent, IPluginContext* context) {
    out.Release();
    CComPtr<IRDElement> root;
    if (FAILED(RawCreateElementByXtml(path, &root, parent, context, 0)) || !root) return E_FAIL;
    // The root may exist and still be of another kind, such as a page asked for as a window. The
    // local reference to it is dropped on return, while `out` holds its own.
    if (FAILED(root->QueryInterface(IID_OF(T), out.ppv())) || !out) {
        out.Release();
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace

void MakeXtmlPath(CMVStringW& out) { out = plugin::GetPluginModuleName().str() + L"xtml:"; }

void MakeResPath(CMVStringW& out) { out = plugin::GetPluginModuleName().str() + L"res:"; }

HRESULT RawCreateElementByXtml(const wchar_t* path, IRDElement** out, IRDElement* parent, IPluginContext* context,
                               uint32_t flag) {
    // Declared outside the condition because `context` only borrows the pointer, which must stay
    // valid during the framework call. Without a host context, null is passed on.
    CComPtr<IPluginContext> own;
    if (!context && plugin::GetHostContext(own)) context = own;
    return Util::RD::RawCreateRDElementByXtml(path, out, parent, context, flag);
}

HRESULT RawCreateElementByXtml(const wchar_t* path, IRDElement* parent, IPluginContext* context, uint32_t flag) {
    // The extra nullptr makes five arguments, which selects the overload above instead of calling
    // this one again.
    return RawCreateElementByXtml(path, nullptr, parent, context, flag);
}

HRESULT CreateElementFromXtml(const wchar_t* path, CComPtr<IRDElement>& out, IRDElement* parent, IPluginContext* context) {
    return CreateFromXtml(path, out, parent, context);
}

HRESULT CreateWindowFromXtml(const wchar_t* path, CComPtr<IRDWindow>& out, IRDElement* parent, IPluginContext* context) {
    return CreateFromXtml(path, out, parent, context);
}

// The interface id doubles as the class id in these helpers; only CreateRDObject lets the caller
// name the class.
bool CreateRDMenu(CComPtr<IRDMenu>& out) { return HostCreate(IID_OF(IRDMenu), out); }
bool CreateRDObject(REFCLSID clsid, CComPtr<IUnknown>& out) { return HostCreate(clsid, out); }
bool CreateRDControl(CComPtr<IRDControl>& out) { return HostCreate(IID_OF(IRDControl), out); }
bool CreateRDFillObject(CComPtr<IRDFill>& out) { return FrameworkCreate(IID_OF(IRDFill), out); }
bool CreateRDElement(CComPtr<IRDElement>& out) { return FrameworkCreate(IID_OF(IRDElement), out); }
bool CreateRDPictureElement(CComPtr<IRDPicture>& out) { return HostCreate(IID_OF(IRDPicture), out); }
bool CreateRDImage(CComPtr<IRDImage>& out) { return FrameworkCreate(IID_OF(IRDImage), out); }
bool CreateRDImageByHost(CComPtr<IRDImage>& out) { return HostCreate(IID_OF(IRDImage), out); }
bool CreateRDMessageBox(CComPtr<IRDMessageBox>& out) { return HostCreate(IID_OF(IRDMessageBox), out); }
bool CreateRDConfirmBox(CComPtr<IRDConfirmBox>& out) { return HostCreate(IID_OF(IRDConfirmBox), out); }
bool CreateRDCheckButton(CComPtr<IRDCheckButton>& out) { return HostCreate(IID_OF(IRDCheckButton), out); }
bool CreateRDListView(CComPtr<IRDListView>& out) { return HostCreate(IID_OF(IRDListView), out); }

// Overwrites `*out` without releasing it, so the caller must pass an empty pointer, as the typed
// template does by releasing first.
bool FindChildElement(IRDElement* parent, const wchar_t* name, REFIID iid, void** out) {
    if (!out) return false;
    *out = nullptr;
    if (!parent || !name) return false;
    if (FAILED(parent->FindChild(name, iid, out)) || !*out) {
        *out = nullptr;
        return false;
    }
    return true;
}

// COM gives the same IUnknown pointer for whichever interface is asked, which makes it fit for
// comparing and for map keys. It stays valid only while somebody holds the element, so code that
// stores it has to drop it when the element is released.
IUnknown* GetElementIdentity(IUnknown* element) {
    if (!element) return nullptr;
    CComPtr<IUnknown> identity;
    if (FAILED(element->QueryInterface(IID_OF(IUnknown), identity.ppv()))) return nullptr;
    return identity.get();  // the element holds it; the caller keeps no reference
}

HRESULT AttachChildElement(ElementSinkHolder& holder, IRDElement* element) { return holder.Attach(element); }

}  // namespace devicewnd
