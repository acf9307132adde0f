// A per-device manager owned by a test the way the task manager owns one: shut down, then released.
#pragma once

#include "webbridge/nas_task_mgr_for_din.h"

namespace webbridge::testing {

class TaskMgrHandle {
public:
    TaskMgrHandle(uint64_t din, const wchar_t* account) : m_p(new CNASTaskMgrForDin(din, account)) {}
    ~TaskMgrHandle() { Reset(); }
    TaskMgrHandle(const TaskMgrHandle&) = delete;
    TaskMgrHandle& operator=(const TaskMgrHandle&) = delete;
    CNASTaskMgrForDin* operator->() const { return m_p; }
    // Shuts the manager down now (saving its index).
    void Reset() {
        if (CNASTaskMgrForDin* p = std::exchange(m_p, nullptr)) {
            p->Shutdown();
            p->Release();
        }
    }

private:
    CNASTaskMgrForDin* m_p;
};

}  // namespace webbridge::testing
