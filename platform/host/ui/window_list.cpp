#include "platform/host/ui/window_list.h"

#include <algorithm>

#include "platform/host/ui/element.h"

namespace ui {
namespace {

std::vector<CComPtr<Element>>& Windows() {
    static auto* windows = new std::vector<CComPtr<Element>>;
    return *windows;
}

}  // namespace

void AddOpenWindow(Element* window) { Windows().push_back(window); }

void RemoveOpenWindow(Element* window) {
    std::erase_if(Windows(), [&](const CComPtr<Element>& w) { return w.get() == window; });
}

std::vector<CComPtr<Element>> OpenWindows() { return Windows(); }

}  // namespace ui
