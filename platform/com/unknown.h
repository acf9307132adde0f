// The base interfaces of the COM stand-in, declared in their Windows slot order: IUnknown,
// IDispatch, IProvideClassInfo and IClassFactory. `IID_OF(T)` names an interface's id, which every
// interface declares as `static constexpr GUID kIid`.
// Reference counts of the objects behind them are interlocked unless an object says otherwise.
#pragma once

#include <cwchar>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

#define IID_OF(T) (T::kIid)

struct IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct ITypeInfo;

// Served without a type library: see com::DispatchImpl.
struct IDispatch : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{00020400-0000-0000-C000-000000000046}");
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, wchar_t** names, UINT count, LCID lcid, DISPID* ids) = 0;
    // Arguments, result and exception record are opaque here: nothing in this system invokes by id.
    virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, void* params, void* result,
                           void* excepInfo, UINT* argErr) = 0;
};

struct IProvideClassInfo : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{B196B283-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;
};

struct IClassFactory : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{00000001-0000-0000-C000-000000000046}");
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};

namespace com {

// The dispatch operations of a dual interface `Base` without a type library: one type info is
// announced (so hosts that count find one), any index but 0 is out of range, and `GetTypeInfo(0)`
// has nothing to hand out either. Names are those of `DispatchNames` (null-terminated; the id of
// the k-th is k + 1); the host asks for them to learn which methods a sink handles.
template <class Base>
struct DispatchImpl : Base {
    virtual const wchar_t* const* DispatchNames() const { return nullptr; }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        return index == 0 ? E_NOTIMPL : TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetIDsOfNames(REFIID, wchar_t** names, UINT count, LCID, DISPID* ids) override {
        if (!ids || (count && !names)) return E_POINTER;
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = -1;
            const wchar_t* const* known = DispatchNames();
            for (DISPID k = 0; known && known[k] && names[i]; ++k) {
                if (std::wcscmp(known[k], names[i]) == 0) ids[i] = k + 1;
            }
            if (ids[i] == -1) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, void*, void*, void*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
};

}  // namespace com
