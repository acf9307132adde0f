// The carriers of a posted method call: the record (`tag_ac_base`), its reference-counted holder
// (`CAsynCallArg`), the owner's call proxy (`CAsynCallProxy`) and what a task queue carries
// (`CScopeCall`). A call whose owner has been destroyed is dropped unrun; its record is freed.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/base/refcount.h"

// A posted call: which method, how to run it, on which object. Derived records add the copied
// arguments; destroying a record frees what it owns.
struct tag_ac_base {
    virtual ~tag_ac_base() = default;
    const char* name = nullptr;
    void (*runner)(tag_ac_base*) = nullptr;
    void* owner = nullptr;
};

// Holds one record; frees it when released unrun, so a dropped call leaks nothing.
class CAsynCallArg : public CRefCountSafe {
public:
    explicit CAsynCallArg(tag_ac_base* record) : m_pRecord(record) {}
    ~CAsynCallArg() override { delete m_pRecord; }

    // Runs the record once and frees it.
    void RunOnce();

private:
    std::atomic<tag_ac_base*> m_pRecord;
};

// The owner's side of its posted calls. The owner detaches it when it is destroyed.
class CAsynCallProxy : public CRefCountSafe {
public:
    // Runs the call when the owner is still alive; the record is freed in either case.
    static void AsynCall(CAsynCallProxy* proxy, CAsynCallArg* arg);

    void Detach();

private:
    std::recursive_mutex m_mutex;  // held while a call runs, so Detach waits for it
    bool m_bAttached = true;
};

// What a task queue carries. Copying adds references to the proxy and the argument holder.
class CScopeCall {
public:
    using Fn = void (*)(CAsynCallProxy*, CAsynCallArg*);
    CScopeCall(CAsynCallProxy* proxy, Fn fn, CAsynCallArg* arg, uint32_t flag);
    CScopeCall(const CScopeCall& o);
    CScopeCall& operator=(const CScopeCall&) = delete;
    ~CScopeCall();

    void Invoke() const;

private:
    CAsynCallProxy* m_pProxy;
    Fn m_fn;
    CAsynCallArg* m_pArg;
    uint32_t m_dwFlag;
};

// Base of every object whose methods are marshalled onto a task: holds the object's call proxy.
class CAsynCall {
public:
    CAsynCall();
    virtual ~CAsynCall();
    CAsynCall(const CAsynCall&) = delete;
    CAsynCall& operator=(const CAsynCall&) = delete;

    CAsynCallProxy* GetCallProxy() const { return m_pProxy; }

protected:
    // Calls queued after this no longer run. Derived classes whose members the calls touch
    // call it first thing in their destructor.
    void DetachCalls() { m_pProxy->Detach(); }

private:
    CAsynCallProxy* m_pProxy;
};
