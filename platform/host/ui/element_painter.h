// Draws an element subtree to a PNG with cairo, for people to look at: the layout's own geometry,
// background fills, a border around containers, buttons, edits and windows, images from their
// resource paths, and texts in a monospace face scaled to the metric model. Tests compare dumps;
// the pictures only show. Main loop only.
#pragma once

#include <string>
#include <vector>

#include "platform/host/ui/ui_interfaces.h"

struct IRDCanvas;

namespace ui {

// A window composes its screen surface and writes that; any other element is drawn on its own.
HRESULT DrawToPng(IRDElement* root, const std::string& file);
// Paints the element's subtree into the canvas at its place in its window (paint sinks included).
HRESULT PaintSubtree(IRDElement* element, IRDCanvas* canvas);
// One PNG per open window, named after the window, in `folder`; the files written, in window order.
std::vector<std::string> SnapshotOpenWindows(const std::string& folder);

}  // namespace ui
