// The host's class table against the plug-in itself: every row's class comes from the module's
// class map, gives a sink for each event id the host asks it for, and is what the host answers for
// the row's services; the host's end leaves none of it behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/host/plugin_wiring.h"
#include "platform/host/ui/scripted_dialogs.h"
#include "platform/host/ui/ui_interfaces.h"
#include "plugin/host_context.h"
#include "tests/plugin_host.h"

namespace {

// Walks the host's class table twice on the main loop, once while the plug-in's objects run and
// once after they are stopped. The first pass takes each row's object from the host, looks for its
// sinks among those the context lists and compares its identity with what the context answers per
// service; the second expects empty lists and E_NOINTERFACE for the same ids. Comparisons use
// IUnknown pointers, and the context is borrowed from the host, which must outlive both passes.
// The other test creates UI objects straight from the context without calling Start.
constexpr uint64_t kAccount = 10001;

// The sinks the context lists for `iid`.
std::vector<IUnknown*> Listed(host::HostContext* context, REFIID iid) {
    CComPtr<IHostEventSource> source;
    std::vector<CComPtr<IHostSubscriberRecord>> records;
    context->GetHostEventSource(iid, &source);
    source->GetSubscriptions(&records);
    std::vector<IUnknown*> sinks;
    for (const auto& r : records) {
        // The smart pointer drops its reference at the end of each pass, so the list holds bare
        // addresses, good for comparing but not for calling through.
        CComPtr<IUnknown> sink;
        r->GetSink(IID_OF(IUnknown), &sink);
        sinks.push_back(sink.get());
    }
    return sinks;
}

TEST(HostWiringTest, EveryRowOfTheClassTableIsServedByThePlugInAndLetGoAtTheEnd) {
    tests::PluginHost host(kAccount);
    host.login.SetAccount(kAccount, sim::LoginAccount{});
    host.Start();
    host::HostContext* context = host.host->Context();
    tests::PluginHost::OnMain([&] {
        for (const host::PluginClassRow& row : host::PluginClassTable()) {
            SCOPED_TRACE(row.name);
            CComPtr<IUnknown> object = host.objects->Object(row.clsid), identity;
            ASSERT_NE(object, nullptr);
            // COM gives one IUnknown pointer per object whichever interface is asked, so this one
            // can be compared with what the services answer below.
            object->QueryInterface(IID_OF(IUnknown), identity.ppv());
            CComPtr<IPluginObject> driven;
            object.QueryInterface(driven);
            for (const GUID& iid : row.eventIids) {
                CComPtr<IUnknown> sink, sinkIdentity;
                // A failed ASSERT leaves only the lambda: the remaining rows are skipped, but Stop
                // and the second pass still run.
                ASSERT_EQ(driven->GetEventSink(iid, 0, 0, &sink), S_OK) << com::FormatGuid(iid);
                sink->QueryInterface(IID_OF(IUnknown), sinkIdentity.ppv());
                const std::vector<IUnknown*> listed = Listed(context, iid);
                EXPECT_NE(std::find(listed.begin(), listed.end(), sinkIdentity.get()), listed.end());
            }
            for (const GUID& service : row.services) {
                CComPtr<IUnknown> answered;
                ASSERT_EQ(context->QueryHostService(service, IID_OF(IUnknown), answered.ppv()), S_OK);
                EXPECT_EQ(answered, identity) << com::FormatGuid(service);
            }
        }
        CComPtr<IPluginContext> global;
        EXPECT_TRUE(plugin::GetHostContext(global));  // the bridge has the context
    });

    // Only the objects are stopped; the host stays alive, so its context can still be asked in the
    // second pass.
    host.objects->Stop();
    tests::PluginHost::OnMain([&] {
        for (const host::PluginClassRow& row : host::PluginClassTable()) {
            for (const GUID& iid : row.eventIids) EXPECT_TRUE(Listed(context, iid).empty()) << row.name;
            for (const GUID& service : row.services) {
                CComPtr<IUnknown> answered;
                EXPECT_EQ(context->QueryHostService(service, IID_OF(IUnknown), answered.ppv()),
                          E_NOINTERFACE);
            }
        }
        CComPtr<IPluginContext> global;
        EXPECT_FALSE(plugin::GetHostContext(global));  // and gave it back
    });
}

TEST(HostWiringTest, TheUiFrameworksObjectsComeThroughTheHostsContext) {
    tests::PluginHost host(kAccount);
    host::HostContext* context = host.host->Context();
    tests::PluginHost::OnMain([&] {
        for (const GUID& clsid : {IID_OF(IRDMessageBox), IID_OF(IRDConversationView), IID_OF(IRDBuddySelector),
                                  IID_OF(IRDWindow)}) {
            CComPtr<IUnknown> object;
            EXPECT_EQ(context->HostCreateObject(clsid, clsid, object.ppv()), S_OK) << com::FormatGuid(clsid);
            CComPtr<IRDElement> element;
            // Objects that answer for IRDElement are destroyed explicitly; for the others,
            // releasing the pointer is all that happens here.
            if (SUCCEEDED(object.QueryInterface(element)) && element) element->Destroy();
        }
    });
}

}  // namespace
