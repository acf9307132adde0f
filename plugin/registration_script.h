// The registry script of the self-registering classes: their ProgID, version-independent ProgID
// and class key. `name` is the class name ("CNEXTaskMgr"); %FriendlyName% is "<name> Object".
#pragma once

#include <string>

#include "platform/com/guid.h"

namespace plugin {

std::string SelfRegistrationScript(const std::string& name, const GUID& clsid);

}  // namespace plugin
