// CComPtr: holds one reference to a COM interface and releases it when it goes.
// Not thread-safe itself; the object behind it counts across threads.
#pragma once

#include <utility>

#include "platform/com/unknown.h"

template <class T>
class CComPtr {
public:
    CComPtr() = default;
    CComPtr(T* p) : m_p(p) {  // NOLINT: implicit like the COM smart pointers callers expect
        if (m_p) m_p->AddRef();
    }
    CComPtr(const CComPtr& o) : CComPtr(o.m_p) {}
    CComPtr(CComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    CComPtr& operator=(CComPtr o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~CComPtr() { Release(); }

    // Takes over a reference the caller owns.
    void Attach(T* p) {
        Release();
        m_p = p;
    }
    T* Detach() { return std::exchange(m_p, nullptr); }
    void Release() {
        if (T* p = std::exchange(m_p, nullptr)) p->Release();
    }
    // The out-argument form: releases what is held first.
    T** operator&() {
        Release();
        return &m_p;
    }
    void** ppv() { return reinterpret_cast<void**>(&*this); }

    // QueryInterface for another interface into `out`.
    template <class Q>
    HRESULT QueryInterface(CComPtr<Q>& out) const {
        return m_p ? m_p->QueryInterface(IID_OF(Q), out.ppv()) : E_POINTER;
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    operator T*() const { return m_p; }

private:
    T* m_p = nullptr;
};
