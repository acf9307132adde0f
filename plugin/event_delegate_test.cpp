/*
 * Drives event sinks built by EventDelegateHolder the way a host would: an owner's method is bound
 * to an operation by its index, the interface is called through the sink, and the answer shows who
 * replied. Two inputs decide it, whether the operation has a handler and whether the owner can
 * still be reached. The owner's handlers count their calls, so a test can tell a forwarded call
 * from one the delegate answered itself.
 */
#include "plugin/event_delegate.h"

#include <gtest/gtest.h>

#include "platform/com/com_ptr.h"
#include "plugin/event_interfaces.h"

namespace {

struct TimerOwner {
    // Answers S_FALSE where OnTimerToo answers S_OK, so the result alone shows which handler ran.
    HRESULT OnTimer(uint32_t id) {
        ++calls;
        lastId = id;
        return S_FALSE;  // tells a forwarded call from the delegate's own answers
    }
    HRESULT OnTimerToo(uint32_t id) {
        ++otherCalls;
        return S_OK;
    }
    int calls = 0, otherCalls = 0;
    uint32_t lastId = 0;
};

using TimerDelegate = plugin::EventDelegateHolder<TimerOwner, plugin::TimerForwarder>;

// The owner's state is decided before the binding: a detached owner gives E_UNEXPECTED even with
// nothing bound, while E_NOTIMPL needs a reachable owner and an empty operation. A live weak
// pointer makes a detached owner reachable again, so those two rows answer like the attached ones.
TEST(EventDelegateTest, AnswersByBindingAndOwnerState) {
    enum class Owner { Attached, Detached, WeakAlive, WeakDead };
    struct Case {
        const char* name;
        bool bound;
        Owner owner;
        HRESULT expected;
        int calls;
    };
    const Case cases[] = {
        {"bound, attached", true, Owner::Attached, S_FALSE, 1},
        {"unbound, attached", false, Owner::Attached, E_NOTIMPL, 0},
        {"bound, detached", true, Owner::Detached, E_UNEXPECTED, 0},
        {"unbound, detached", false, Owner::Detached, E_UNEXPECTED, 0},
        {"bound, detached, weak alive", true, Owner::WeakAlive, S_FALSE, 1},
        {"unbound, detached, weak alive", false, Owner::WeakAlive, E_NOTIMPL, 0},
        {"bound, detached, weak dead", true, Owner::WeakDead, E_UNEXPECTED, 0},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh owner and holder, so no binding, detachment or call count carries
        // over.
        TimerOwner owner;
        plugin::WeakRefOwner<TimerOwner> weak(&owner);
        TimerDelegate holder(&owner);
        if (c.bound) holder->Bind<0>(&TimerOwner::OnTimer);
        CComPtr<IMVTimerCallback> sink(holder.Sink());  // the host's reference
        if (c.owner == Owner::WeakAlive || c.owner == Owner::WeakDead) holder->SetWeakPtr(weak.GetWeakPtr());
        // The sink was taken before this, so the call below goes through a reference that predates
        // the detachment.
        if (c.owner != Owner::Attached) holder.Detach();
        // Only the weak pointer dies here; the owner object still exists, so its call count can be
        // read afterwards.
        if (c.owner == Owner::WeakDead) weak.Invalidate();
        EXPECT_EQ(sink->OnTimer(7), c.expected) << c.name;
        EXPECT_EQ(owner.calls, c.calls) << c.name;
    }
}

TEST(EventDelegateTest, RebindingReplacesTheHandlerAndReleaseEmptiesEverySlot) {
    TimerOwner owner;
    TimerDelegate holder(&owner);
    holder->Bind<0>(&TimerOwner::OnTimer);
    holder->Bind<0>(&TimerOwner::OnTimerToo);
    // S_OK comes from OnTimerToo; had the first binding survived, OnTimer's S_FALSE would show.
    EXPECT_EQ(holder.Sink()->OnTimer(1), S_OK);
    EXPECT_EQ(owner.calls, 0);
    EXPECT_EQ(owner.otherCalls, 1);

    holder->ReleaseHandlers();
    EXPECT_EQ(holder.Sink()->OnTimer(2), E_NOTIMPL);
    holder->ReleaseHandlers();  // nothing bound: stays empty
    EXPECT_EQ(holder.Sink()->OnTimer(3), E_NOTIMPL);
    // Still 1 from the call before the release: neither later call reached a handler.
    EXPECT_EQ(owner.otherCalls, 1);
}

TEST(EventDelegateTest, AnswersItsOneInterfaceAndOutlivesItsOwner) {
    CComPtr<IMVTimerCallback> sink;
    {
        TimerOwner owner;
        // Declared after the owner, so it is destroyed first. No test line detaches it, so the
        // E_UNEXPECTED below shows that the holder's end cuts the sink off from the owner.
        TimerDelegate holder(&owner);
        holder->Bind<0>(&TimerOwner::OnTimer);
        sink = holder.Sink();
        CComPtr<IUnknown> unknown;
        EXPECT_EQ(sink->QueryInterface(IID_OF(IUnknown), unknown.ppv()), S_OK);
        void* other = nullptr;
        EXPECT_EQ(sink->QueryInterface(IID_OF(IDispatch), &other), E_NOINTERFACE);
    }
    // The owner is gone; the host still holds the sink.
    EXPECT_EQ(sink->OnTimer(1), E_UNEXPECTED);
}

// A dual event interface gets its dispatch names from its forwarder.
TEST(EventDelegateTest, DualInterfaceNamesItsMethods) {
    struct StartupOwner {
        HRESULT OnStartup(BSTR) { return S_OK; }
    } owner;
    plugin::EventDelegateHolder<StartupOwner, plugin::PluginStartupForwarder> holder(&owner);
    // The index is the position in the forwarder's Handlers, not the vtable slot: Reserved7 to
    // Reserved10 take 0 to 3, which leaves 4 for OnPluginStartup.
    holder->Bind<4>(&StartupOwner::OnStartup);
    EXPECT_EQ(holder.Sink()->OnPluginStartup(nullptr), S_OK);
    EXPECT_EQ(holder.Sink()->Reserved7(), E_NOTIMPL);
    wchar_t known[] = L"OnPluginStartup";
    wchar_t unknown[] = L"OnOther";
    wchar_t* names[] = {known, unknown};
    DISPID ids[2] = {};
    // One name is asked for per call, so the unknown one cannot affect this result. The id is 1
    // for the first entry of the forwarder's name list.
    EXPECT_EQ(holder.Sink()->GetIDsOfNames(GUID_NULL, names, 1, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(holder.Sink()->GetIDsOfNames(GUID_NULL, names + 1, 1, 0, ids + 1), DISP_E_UNKNOWNNAME);
}

}  // namespace
