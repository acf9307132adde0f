// The marshalling pattern of the core's managers: a public method called off its owner's task packs
// its arguments into a task-call record and posts it there; a synchronous method also waits for the
// answer. One template serves every method; `tag_ac_<Class><Method>` names are aliases of it.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/base/async_call.h"
#include "platform/base/log.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"

template <auto Method>
struct tag_ac_method;

// The record of one posted call of `Method`: strings, buffers and records are copied by value;
// numbers and pointers are kept as they are. Synchronous calls also carry the event and the
// caller's result variable.
template <class C, class R, class... A, R (C::*Method)(A...)>
struct tag_ac_method<Method> : tag_ac_base {
    using Owner = C;
    using Result = R;
    using Args = std::tuple<std::decay_t<A>...>;

    template <class... V>
    tag_ac_method(const char* methodName, C* object, V&&... values) : args(std::forward<V>(values)...) {
        name = methodName;
        owner = object;
        runner = &Run;
    }
    // A synchronous caller must never wait for a call that was dropped unrun.
    ~tag_ac_method() override {
        if (pEvent) pEvent->Signal();
    }

    static void Run(tag_ac_base* base) {
        auto* self = static_cast<tag_ac_method*>(base);
        auto* object = static_cast<C*>(self->owner);
        auto call = [object](auto&... a) -> R { return (object->*Method)(a...); };
        if constexpr (std::is_void_v<R>) {
            std::apply(call, self->args);
        } else {
            R result = std::apply(call, self->args);
            if (self->pResult) *self->pResult = std::move(result);
        }
        if (self->pEvent) {
            self->pEvent->Signal();
            self->pEvent = nullptr;
        }
    }

    Args args;
    CVXEvent* pEvent = nullptr;
    std::conditional_t<std::is_void_v<R>, void*, R*> pResult = nullptr;
};

namespace core {

// Posts `Method` with copies of `values` to `task` through the owner's call proxy, to run once
// `delayMs` have passed. True when posted.
template <auto Method, class C, class... V>
bool PostDelayedCall(CVXTaskBase* task, uint32_t delayMs, const char* name, C* owner, V&&... values) {
    auto* record = new tag_ac_method<Method>(name, owner, std::forward<V>(values)...);
    auto* arg = new CAsynCallArg(record);
    CScopeCall call(owner->GetCallProxy(), &CAsynCallProxy::AsynCall, arg, 0);
    const bool pushed =
        delayMs == 0 ? CVXTaskBase::PushTask(task, call) : CVXTaskBase::PushDelayTask(task, call, delayMs);
    arg->Release();
    if (!pushed) vxsyslog(VXLOG_ERROR, "smartdevice.hub", __LINE__, "cannot post %s", name);
    return pushed;
}

// Posts `Method` with copies of `values` to `task` through the owner's call proxy. True when posted.
template <auto Method, class C, class... V>
bool PostCall(CVXTaskBase* task, const char* name, C* owner, V&&... values) {
    return PostDelayedCall<Method>(task, 0, name, owner, std::forward<V>(values)...);
}

// Posts `Method` to `task` and waits without a time-out for its result. A call that is dropped unrun
// (its owner destroyed, the task stopped) answers the result type's zero value.
template <auto Method, class C, class... V>
auto SyncCall(CVXTaskBase* task, const char* name, C* owner, V&&... values) ->
    typename tag_ac_method<Method>::Result {
    using Record = tag_ac_method<Method>;
    using R = typename Record::Result;
    CVXEvent event;
    std::conditional_t<std::is_void_v<R>, int, R> result{};
    auto* record = new Record(name, owner, std::forward<V>(values)...);
    record->pEvent = &event;
    if constexpr (!std::is_void_v<R>) record->pResult = &result;
    auto* arg = new CAsynCallArg(record);
    {
        CScopeCall call(owner->GetCallProxy(), &CAsynCallProxy::AsynCall, arg, 0);
        if (!CVXTaskBase::PushTask(task, call)) {
            vxsyslog(VXLOG_ERROR, "smartdevice.hub", __LINE__, "cannot post %s", name);
            record->pEvent = nullptr;
            arg->Release();
            if constexpr (std::is_void_v<R>) {
                return;
            } else {
                return R{};
            }
        }
    }
    arg->Release();
    event.Wait();
    if constexpr (!std::is_void_v<R>) return result;
}

}  // namespace core
