// Tests' way onto a task: runs `fn` there and returns once it has run.
#pragma once

#include <functional>

#include "platform/base/sync.h"
#include "platform/base/task.h"

namespace vx::testing {

inline void RunOnTask(CVXTaskBase& task, const std::function<void()>& fn) {
    CVXEvent done;
    task.Post([&] {
        fn();
        done.Signal();
    });
    done.Wait();
}

}  // namespace vx::testing
