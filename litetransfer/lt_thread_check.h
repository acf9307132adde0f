// The debug check behind "runs on LTMainThread": fails loudly when a method is called on another
// thread than the task it belongs to. A null task (an object used without a thread, in tests) is
// not checked.
#pragma once

#include <cassert>

#include "platform/base/task.h"

inline void CheckOnLTTask(const CVXTaskBase* task) {
    assert((!task || CVXTaskBase::GetCurrentTask() == task) && "runs on LTMainThread");
    (void)task;
}
