/*
 * Packs one or two texts into an array for the control's CallPageFunction, and finds a window's
 * web control by name. A null control makes either call do nothing.
 */
#include "webbridge/js_invoke.h"

#include "devicewnd/element_helpers.h"

namespace webbridge {

void InvokeJsFunction(IRDWebControl* control, const CMVStringW& name, const CMVStringW& arg) {
    if (!control) return;
    BSTR args[] = {arg.GetBSTR()};
    control->CallPageFunction(name.c_str(), 1, args);
}

void InvokeJsFunction2(IRDWebControl* control, const CMVStringW& name, const CMVStringW& first, const CMVStringW& second) {
    if (!control) return;
    // The order here is the page function's parameter order, and the count passed below must equal
    // the array's length.
    BSTR args[] = {first.GetBSTR(), second.GetBSTR()};
    control->CallPageFunction(name.c_str(), 2, args);
}

bool GetWebControlElement(IRDElement* window, const wchar_t* name, CComPtr<IRDWebControl>& out) {
    if (!window || !name) return false;
    return devicewnd::FindChildElement(window, name, out);
}

}  // namespace webbridge
