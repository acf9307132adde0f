// The open windows, in creation order: what a snapshot draws. A window joins when it is created
// and leaves when it is destroyed, a menu while it is shown; the list holds it meanwhile, as a native window exists until it
// is destroyed. Main loop only.
#pragma once

#include <vector>

#include "platform/com/com_ptr.h"

namespace ui {

class Element;

void AddOpenWindow(Element* window);
void RemoveOpenWindow(Element* window);
std::vector<CComPtr<Element>> OpenWindows();

}  // namespace ui
