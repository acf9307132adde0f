#include "platform/base/async_call.h"

void CAsynCallArg::RunOnce() {
    tag_ac_base* record = m_pRecord.exchange(nullptr);
    if (!record) return;
    if (record->runner) record->runner(record);
    delete record;
}

void CAsynCallProxy::AsynCall(CAsynCallProxy* proxy, CAsynCallArg* arg) {
    if (!proxy || !arg) return;
    std::lock_guard lock(proxy->m_mutex);
    if (proxy->m_bAttached) arg->RunOnce();
}

void CAsynCallProxy::Detach() {
    std::lock_guard lock(m_mutex);
    m_bAttached = false;
}

CScopeCall::CScopeCall(CAsynCallProxy* proxy, Fn fn, CAsynCallArg* arg, uint32_t flag)
    : m_pProxy(proxy), m_fn(fn), m_pArg(arg), m_dwFlag(flag) {
    if (m_pProxy) m_pProxy->AddRef();
    if (m_pArg) m_pArg->AddRef();
}

CScopeCall::CScopeCall(const CScopeCall& o) : CScopeCall(o.m_pProxy, o.m_fn, o.m_pArg, o.m_dwFlag) {}

CScopeCall::~CScopeCall() {
    if (m_pArg) m_pArg->Release();
    if (m_pProxy) m_pProxy->Release();
}

void CScopeCall::Invoke() const {
    if (m_fn) m_fn(m_pProxy, m_pArg);
}

CAsynCall::CAsynCall() : m_pProxy(new CAsynCallProxy) {}

CAsynCall::~CAsynCall() {
    m_pProxy->Detach();
    m_pProxy->Release();
}
