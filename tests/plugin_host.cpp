/*
 * Builds a host around simulated services, starts the plug-in's objects in it and moves its manual
 * clock while a test waits. Requests leave through the fault back end, and what the back end
 * pushes comes back through sinks that raise it on the host's context. Start has to run before a
 * test uses the plug-in's pointers, which are taken and given up on the main loop. The destructor
 * takes things down in the opposite order, so the host outlives the objects built on its context.
 */
#include "tests/plugin_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/host/message_loop.h"
#include "platform/host/proto_data_source.h"
#include "platform/host/sys_data_poll.h"
#include "plugin/class_map.h"

namespace tests {

PluginHost::PluginHost(uint64_t selfUin, const std::string& dataFolder) {
    sim::AddHostCSCommand(backend);
    host::HostServices::Options options;
    options.strDataFolder = dataFolder.empty() ? dir.Path() + "/host" : dataFolder;
    options.strStringTable = NEX_STRING_TABLE;
    options.csLink = sim::HostCSLink(faults);
    options.u64SelfUin = selfUin;
    host = std::make_unique<host::HostServices>(std::move(options));
    // Device pushes come to the host's connection, which hands them to the plug-in as protocol data.
    devices.SetPushSink(HostPushSink());
}

void PluginHost::AddAccount(uint64_t account, uint64_t tinyId) {
    sim::LoginAccount record;
    record.u64TinyId = tinyId;
    login.SetAccount(account, record);
    devices.SetAccount(tinyId);
}

sim::DeviceService::PushSink PluginHost::HostPushSink() {
    return [this](uint16_t seq, const CBIBuffer& body) {
        CComPtr<IMVData> head, bag;
        Util::Data::CreateMVData(&head);
        Util::Data::CreateMVData(&bag);
        head->SetWord("wMsgSeq", seq);
        bag->SetBuf("bufBody", body.GetBuffer(), static_cast<uint32_t>(body.GetSize()));
        host::RaiseSysProtoData(host->Context(), 0x211, 0x0D, head, bag);
    };
}

std::function<void(uint16_t, uint32_t, const CBIBuffer&)> PluginHost::HostSysDataSink() {
    return [this](uint16_t type, uint32_t subtype, const CBIBuffer& body) {
        host::RaiseSysDataRecords(host->Context(),
                                  {{type, subtype, {body.GetBuffer(), body.GetBuffer() + body.GetSize()}}});
    };
}

// The assertion returns from this function only: if the block cannot be run, the test is marked
// failed but the caller carries on.
void PluginHost::OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }

bool PluginHost::WaitRealTime(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        Settle();
        // Starts false on each round, so a block that did not run counts as not done.
        bool ok = false;
        OnMain([&] { ok = done(); });
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool PluginHost::FollowRealTime(const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    uint64_t followed = 0;
    for (;;) {
        if (done()) return true;
        const auto elapsed =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        if (elapsed >= 30000) return false;
        // Only the time since the last round is added: readings of 10 and then 25 ms advance the
        // clock by 10 and then 15, 25 in all.
        clock->Advance(elapsed - followed);
        followed = elapsed;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void PluginHost::Start(std::span<const host::PluginClassRow> rows) {
    objects = std::make_unique<host::PluginObjects>(host->Context(), plugin::GetClassObject);
    ASSERT_TRUE(objects->Start(rows));
    OnMain([this] {
        objects->Object(plugin::CNEXEngine::kClsid).QueryInterface(engine);
        objects->Object(plugin::CNEXPropertyNotify::kClsid).QueryInterface(notify);
    });
}

PluginHost::~PluginHost() {
    if (objects) objects->Stop();
    Settle();
    OnMain([this] {
        notify.Release();
        engine.Release();
        objects.reset();
    });
    // Goes after the objects, which were built on its context, and before the back end members its
    // link leads to.
    host.reset();
}

}  // namespace tests
