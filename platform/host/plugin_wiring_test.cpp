/*
 * Runs PluginObjects against a small fake plug-in and checks which calls the plug-in gets.
 * GetClassObject hands out a Factory, the Factory makes a Bridge or an Object, and these report
 * their calls through Record into g_calls. The tests compare that list, in exact order, with the
 * expected one, and ask a HostContext for services, sinks and host classes. The fixture gives each
 * of its tests running loops and a new context; the last two tests need neither, as they look only
 * at the built-in tables.
 */
#include "platform/host/plugin_wiring.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/com/host_object.h"
#include "platform/host/host_context.h"
#include "platform/host/message_loop.h"

namespace {

// Carries only an id, the one the wiring table calls kDeviceEvents. The tests count its
// registrations and never raise the event.
struct IDeviceEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{CE107A0E-B628-40AB-9D39-27522A2959CB}");
};
// Nothing here implements it: it is the event id an object is asked for and turns down.
struct IWindowEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{61A32024-E8D1-4899-974B-98063379AE49}");
};
class Sink final : public com::HostObject<IDeviceEvents> {};

// What the host did to the plug-in's objects, one line per call, and whether each came on the main loop.
std::vector<std::string> g_calls;
// Sticky: a single call off the main loop leaves it false for the rest of the run.
bool g_bAllOnMain = true;
// Takes no lock, because the calls arrive on the main loop while the test's thread waits for them.
// Once there is no main loop, a call on the test's own thread is accepted.
void Record(const std::string& call) {
    g_calls.push_back(call);
    Quillet::MessageLoop* main = Util::Misc::GetMainThreadLoop();
    g_bAllOnMain = g_bAllOnMain && (!main || main->BelongsToCurrentThread());
}

constexpr GUID kBridge = com::MakeGuid("{F770A39B-3B4C-43EF-BED0-ED0361B9BB99}");
constexpr GUID kFirst = com::MakeGuid("{00000001-0000-4000-8000-000000000001}");
constexpr GUID kSecond = com::MakeGuid("{00000002-0000-4000-8000-000000000002}");
constexpr GUID kMissing = com::MakeGuid("{00000003-0000-4000-8000-000000000003}");
constexpr GUID kFirstService = com::MakeGuid("{00000011-0000-4000-8000-000000000011}");

// The fallback to "second" holds because GetClassObject lets no other id through to a Factory.
std::string NameOf(REFCLSID clsid) {
    return clsid == kBridge ? "bridge" : clsid == kFirst ? "first" : "second";
}

class Bridge final : public com::DispatchImpl<com::HostObject<INEXPluginHostBridge>> {
public:
    HRESULT Initialize(IPluginContext* context, DWORD) override {
        Record(context ? "bridge Initialize" : "bridge Initialize without a context");
        return S_OK;
    }
    HRESULT Uninitialize() override {
        Record("bridge Uninitialize");
        return S_OK;
    }
};

// Serves IDeviceEvents only.
class Object final : public com::DispatchImpl<com::HostObject<IPluginObject>> {
public:
    explicit Object(std::string name) : m_strName(std::move(name)) {}
    HRESULT Init() override {
        Record(m_strName + " Init");
        return S_OK;
    }
    HRESULT Uninit() override {
        Record(m_strName + " Uninit");
        return S_OK;
    }
    HRESULT GetEventSink(REFIID iid, DWORD, DWORD, IUnknown** sink) override {
        // Recorded before the answer, so refused requests show up in g_calls too.
        Record(m_strName + " GetEventSink " + (iid == IID_OF(IDeviceEvents) ? "device" : "other"));
        *sink = nullptr;
        if (iid != IID_OF(IDeviceEvents)) return E_NOINTERFACE;
        *sink = m_sink.get();
        (*sink)->AddRef();
        return S_OK;
    }

private:
    const std::string m_strName;
    CComPtr<IUnknown> m_sink{static_cast<IDeviceEvents*>(new Sink)};
};

class Factory final : public com::HostObject<IClassFactory> {
public:
    explicit Factory(REFCLSID clsid) : m_clsid(clsid) {}
    HRESULT CreateInstance(IUnknown*, REFIID iid, void** out) override {
        Record("create " + NameOf(m_clsid));
        CComPtr<IUnknown> object;
        if (m_clsid == kBridge) {
            object = static_cast<INEXPluginHostBridge*>(new Bridge);
        } else {
            object = static_cast<IPluginObject*>(new Object(NameOf(m_clsid)));
        }
        return object->QueryInterface(iid, out);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    const GUID m_clsid;
};

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    *out = nullptr;
    // kMissing ends here, before a Factory exists, so its failed creation leaves no "create" line.
    if (clsid != kBridge && clsid != kFirst && clsid != kSecond) return CLASS_E_CLASSNOTAVAILABLE;
    CComPtr<IClassFactory> factory(new Factory(clsid));
    return factory->QueryInterface(iid, out);
}

using Kind = host::PluginClassRow::Kind;
// Object serves the first id and refuses the second, so a row with this list gains one sink, not
// two.
constexpr GUID kBothEvents[] = {IID_OF(IDeviceEvents), IID_OF(IWindowEvents)};
constexpr GUID kDeviceEvents[] = {IID_OF(IDeviceEvents)};
constexpr GUID kFirstServices[] = {kFirstService};

class PluginWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        Util::Misc::InitAsyncMsgLoops(false);
        g_calls.clear();
    }
    void TearDown() override {
        // Empties the context while the loops still run, except after the test that has already
        // ended them itself.
        m_context->Clear();
        Util::Misc::ShutdownAsyncMsgLoops();
    }
    // Counts subscribers of the device event alone. It is also called when none are left, so it
    // relies on the context giving a source even then.
    size_t SinkCount() {
        CComPtr<IHostEventSource> source;
        std::vector<CComPtr<IHostSubscriberRecord>> all;
        m_context->GetHostEventSource(IID_OF(IDeviceEvents), &source);
        source->GetSubscriptions(&all);
        return all.size();
    }
    CComPtr<host::HostContext> m_context = host::HostContext::Create(L"NEX");
};

TEST_F(PluginWiringTest, RowsStartInOrderOnTheMainLoopAndStopInReverse) {
    // Declared outside the block because PluginObjects keeps pointers to the rows until its
    // destructor has run.
    const host::PluginClassRow rows[] = {
        {"bridge", kBridge, Kind::kBridge, {}, {}},
        {"first", kFirst, Kind::kPluginObject, kBothEvents, kFirstServices},
        {"second", kSecond, Kind::kPluginObject, kDeviceEvents, {}},
    };
    {
        host::PluginObjects objects(m_context, GetClassObject);
        ASSERT_TRUE(objects.Start(rows));
        // Each row is finished, sinks included, before the next is created. The refusal of the
        // second event id does not end the start.
        EXPECT_EQ(g_calls,
                  (std::vector<std::string>{"create bridge", "bridge Initialize",                        //
                                            "create first", "first Init", "first GetEventSink device",   //
                                            "first GetEventSink other", "create second", "second Init",  //
                                            "second GetEventSink device"}));
        CComPtr<IUnknown> published;
        EXPECT_EQ(m_context->QueryHostService(kFirstService, IID_OF(IUnknown), published.ppv()), S_OK);
        EXPECT_EQ(published, objects.Object(kFirst));
        EXPECT_EQ(SinkCount(), 2u);
        g_calls.clear();
        objects.Stop();
        EXPECT_EQ(g_calls,
                  (std::vector<std::string>{"second Uninit", "first Uninit", "bridge Uninitialize"}));
        EXPECT_EQ(objects.Object(kFirst), nullptr);
    }
    CComPtr<IUnknown> published;
    EXPECT_EQ(m_context->QueryHostService(kFirstService, IID_OF(IUnknown), published.ppv()), E_NOINTERFACE);
    EXPECT_EQ(SinkCount(), 0u);
    EXPECT_TRUE(g_bAllOnMain);
}

// The bridge starts, the second row fails and the third is never tried, which leaves one object to
// stop.
TEST_F(PluginWiringTest, AClassThePlugInLacksStopsTheStartAndWhatStartedStopsWithTheHost) {
    const host::PluginClassRow rows[] = {
        {"bridge", kBridge, Kind::kBridge, {}, {}},
        {"missing", kMissing, Kind::kPluginObject, kDeviceEvents, {}},
        {"first", kFirst, Kind::kPluginObject, kDeviceEvents, {}},
    };
    {
        host::PluginObjects objects(m_context, GetClassObject);
        EXPECT_FALSE(objects.Start(rows));
        EXPECT_EQ(objects.Object(kFirst), nullptr);
    }
    // Read after the block, so the bridge's Uninitialize comes from the destructor and not from a
    // call to Stop.
    EXPECT_EQ(g_calls,
              (std::vector<std::string>{"create bridge", "bridge Initialize", "bridge Uninitialize"}));
}

TEST_F(PluginWiringTest, StoppingAfterTheMainLoopEndedStillUninitsEveryObjectInReverse) {
    const host::PluginClassRow rows[] = {
        {"bridge", kBridge, Kind::kBridge, {}, {}},
        {"first", kFirst, Kind::kPluginObject, kDeviceEvents, kFirstServices},
    };
    host::PluginObjects objects(m_context, GetClassObject);
    ASSERT_TRUE(objects.Start(rows));
    g_calls.clear();
    // From here RunOnMainLoop has no loop to use and GetMainThreadLoop gives null, so Stop unwinds
    // on this thread.
    Util::Misc::ShutdownAsyncMsgLoops();
    objects.Stop();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"first Uninit", "bridge Uninitialize"}));
    EXPECT_EQ(objects.Object(kFirst), nullptr);
    EXPECT_EQ(SinkCount(), 0u);
}

TEST_F(PluginWiringTest, HostClassIdsThePlugInAnswersAreItsClassesWhileItRuns) {
    constexpr GUID kHostHead = com::MakeGuid("{00000021-0000-4000-8000-000000000021}");
    constexpr GUID kHostOnly = com::MakeGuid("{00000022-0000-4000-8000-000000000022}");
    const host::PluginClassRow rows[] = {{"bridge", kBridge, Kind::kBridge, {}, {}}};
    // Start accepts both ids, as nothing is created for them then; the one mapped to kMissing
    // fails only when it is asked for.
    const host::PluginHostClassRow hostClasses[] = {{"head", kHostHead, kFirst}, {"lacking", kHostOnly, kMissing}};
    host::PluginObjects objects(m_context, GetClassObject);
    ASSERT_TRUE(objects.Start(rows, hostClasses));
    g_calls.clear();
    Util::Misc::RunOnMainLoop([&] {
        CComPtr<IPluginObject> head;
        EXPECT_EQ(m_context->HostCreateObject(kHostHead, IPluginObject::kIid, head.ppv()), S_OK);
        EXPECT_TRUE(head);
        CComPtr<IUnknown> none;
        EXPECT_EQ(m_context->HostCreateObject(kHostOnly, IID_OF(IUnknown), none.ppv()), CLASS_E_CLASSNOTAVAILABLE);
    });
    // There is no "first Init": an object made for a host class id is only created. The lacking
    // class adds no line.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"create first"}));
    objects.Stop();
    CComPtr<IUnknown> gone;
    EXPECT_EQ(m_context->HostCreateObject(kHostHead, IID_OF(IUnknown), gone.ppv()), CLASS_E_CLASSNOTAVAILABLE);
}

TEST(PluginClassTableTest, TheContactHeadIsThePlugInsAndTheTalkObjectStaysTheHosts) {
    const GUID head = *com::ParseGuid("{76886C4D-BAD0-4AF3-B520-49F40FA1E182}");
    const GUID talk = *com::ParseGuid("{39544449-A284-467F-80EF-CC932B7A2745}");
    std::map<GUID, GUID> answered;
    for (const host::PluginHostClassRow& row : host::PluginHostClassTable()) answered[row.hostClsid] = row.pluginClsid;
    // If the row were missing, operator[] would insert a zero GUID and the comparison would fail
    // without a crash.
    EXPECT_EQ(answered[head], *com::ParseGuid("{376DEE66-C244-438B-8832-D5ACA5B13944}"));
    EXPECT_EQ(answered.count(talk), 0u);
}

TEST(PluginClassTableTest, TheBridgeComesFirstAndEveryClassOnce) {
    const auto rows = host::PluginClassTable();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().kind, Kind::kBridge);
    std::set<GUID> classes, services;
    for (const host::PluginClassRow& row : rows) {
        EXPECT_TRUE(classes.insert(row.clsid).second) << row.name;
        // Compares addresses, so `row` must be a reference. Only the first element may be a
        // bridge.
        EXPECT_TRUE(&row == &rows.front() || row.kind != Kind::kBridge) << row.name;
        // Service ids must be unique over all rows, since stopping one row would withdraw the id
        // from the other. Event ids are not checked, as they may repeat.
        for (const GUID& s : row.services) EXPECT_TRUE(services.insert(s).second) << row.name;
    }
}

}  // namespace
