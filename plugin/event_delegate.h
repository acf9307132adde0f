// Event delegates: the sink objects through which host events reach plug-in objects. One template
// serves every event interface: `Events<Impl>` (see event_interfaces.h) implements the interface's
// operations by forwarding operation k to `Impl::Invoke<k>`, and names their signatures in
// `Handlers`; EventDelegate<Owner, Events> holds one DelegateBinder per operation. Once the owner
// is detached (or its weak pointer dies) calls answer E_UNEXPECTED without touching it; an unbound
// operation answers E_NOTIMPL.
// Calls come on the host's thread for the event; binding, releasing and detaching happen on the
// owner's thread. The reference count is interlocked.
#pragma once

#include <memory>
#include <new>
#include <tuple>
#include <type_traits>

#include "platform/com/module.h"
#include "plugin/weak_ref.h"

namespace plugin {

// A bound member function: the owner pointer it was bound with and the member. C++ member
// pointers carry the this-adjustment of members of a base at an offset.
template <class Owner, class Sig>
class DelegateBinder;
template <class Owner, class... Args>
class DelegateBinder<Owner, HRESULT(Args...)> {
public:
    using Member = HRESULT (Owner::*)(Args...);
    DelegateBinder(Owner* owner, Member member) : m_pOwner(owner), m_member(member) {}
    HRESULT Call(Args... args) const { return (m_pOwner->*m_member)(args...); }

private:
    Owner* const m_pOwner;
    const Member m_member;
};

template <class Owner, template <class> class Events>
class EventDelegate : public Events<EventDelegate<Owner, Events>>, public com::ObjectRoot {
    using Base = Events<EventDelegate<Owner, Events>>;
    template <class Sig>
    using Slot = std::unique_ptr<DelegateBinder<Owner, Sig>>;
    template <class Tuple>
    struct SlotsOf;
    template <class... Sigs>
    struct SlotsOf<std::tuple<Sigs...>> {
        using type = std::tuple<Slot<Sigs>...>;
    };
    using Slots = typename SlotsOf<typename Base::Handlers>::type;

public:
    using Interface = typename Base::Interface;
    static constexpr size_t kHandlers = std::tuple_size_v<typename Base::Handlers>;

    explicit EventDelegate(Owner* owner) : m_pOwner(owner) {}
    ~EventDelegate() override {
        ReleaseHandlers();
        m_bDetached = true;
        m_weak.Reset();
    }

    void* Cast(REFIID iid) {
        if (iid == IID_OF(IUnknown) || iid == IID_OF(Interface)) return static_cast<Interface*>(this);
        if constexpr (std::is_base_of_v<IDispatch, Interface>) {
            if (iid == IID_OF(IDispatch)) return static_cast<Interface*>(this);
        }
        return nullptr;
    }

    // Binds operation K to `member` of the delegate's owner, replacing (and destroying) the binder
    // that was there. A failed allocation leaves the slot empty.
    template <size_t K, class Member>
    void Bind(Member member) {
        auto& slot = std::get<K>(m_slots);
        using Binder = typename std::decay_t<decltype(slot)>::element_type;
        slot.reset(new (std::nothrow) Binder(m_pOwner, member));
    }
    void ReleaseHandlers() {
        std::apply([](auto&... slot) { (slot.reset(), ...); }, m_slots);
    }
    // The second way to the owner, for owners whose delegate outlives their attachment.
    void SetWeakPtr(WeakPtr<Owner> weak) { m_weak = std::move(weak); }
    void Detach() { m_bDetached = true; }

    template <size_t K, class... Args>
    HRESULT Invoke(Args... args) {
        const bool attached = m_pOwner && !m_bDetached;
        const bool alive = m_weak.IsAlive();
        if (!attached && !alive) return E_UNEXPECTED;
        if (const auto& binder = std::get<K>(m_slots)) return binder->Call(args...);
        if (m_weak.Target() && !alive) return E_UNEXPECTED;
        return E_NOTIMPL;
    }

private:
    // The owner pointer stays whole; detachment is the flag beside it.
    Owner* const m_pOwner;
    bool m_bDetached = false;
    WeakPtr<Owner> m_weak;
    Slots m_slots;
};

// Holds the owner's reference to one of its delegates; the owner's destruction detaches it.
template <class Owner, template <class> class Events>
class EventDelegateHolder {
public:
    using Delegate = EventDelegate<Owner, Events>;
    explicit EventDelegateHolder(Owner* owner) : m_pDelegate(new com::ComObject<Delegate>(owner)) {
        m_pDelegate->AddRef();
    }
    ~EventDelegateHolder() { Detach(); }
    EventDelegateHolder(const EventDelegateHolder&) = delete;
    EventDelegateHolder& operator=(const EventDelegateHolder&) = delete;

    Delegate* operator->() const { return m_pDelegate; }
    // The sink to hand to the host.
    typename Delegate::Interface* Sink() const { return m_pDelegate; }
    void Detach() {
        if (Delegate* d = std::exchange(m_pDelegate, nullptr)) {
            d->Detach();
            d->Release();
        }
    }

private:
    Delegate* m_pDelegate;
};

}  // namespace plugin
