/*
 * Keeps one host context for the process and sends each host operation through it. A wrapper
 * passes a lambda to WithContext, which takes its own reference through GetHostContext, makes the
 * call outside the lock and turns the HRESULT into a bool. SetHostContext swaps the shared pointer
 * under the same mutex, so a swap cannot fall between a reader's load and its AddRef.
 */
#include "plugin/host_context.h"

#include <atomic>
#include <mutex>

namespace plugin {
namespace {

// The pointer is read without the lock to tell "no context"; a reference is handed out under it,
// so a reader never adds a reference to a context that Uninitialize has already let go.
std::atomic<IPluginContext*> g_pContext{nullptr};
std::mutex g_contextMutex;

// False means either no context or a failed call; callers cannot tell which. Any success code,
// S_FALSE included, gives true.
template <class Call>
bool WithContext(Call&& call) {
    CComPtr<IPluginContext> context;
    if (!GetHostContext(context)) return false;
    return SUCCEEDED(call(context.get()));
}

}  // namespace

void SetHostContext(IPluginContext* context) {
    // The reference is taken before the pointer is published, so readers never see a context the
    // global does not hold. It also keeps the count above zero when the same context is set again.
    if (context) context->AddRef();
    IPluginContext* old = nullptr;
    {
        std::lock_guard lock(g_contextMutex);
        old = g_pContext.exchange(context);
    }
    // Released after the lock is dropped: a last release may run code that asks for the context,
    // and the mutex is not recursive.
    if (old) old->Release();
}

bool GetHostContext(CComPtr<IPluginContext>& out) {
    // Emptied first, so a false answer never leaves an earlier context in `out`.
    out.Release();
    if (!g_pContext.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(g_contextMutex);
    // Loaded again because the context may have been cleared since the unlocked check.
    out = g_pContext.load(std::memory_order_acquire);
    return out.get() != nullptr;
}

bool HostCreateObject(REFCLSID clsid, REFIID iid, void** out) {
    return WithContext([&](IPluginContext* c) { return c->HostCreateObject(clsid, iid, out); });
}

bool QueryHostService(REFGUID service, REFIID iid, void** out) {
    return WithContext([&](IPluginContext* c) { return c->QueryHostService(service, iid, out); });
}

bool GetHostEventSource(REFIID eventIid, CComPtr<IHostEventSource>& out) {
    return WithContext([&](IPluginContext* c) { return c->GetHostEventSource(eventIid, &out); });
}

bool SubscribeHostEvent(REFIID eventIid, REFGUID subId, IMVData* filter, IUnknown* sink) {
    return WithContext(
        [&](IPluginContext* c) { return c->SubscribeHostEvent(eventIid, subId, filter, sink); });
}

bool UnsubscribeHostEvent(REFIID eventIid, IUnknown* sink) {
    return WithContext([&](IPluginContext* c) { return c->UnsubscribeHostEvent(eventIid, sink); });
}

bool RaiseHostEvent(REFIID eventIid, REFGUID subId, const wchar_t* text, IMVData* bag) {
    return WithContext([&](IPluginContext* c) { return c->RaiseHostEvent(eventIid, subId, text, bag); });
}

CMVStringW GetPluginModuleName() {
    CMVBSTR name;
    if (!WithContext([&](IPluginContext* c) { return c->GetPluginModuleName(&name); })) return {};
    return CMVStringW(name.str());
}

// Module name "NEX" gives "NEX:".
CMVStringW GetPluginRootPath() {
    CMVStringW path = GetPluginModuleName();
    path += L":";
    return path;
}

std::wstring MakeResPath() { return GetPluginModuleName().str() + L"res:"; }

// Null or empty text gives an empty name, and text without "(" is taken whole up to the limit.
std::wstring MethodNameOf(const wchar_t* callText) {
    std::wstring name;
    for (const wchar_t* p = callText; p && *p && *p != L'(' && name.size() < 511; ++p) name += *p;
    return name;
}

}  // namespace plugin
