// Native-to-page calls and the lookup of a window's web control. The outcome of a page call is not
// examined: a page that is gone or busy simply misses it. Host main loop only.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/ui_interfaces.h"
#include "platform/host/ui/web_control_interface.h"

namespace webbridge {

void InvokeJsFunction(IRDWebControl* control, const CMVStringW& name, const CMVStringW& arg);
void InvokeJsFunction2(IRDWebControl* control, const CMVStringW& name, const CMVStringW& first, const CMVStringW& second);
// The window's child `name` as a web control: false (out left empty) for a null argument or a
// child that is missing or no web control.
bool GetWebControlElement(IRDElement* window, const wchar_t* name, CComPtr<IRDWebControl>& out);

}  // namespace webbridge
