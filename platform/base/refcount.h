// Reference counts of the core's and the lite transfer's objects.
// `CRefCount` is a plain (single-thread) count; `CRefCountSafe` is safe to share across threads.
#pragma once

#include <atomic>
#include <cstdint>

// A copy of a counted object is a new object: it starts with its own single reference, and
// assignment leaves the target's count alone.
class CRefCount {
public:
    CRefCount() = default;
    CRefCount(const CRefCount&) : m_nRef(1) {}
    CRefCount& operator=(const CRefCount&) { return *this; }
    virtual ~CRefCount() = default;

    virtual long AddRef() { return ++m_nRef; }
    // Destroys the object when the count falls to 0; returns whether it did.
    virtual bool Release() {
        if (--m_nRef != 0) return false;
        delete this;
        return true;
    }
    virtual void Reserved1() {}
    virtual void Reserved2() {}

    long RefCount() const { return m_nRef; }

protected:
    explicit CRefCount(long initial) : m_nRef(initial) {}

private:
    long m_nRef = 1;
};

class CRefCountSafe {
public:
    CRefCountSafe() = default;
    CRefCountSafe(const CRefCountSafe&) : m_nRef(1) {}
    CRefCountSafe& operator=(const CRefCountSafe&) { return *this; }
    virtual ~CRefCountSafe() = default;

    virtual long AddRef() { return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1; }
    virtual bool Release() {
        if (m_nRef.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
        delete this;
        return true;
    }
    virtual void Reserved1() {}
    virtual void Reserved2() {}

    long RefCount() const { return m_nRef.load(std::memory_order_relaxed); }

protected:
    // Objects that are created unowned and adopted by their first holder start at 0.
    explicit CRefCountSafe(long initial) : m_nRef(initial) {}

private:
    std::atomic<long> m_nRef{1};
};

// The variant whose count starts at 0: the first AddRef takes ownership.
class CRefCountSafeInit0 : public CRefCountSafe {
public:
    CRefCountSafeInit0() : CRefCountSafe(0) {}
};

// The base library's shared object handle: a reference-counted object passed in lists.
struct tag_st_obj : public CRefCountSafe {};

// Holds one reference and releases it on destruction.
template <class T>
class CRefPtr {
public:
    CRefPtr() = default;
    explicit CRefPtr(T* p, bool addRef = true) : m_p(p) {
        if (m_p && addRef) m_p->AddRef();
    }
    CRefPtr(const CRefPtr& o) : CRefPtr(o.m_p) {}
    CRefPtr(CRefPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    CRefPtr& operator=(CRefPtr o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~CRefPtr() {
        if (m_p) m_p->Release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
