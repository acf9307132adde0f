#include "tests/plugin_host.h"

#include <gtest/gtest.h>

#include "platform/host/message_loop.h"
#include "platform/host/proto_data_source.h"
#include "plugin/host_context.h"

namespace tests {

PluginHost::PluginHost(uint64_t selfUin) {
    sim::AddHostCSCommand(backend);
    host::HostServices::Options options;
    options.strDataFolder = dir.Path() + "/host";
    options.strStringTable = NEX_STRING_TABLE;
    options.csLink = sim::HostCSLink(backend);
    options.u64SelfUin = selfUin;
    host = std::make_unique<host::HostServices>(std::move(options));
    // Device pushes come to the host's connection, which hands them to the plug-in as protocol data.
    devices.SetPushSink([this](uint16_t seq, const CBIBuffer& body) {
        CComPtr<IMVData> head, bag;
        Util::Data::CreateMVData(&head);
        Util::Data::CreateMVData(&bag);
        head->SetWord("wMsgSeq", seq);
        bag->SetBuf("bufBody", body.GetBuffer(), static_cast<uint32_t>(body.GetSize()));
        host::RaiseSysProtoData(host->Context(), 0x211, 0x0D, head, bag);
    });
}

void PluginHost::OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }

void PluginHost::Start() {
    OnMain([this] {
        com::CreateInstance<plugin::PluginHostBridge>(nullptr, IID_OF(INEXPluginHostBridge), bridge.ppv());
        bridge->Initialize(host->Context(), 0);
        com::CreateInstance<plugin::CNEXEngine>(nullptr, IPluginObject::kIid, engine.ppv());
        host->Context()->AddPluginObject(engine);
        host->Context()->RegisterService(plugin::service::kNEXEngine, engine);
        engine->Init();
        com::CreateInstance<plugin::CNEXPropertyNotify>(nullptr, IPluginObject::kIid, notify.ppv());
        host->Context()->AddPluginObject(notify);
        notify->Init();
    });
}

PluginHost::~PluginHost() {
    OnMain([this] {
        if (notify) host->Context()->UninitPluginObject(notify);
        if (engine) host->Context()->UninitPluginObject(engine);
        if (bridge) bridge->Uninitialize();
    });
    Settle();
    OnMain([this] {
        notify.Release();
        engine.Release();
        bridge.Release();
    });
    host.reset();
}

}  // namespace tests
