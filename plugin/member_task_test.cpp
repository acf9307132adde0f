#include "plugin/member_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/sync.h"

namespace {

// A counted object that posts work to itself, as plug-in objects do.
class Poster {
public:
    static Poster* Create(std::atomic<int>* destroyed) { return new Poster(destroyed); }
    ULONG AddRef() { return ++m_nRef; }
    ULONG Release() {
        const ULONG left = --m_nRef;
        if (left == 0) delete this;
        return left;
    }
    void Record(uint32_t value, BSTR text) {
        calls.fetch_add(1);
        lastValue = value;
        lastText = text ? text : L"";
        threadId = vxthread_selfid();
    }
    void Touch() { calls.fetch_add(1); }
    // Lets go of the reference its creator holds, as an object its listener releases does.
    void ReleaseSelf() {
        calls.fetch_add(1);
        Release();
        lastValue = 1;  // still here: the task holds it for the call
    }

    plugin::WeakRefOwner<Poster> weak{this};
    std::atomic<int> calls{0};
    std::atomic<uint32_t> lastValue{0};
    std::wstring lastText;
    std::atomic<uint64_t> threadId{0};
    std::atomic<ULONG> m_nRef{1};

private:
    explicit Poster(std::atomic<int>* destroyed) : m_pDestroyed(destroyed) {}
    ~Poster() { ++*m_pDestroyed; }
    std::atomic<int>* m_pDestroyed;
};

class MemberTaskTest : public ::testing::Test {
protected:
    void StartLoops(bool withLogic) {
        Util::Misc::InitAsyncMsgLoops(withLogic);
        m_bLoops = true;
    }
    void TearDown() override {
        if (m_bLoops) Util::Misc::ShutdownAsyncMsgLoops();
    }
    vx::ScopedManualClock m_clock;
    std::atomic<int> m_destroyed{0};
    bool m_bLoops = false;
};

TEST_F(MemberTaskTest, WithoutTheRightLoopThePostIsADirectCall) {
    struct Case {
        const char* name;
        bool loops, logicLoop, toLogic;
    };
    for (const Case& c :
         {Case{"no loops, main", false, false, false}, Case{"no loops, logic", false, false, true},
          Case{"loops without the logic loop", true, false, true}}) {
        if (c.loops) StartLoops(c.logicLoop);
        Poster* poster = Poster::Create(&m_destroyed);
        CMVBSTR text(L"copied");
        if (c.toLogic) {
            plugin::PostToLogicLoop(poster->weak, &Poster::Record, 10000, 5u, static_cast<BSTR>(text));
        } else {
            plugin::PostToMainLoop(poster->weak, &Poster::Record, 10000, 5u, static_cast<BSTR>(text));
        }
        // Made at once, on this thread, the delay ignored.
        EXPECT_EQ(poster->calls, 1) << c.name;
        EXPECT_EQ(poster->threadId, vxthread_selfid()) << c.name;
        EXPECT_EQ(poster->lastText, L"copied") << c.name;
        poster->Release();
        if (c.loops) {
            Util::Misc::ShutdownAsyncMsgLoops();
            m_bLoops = false;
        }
    }
    EXPECT_EQ(m_destroyed, 3);
}

TEST_F(MemberTaskTest, PostedCallsRunOnTheLoopWhenTheirDelayIsDue) {
    StartLoops(true);
    Poster* poster = Poster::Create(&m_destroyed);
    {
        CMVBSTR text(L"later");
        plugin::PostToMainLoop(poster->weak, &Poster::Record, 10000, 9u, static_cast<BSTR>(text));
    }  // the task holds its own copy of the text
    plugin::PostToLogicLoop(poster->weak, &Poster::Touch, 0);
    EXPECT_GE(poster->m_nRef, 2u);  // queued tasks hold the target

    m_clock->Advance(0);
    EXPECT_EQ(poster->calls, 1);  // the logic loop's undelayed call only
    m_clock->Advance(9999);
    EXPECT_EQ(poster->calls, 1);
    m_clock->Advance(1);
    EXPECT_EQ(poster->calls, 2);
    EXPECT_EQ(poster->lastValue, 9u);
    EXPECT_EQ(poster->lastText, L"later");
    EXPECT_NE(poster->threadId, vxthread_selfid());
    EXPECT_EQ(poster->m_nRef, 1u);  // both tasks gave their reference back
    poster->Release();
    EXPECT_EQ(m_destroyed, 1);
}

// The owner shut down while its memory lives: the task makes no call, logs no task and still gives
// back the reference it took, so the object is freed (ASan reports a leak otherwise).
TEST_F(MemberTaskTest, TaskOfAnInvalidatedOwnerMakesNoCallAndLeaksNothing) {
    StartLoops(true);
    Poster* poster = Poster::Create(&m_destroyed);
    plugin::PostToMainLoop(poster->weak, &Poster::Touch, 50);
    poster->weak.Invalidate();
    const uint64_t started = Util::Misc::LogTaskStartCount();
    m_clock->Advance(50);
    EXPECT_EQ(poster->calls, 0);
    EXPECT_EQ(Util::Misc::LogTaskStartCount(), started);
    EXPECT_EQ(poster->m_nRef, 1u);
    poster->Release();
    EXPECT_EQ(m_destroyed, 1);
}

// Tasks still queued when the host stops are dropped, and give their references back too.
TEST_F(MemberTaskTest, TasksDroppedAtShutdownGiveTheirReferenceBack) {
    StartLoops(true);
    Poster* poster = Poster::Create(&m_destroyed);
    plugin::PostToMainLoop(poster->weak, &Poster::Touch, 60000);
    Util::Misc::ShutdownAsyncMsgLoops();
    m_bLoops = false;
    EXPECT_EQ(poster->calls, 0);
    EXPECT_EQ(poster->m_nRef, 1u);
    poster->Release();
}

// A post from a thread that holds only the weak pointer takes no reference while it waits, so a
// target released meanwhile goes and the task does nothing; a call that releases its own target
// still runs to its end.
TEST_F(MemberTaskTest, TasksPostedThroughAWeakPointerHoldTheirTargetOnlyForTheCall) {
    StartLoops(true);
    Poster* gone = Poster::Create(&m_destroyed);
    plugin::PostToMainLoop(gone->weak.GetWeakPtr(), &Poster::Touch, 0);
    EXPECT_EQ(gone->m_nRef, 1u);
    gone->Release();
    EXPECT_EQ(m_destroyed, 1);
    m_clock->Advance(0);

    Poster* releasing = Poster::Create(&m_destroyed);
    plugin::PostToMainLoop(releasing->weak.GetWeakPtr(), &Poster::ReleaseSelf, 0);
    m_clock->Advance(0);
    EXPECT_EQ(m_destroyed, 2);
}

TEST(WeakRefTest, FirstGetWeakRefFromTwoThreadsMakesOneBlock) {
    for (int round = 0; round < 50; ++round) {
        int target = 0;
        plugin::WeakRefOwner<int> owner(&target);
        plugin::WeakRef* seen[2] = {};
        std::barrier start(2);
        std::thread other([&] {
            start.arrive_and_wait();
            seen[1] = owner.GetWeakRef();
        });
        start.arrive_and_wait();
        seen[0] = owner.GetWeakRef();
        other.join();
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(owner.PeekBlock(), seen[0]);
        seen[0]->Release();
        seen[1]->Release();
    }
}

TEST(WeakRefTest, InvalidateEndsAliveForEveryCopyAndLaterPointersAndTheBlockOutlivesTheOwner) {
    int target = 0;
    plugin::WeakPtr<int> copy;
    {
        plugin::WeakRefOwner<int> owner(&target);
        EXPECT_EQ(plugin::WeakRef::Get(owner), &target);
        copy = owner.GetWeakPtr();
        EXPECT_TRUE(copy.IsAlive());
        owner.Invalidate();
        EXPECT_FALSE(copy.IsAlive());
        EXPECT_EQ(copy.Get(), nullptr);
        // Nor does a pointer taken afterwards: the owner's shutdown is for good.
        EXPECT_EQ(plugin::WeakRef::Get(owner), nullptr);
        EXPECT_FALSE(owner.GetWeakPtr().IsAlive());
    }
    EXPECT_FALSE(copy.IsAlive());  // the block is still there for the copy
}

}  // namespace
