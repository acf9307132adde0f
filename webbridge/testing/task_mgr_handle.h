// A per-device manager owned by a test the way its task manager owns one: shut down, then released.
#pragma once

#include <utility>

#include "webbridge/nas_task_mgr_for_din.h"
#include "webbridge/printer_task_mgr_for_din.h"

namespace webbridge::testing {

template <class Manager>
class ManagerHandle {
public:
    template <class... Args>
    explicit ManagerHandle(Args&&... args) : m_p(new Manager(std::forward<Args>(args)...)) {}
    ~ManagerHandle() { Reset(); }
    ManagerHandle(const ManagerHandle&) = delete;
    ManagerHandle& operator=(const ManagerHandle&) = delete;
    Manager* operator->() const { return m_p; }
    // Shuts the manager down now (saving its index).
    void Reset() {
        if (Manager* p = std::exchange(m_p, nullptr)) {
            p->Shutdown();
            p->Release();
        }
    }

private:
    Manager* m_p;
};

using TaskMgrHandle = ManagerHandle<CNASTaskMgrForDin>;
using PrinterMgrHandle = ManagerHandle<CPrinterTaskMgrForDin>;

}  // namespace webbridge::testing
