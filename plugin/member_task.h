// Posted member calls: MemberTask (a host task holding a weak pointer to its target, a member
// function and copies of the arguments) and PostToMainLoop / PostToLogicLoop, which post one to the
// host's main-thread or logic-thread loop, at once or after a delay in milliseconds. Without the
// host's loops (or without the logic loop) the call is made at once on the calling thread, when the
// owner is alive; a delay is then ignored.
// Posting is safe from any thread; the call runs on the loop's thread. A task its owner posts holds
// a strong reference to its target from posting until it is cleared, and gives it back whatever
// became of the owner. A task posted through a weak pointer (from a thread that cannot know whether
// the target still has a reference, such as the core's) holds none while it waits. Either way the
// weak pointer alone decides whether the call is made, and the call runs with a strong reference
// held, so a target its own call releases lives until the call returns.
#pragma once

#include <cstdio>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"
#include "plugin/weak_ref.h"

namespace plugin {

// How a task keeps an argument: BSTRs as new BSTRs, interface pointers with a reference added,
// everything else as a value copy.
template <class A>
struct TaskArg {
    using Stored = std::decay_t<A>;
    static const Stored& Pass(const Stored& v) { return v; }
};
template <>
struct TaskArg<BSTR> {
    struct Stored {
        explicit Stored(BSTR text) { *&copy = SysAllocStringLen(text, SysStringLen(text)); }
        CMVBSTR copy;
    };
    static BSTR Pass(const Stored& v) { return v.copy; }
};
template <class I>
requires std::is_base_of_v<IUnknown, I>
struct TaskArg<I*> {
    using Stored = CComPtr<I>;
    static I* Pass(const Stored& v) { return v.get(); }
};

template <class T, class Member, class... Params>
class MemberTask final : public Quillet::ITask {
public:
    // `holdFromPosting`: the poster is the living owner, whose target can take a reference now.
    template <class... Args>
    MemberTask(WeakPtr<T> target, bool holdFromPosting, Member member, Args&&... args)
        : m_target(std::move(target)), m_member(member), m_args(std::forward<Args>(args)...) {
        if (holdFromPosting) {
            m_target.Target()->AddRef();
            m_bHoldsTarget = true;
        }
    }
    ~MemberTask() override { GiveBackTarget(); }

    void Run() override {
        T* target = m_target.Get();
        if (!target) return;
        // The member's address names the task in the host's log.
        wchar_t name[24];
        void* address = nullptr;
        std::memcpy(&address, &m_member, sizeof address);
        std::swprintf(name, sizeof name / sizeof name[0], L"%p", address);
        const uint64_t token = Util::Misc::LogTaskStart(name);
        target->AddRef();  // the call may release the target's last other reference
        std::apply([&](const auto&... stored) { (target->*m_member)(TaskArg<Params>::Pass(stored)...); },
                   m_args);
        target->Release();
        Util::Misc::LogTaskEnd(token);
    }
    void Clear() override {
        GiveBackTarget();
        m_target.Reset();
    }

private:
    void GiveBackTarget() {
        if (std::exchange(m_bHoldsTarget, false)) m_target.ReleaseTarget();
    }

    WeakPtr<T> m_target;
    const Member m_member;
    std::tuple<typename TaskArg<Params>::Stored...> m_args;
    bool m_bHoldsTarget = false;
};

template <class T, class R, class... Params, class... Args>
void PostToLoop(Quillet::MessageLoop* loop, WeakPtr<T> target, bool holdFromPosting,
                R (T::*member)(Params...), uint64_t delayMs, Args&&... args) {
    if (Util::Misc::IsInitAsyncMsgLoop() && loop) {
        auto* task = new MemberTask<T, R (T::*)(Params...), Params...>(std::move(target), holdFromPosting,
                                                                       member, std::forward<Args>(args)...);
        if (delayMs != 0) {
            loop->PostDelayedTask(task, delayMs);
        } else {
            loop->PostTask(task);
        }
        return;
    }
    if (T* living = target.Get()) {
        living->AddRef();
        (living->*member)(std::forward<Args>(args)...);
        living->Release();
    }
}

template <class T, class R, class... Params, class... Args>
void PostToMainLoop(WeakRefOwner<T>& owner, R (T::*member)(Params...), uint64_t delayMs, Args&&... args) {
    PostToLoop(Util::Misc::GetMainThreadLoop(), owner.GetWeakPtr(), true, member, delayMs,
               std::forward<Args>(args)...);
}

// For a poster that holds only the target's weak pointer.
template <class T, class R, class... Params, class... Args>
void PostToMainLoop(const WeakPtr<T>& target, R (T::*member)(Params...), uint64_t delayMs, Args&&... args) {
    PostToLoop(Util::Misc::GetMainThreadLoop(), target, false, member, delayMs, std::forward<Args>(args)...);
}

template <class T, class R, class... Params, class... Args>
void PostToLogicLoop(WeakRefOwner<T>& owner, R (T::*member)(Params...), uint64_t delayMs, Args&&... args) {
    PostToLoop(Util::Misc::GetLogicThreadLoop(), owner.GetWeakPtr(), true, member, delayMs,
               std::forward<Args>(args)...);
}

}  // namespace plugin
