// The framework's entry points as the plug-in calls them, and the one table of what it creates by
// class id (every class id is its interface's id): element kinds, image, fill, font, message and
// confirmation boxes, input dialog, buddy selector. `RegisterUiClasses` offers the same table through a host
// context's HostCreateObject, so both creation routes make the same objects. Main loop only.
#pragma once

#include <cstdint>

#include "platform/host/ui/ui_interfaces.h"

struct IPluginContext;

namespace host {
class HostContext;
}

namespace ui {
void RegisterUiClasses(host::HostContext& context);
}  // namespace ui

namespace Util::RD {

HRESULT CreateObject(REFCLSID clsid, REFIID iid, void** out);
// Builds the template at `path` under `parent` (when given) into `out` (a reference for the
// caller; may be null when only the elements under the parent are wanted). Conversation views of
// the template ask `context` (when given) for their items' elements; `flag` is accepted for the
// callers' shape.
HRESULT RawCreateRDElementByXtml(const wchar_t* path, IRDElement** out, IRDElement* parent, IPluginContext* context,
                                 uint32_t flag);
// Delivers a frame message to the element's message hook handlers; `result` as they set it.
HRESULT DispatchFrameMsg(IRDElement* element, uint32_t message, IMVData* record, int64_t* result);

}  // namespace Util::RD
