// The route handlers of the host's new-message behaviour event {D5362940}: subscribers that joined
// with a filter {"route", "level"} (both texts), and plug-in objects that gave a sink through
// GetEventSink. A notice on a route goes to that route's handlers by ascending level (its decimal
// text; one that is not a number counts as 0), handlers of one level in the order they joined. A
// sink without a filter handles every route at level 0, before the levelled ones, so a window's
// handler has set its flags before a notification handler reads them. Thread-safe as the context.
#pragma once

#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"

namespace host {

class HostContext;

inline constexpr GUID kNewMsgBehaviorEvent = com::MakeGuid("{D5362940-C114-4911-8EDF-40884CB33B25}");

// The handlers' sinks for `route`, each with a reference, in the order they are called.
std::vector<CComPtr<IUnknown>> CollectRouteHandlers(HostContext* context, const wchar_t* route);

}  // namespace host
