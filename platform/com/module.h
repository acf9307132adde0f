// The in-process server's module: its lock count (objects alive plus LockServer locks), the object
// template that counts in it, the class factory and the one instance-creation rule of every class.
// Each module (the plug-in) defines `com::ThisModule()`; counts are interlocked, so objects may be
// created and released on any thread.
#pragma once

#include <atomic>
#include <new>

#include "platform/com/host_object.h"
#include "platform/com/unknown.h"

namespace com {

class Module {
public:
    void Lock() { m_nLocks.fetch_add(1, std::memory_order_relaxed); }
    void Unlock() { m_nLocks.fetch_sub(1, std::memory_order_acq_rel); }
    long GetLockCount() const { return m_nLocks.load(std::memory_order_acquire); }

private:
    std::atomic<long> m_nLocks{0};
};

// Defined by the module that instantiates ComObject.
Module& ThisModule();

// A COM object of class T: T derives from its interfaces and answers `void* Cast(REFIID)` with the
// interface for an id (or null); this adds the interlocked count, QueryInterface and the module lock.
template <class T>
class ComObject final : public T {
public:
    template <class... Args>
    explicit ComObject(Args&&... args) : T(std::forward<Args>(args)...) {
        ThisModule().Lock();
    }
    ~ComObject() override { ThisModule().Unlock(); }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = this->Cast(iid);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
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

// The base of classes served through ComObject: a virtual destructor so ComObject can delete it.
class ObjectRoot {
public:
    virtual ~ObjectRoot() = default;
};

// The instance creator of every class: null out gives E_POINTER; an outer object gives
// CLASS_E_NOAGGREGATION with *out null; otherwise the new object is queried for `iid` under a
// temporary reference, so a failed query destroys it and returns the failure.
template <class T>
HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) ComObject<T>();
    if (!object) return E_OUTOFMEMORY;
    object->AddRef();
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

using CreatorFn = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

// The class factory of one class; `LockServer` holds the module, the factory itself does not.
class ClassFactory final : public HostObject<IClassFactory> {
public:
    explicit ClassFactory(CreatorFn creator) : m_creator(creator) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        return m_creator(outer, iid, out);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock) {
            ThisModule().Lock();
        } else {
            ThisModule().Unlock();
        }
        return S_OK;
    }

private:
    const CreatorFn m_creator;
};

}  // namespace com
