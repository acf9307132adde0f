// The part of an element whose kind interface lives in an object of its own (the web control).
// The element owns it, asks it for interfaces its kind adds and appends its state to the dump; the
// part forwards identity and reference counting to the element. Main loop only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/host/ui/element_kind.h"

namespace ui {

class Element;

class ElementPart {
public:
    virtual ~ElementPart() = default;
    virtual void* CastTo(REFIID iid) = 0;
    virtual std::string DumpState() const = 0;
    // The element was destroyed: let go of what it showed.
    virtual void OnDestroyed() = 0;
    // What the part shows, drawn at this size as PNG bytes, for snapshots; false when nothing.
    virtual bool Picture(int32_t cx, int32_t cy, std::vector<uint8_t>& png) = 0;
};

// Null for kinds without a part.
std::unique_ptr<ElementPart> MakeElementPart(Kind kind, Element& element);

}  // namespace ui
