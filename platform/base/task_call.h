// The calls a task holds: move-only callables that keep small captures inline, so posting a small
// lambda allocates nothing; larger ones go to the heap. `TaskCall` (posted calls) keeps up to 40
// bytes, `DelayedCall` (delayed calls and timers, which wait long and in large numbers) 16.
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace vx {

template <size_t kInlineSize>
class BasicTaskCall {
public:
    BasicTaskCall() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, BasicTaskCall>>>
    BasicTaskCall(F&& fn) {  // NOLINT: converts like std::function
        using Fn = std::decay_t<F>;
        if constexpr (sizeof(Fn) <= kInlineSize && alignof(Fn) <= 8 &&
                      std::is_nothrow_move_constructible_v<Fn>) {
            ::new (m_buf) Fn(std::forward<F>(fn));
            if constexpr (std::is_trivially_copyable_v<Fn>) {
                m_ops = &kTrivialOps<Fn>;
            } else {
                m_ops = &kInlineOps<Fn>;
            }
        } else {
            *reinterpret_cast<Fn**>(m_buf) = new Fn(std::forward<F>(fn));
            m_ops = &kHeapOps<Fn>;
        }
    }
    BasicTaskCall(BasicTaskCall&& o) noexcept { MoveFrom(o); }
    BasicTaskCall& operator=(BasicTaskCall&& o) noexcept {
        if (this != &o) {
            Reset();
            MoveFrom(o);
        }
        return *this;
    }
    BasicTaskCall& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }
    ~BasicTaskCall() { Reset(); }

    explicit operator bool() const { return m_ops != nullptr; }
    void operator()() { m_ops->invoke(m_buf); }

private:
    // A null move or destroy means the bytes move by copy and need no destruction (a trivially
    // copyable capture kept inline, such as a timer's), so moving the call costs no indirect call.
    struct Ops {
        void (*invoke)(void*);
        void (*move)(void* dst, void* src);  // leaves src destroyed
        void (*destroy)(void*);
    };
    template <typename Fn>
    static constexpr Ops kTrivialOps = {[](void* p) { (*static_cast<Fn*>(p))(); }, nullptr, nullptr};
    template <typename Fn>
    static constexpr Ops kInlineOps = {[](void* p) { (*static_cast<Fn*>(p))(); },
                                       [](void* dst, void* src) {
                                           ::new (dst) Fn(std::move(*static_cast<Fn*>(src)));
                                           static_cast<Fn*>(src)->~Fn();
                                       },
                                       [](void* p) { static_cast<Fn*>(p)->~Fn(); }};
    template <typename Fn>
    static constexpr Ops kHeapOps = {
        [](void* p) { (**static_cast<Fn**>(p))(); },
        [](void* dst, void* src) { *static_cast<Fn**>(dst) = *static_cast<Fn**>(src); },
        [](void* p) { delete *static_cast<Fn**>(p); }};

    void MoveFrom(BasicTaskCall& o) noexcept {
        if (!o.m_ops) return;
        if (o.m_ops->move) {
            o.m_ops->move(m_buf, o.m_buf);
        } else {
            std::memcpy(m_buf, o.m_buf, kInlineSize);
        }
        m_ops = std::exchange(o.m_ops, nullptr);
    }
    void Reset() noexcept {
        if (!m_ops) return;
        const Ops* ops = std::exchange(m_ops, nullptr);
        if (ops->destroy) ops->destroy(m_buf);
    }

    alignas(8) unsigned char m_buf[kInlineSize];
    const Ops* m_ops = nullptr;
};

using TaskCall = BasicTaskCall<40>;
using DelayedCall = BasicTaskCall<16>;

}  // namespace vx
