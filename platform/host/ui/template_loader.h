// Templates and resources. A template path is module name + "xtml:" + file + "|" + template id,
// a resource path module name + "res:" + name (or "res:" + name alone). Both resolve in the one
// resource folder (default: the build's resources/, or NEX_RESOURCES_DIR when set). Template files
// are xml: <templates><template id="..."> one root element </template></templates>; an element's
// tag is its kind (element_kind.h), its attributes the typed attributes, its children its own.
// Parsed files are cached. Main loop only.
#pragma once

#include <optional>
#include <string>

#include "platform/com/com_ptr.h"

struct IPluginContext;

namespace ui {

class Element;

void SetResourceFolder(const std::string& folder);
const std::string& ResourceFolder();
// The file of a resource path, when the path has the resource form; the file need not exist.
std::optional<std::string> ResolveResourcePath(const std::wstring& path);

// Builds the template's elements (under `parent` when given) into `root`. E_INVALIDARG for a path
// of another form, E_FAIL (logged) for a missing file or template or a bad element. Conversation
// views of the template raise their events on `context` (when given).
HRESULT CreateFromTemplate(const std::wstring& path, Element* parent, CComPtr<Element>& root,
                           IPluginContext* context = nullptr);

}  // namespace ui
