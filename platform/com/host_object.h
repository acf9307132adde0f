// HostObject: the reference count and QueryInterface of objects that the host itself implements
// (bags, the plug-in context, event sources). Unlike com::ComObject they do not count in a
// plug-in module's lock. `Interface` is the one interface the object answers besides IUnknown
// (and IDispatch, when it is a dual interface).
// The count is interlocked.
#pragma once

#include <atomic>
#include <type_traits>

#include "platform/com/unknown.h"

namespace com {

template <class Interface>
class HostObject : public Interface {
public:
    virtual ~HostObject() = default;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_OF(IUnknown) || iid == IID_OF(Interface) ||
            (std::is_base_of_v<IDispatch, Interface> && iid == IID_OF(IDispatch))) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const ULONG left = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_nRef{0};
};

}  // namespace com
