// The call a task queue holds: a move-only callable that keeps captures of up to 48 bytes inline,
// so posting a small lambda allocates nothing; larger ones go to the heap. One thread at a time.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace vx {

class TaskCall {
public:
    static constexpr size_t kInlineSize = 48;

    TaskCall() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TaskCall>>>
    TaskCall(F&& fn) {  // NOLINT: converts like std::function
        using Fn = std::decay_t<F>;
        if constexpr (sizeof(Fn) <= kInlineSize && alignof(Fn) <= alignof(std::max_align_t) &&
                      std::is_nothrow_move_constructible_v<Fn>) {
            ::new (m_buf) Fn(std::forward<F>(fn));
            m_ops = &kInlineOps<Fn>;
        } else {
            *reinterpret_cast<Fn**>(m_buf) = new Fn(std::forward<F>(fn));
            m_ops = &kHeapOps<Fn>;
        }
    }
    TaskCall(TaskCall&& o) noexcept { MoveFrom(o); }
    TaskCall& operator=(TaskCall&& o) noexcept {
        if (this != &o) {
            Reset();
            MoveFrom(o);
        }
        return *this;
    }
    TaskCall& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }
    ~TaskCall() { Reset(); }

    explicit operator bool() const { return m_ops != nullptr; }
    void operator()() { m_ops->invoke(m_buf); }

private:
    struct Ops {
        void (*invoke)(void*);
        void (*move)(void* dst, void* src);  // leaves src destroyed
        void (*destroy)(void*);
    };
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

    void MoveFrom(TaskCall& o) noexcept {
        if (!o.m_ops) return;
        o.m_ops->move(m_buf, o.m_buf);
        m_ops = std::exchange(o.m_ops, nullptr);
    }
    void Reset() noexcept {
        if (m_ops) std::exchange(m_ops, nullptr)->destroy(m_buf);
    }

    alignas(std::max_align_t) unsigned char m_buf[kInlineSize];
    const Ops* m_ops = nullptr;
};

}  // namespace vx
