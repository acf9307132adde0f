// The plug-in's small toolkit over the host's UI framework: template and resource paths, element
// and window creation from templates, the framework objects by kind, find-by-name, element
// identity and attaching an element's native messages to a sink holder. No state of its own.
// Host main loop only.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/host/mv_string.h"
#include "platform/host/plugin_context.h"
#include "platform/host/ui/framework_objects.h"
#include "platform/host/ui/ui_interfaces.h"

namespace devicewnd {

class ElementSinkHolder;

// The module name followed by "xtml:" / "res:"; callers append "file|template" / a resource name.
void MakeXtmlPath(CMVStringW& out);
void MakeResPath(CMVStringW& out);

// The framework's template creation, with the plug-in's host context when none is given.
HRESULT RawCreateElementByXtml(const wchar_t* path, IRDElement** out, IRDElement* parent, IPluginContext* context,
                               uint32_t flag);
// The same, keeping only the result: the template's elements stay under the parent.
HRESULT RawCreateElementByXtml(const wchar_t* path, IRDElement* parent, IPluginContext* context, uint32_t flag);
// S_OK with the element (window) interface of the template's root, E_FAIL (out empty) otherwise.
HRESULT CreateElementFromXtml(const wchar_t* path, CComPtr<IRDElement>& out, IRDElement* parent,
                              IPluginContext* context = nullptr);
HRESULT CreateWindowFromXtml(const wchar_t* path, CComPtr<IRDWindow>& out, IRDElement* parent,
                             IPluginContext* context = nullptr);

// Creation helpers: true with the new object, false with `out` empty. "Host" ones go through the
// host context's HostCreateObject, the others through the framework's own creation.
bool CreateRDMenu(CComPtr<IRDMenu>& out);
bool CreateRDObject(REFCLSID clsid, CComPtr<IUnknown>& out);
bool CreateRDControl(CComPtr<IRDControl>& out);
bool CreateRDFillObject(CComPtr<IRDFill>& out);
bool CreateRDElement(CComPtr<IRDElement>& out);
bool CreateRDPictureElement(CComPtr<IRDPicture>& out);
bool CreateRDImage(CComPtr<IRDImage>& out);
bool CreateRDImageByHost(CComPtr<IRDImage>& out);
bool CreateRDMessageBox(CComPtr<IRDMessageBox>& out);
bool CreateRDConfirmBox(CComPtr<IRDConfirmBox>& out);
bool CreateRDCheckButton(CComPtr<IRDCheckButton>& out);
bool CreateRDListView(CComPtr<IRDListView>& out);

// The descendant `name` of `parent` as `T`: false for a missing argument, a missing part or a part
// that does not answer T; true with a reference otherwise.
bool FindChildElement(IRDElement* parent, const wchar_t* name, REFIID iid, void** out);
template <class T>
bool FindChildElement(IRDElement* parent, const wchar_t* name, CComPtr<T>& out) {
    out.Release();
    return FindChildElement(parent, name, IID_OF(T), out.ppv());
}

// The element's identity: its own base object, the same for every interface of one element. The
// caller keeps no reference; null for null.
IUnknown* GetElementIdentity(IUnknown* element);

// Hooks the element's native messages into `holder` (see ElementSinkHolder); E_FAIL when the
// element has no message hook.
HRESULT AttachChildElement(ElementSinkHolder& holder, IRDElement* element);

}  // namespace devicewnd
