// The text dump of an element subtree, the form UI tests compare: one line per element, indented
// two spaces per level: kind, "name", shown or hidden, x,y cx x cy, and the shown text (quoted)
// and state (checked, pushed, progress) where the kind has them. Stable across runs. Main loop only.
#pragma once

#include <string>

struct IRDElement;

namespace ui {

std::string DumpElement(IRDElement* root);

}  // namespace ui
