// Where callers name a framework operation only by its number in an object's table, this one table
// maps (object, number) to the named operation and calls it. Only operations the framework has are
// listed; any other number answers E_NOTIMPL with a log line. Main loop only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/ui/ui_interfaces.h"

namespace ui {

enum class OpObject { kElement, kFrame, kMenu, kMenuItem, kFill, kBuddySelector, kWebControl };

// The arguments of a numbered call; each operation reads what it needs and may set `result`,
// `text` or `object` as its out value.
struct OpArgs {
    int64_t value = 0;
    std::wstring text;
    CComPtr<IUnknown> object;
    CComPtr<IMVData> record;
    int64_t result = 0;
};

// The named operation of (object, number), null when none.
const char* NumberedOpName(OpObject object, uint32_t number);
HRESULT CallNumberedOp(OpObject object, uint32_t number, IUnknown* target, OpArgs& args);

}  // namespace ui
