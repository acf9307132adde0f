/*
 * Assembles an in-process session that scripts can drive, and gives the script runner its
 * callbacks. The constructor seeds accounts, cameras, CGI answers and settings first, because
 * starting the plug-in signs in against them; only then is the contact list attached and the
 * runner made. Scripts are parsed, then run by that one runner, whose output gathers in a memory
 * stream that is read back with run-dependent paths masked. Here the contact list is created,
 * attached, dumped and released inside PluginHost::OnMain, and teardown detaches it before the
 * objects stop.
 */
#include "tests/scenario_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/base/settings.h"
#include "platform/host/contact_names.h"
#include "plugin/class_map.h"
#include "plugin/contact_list_ext_mgr.h"
#include "sim/device_messages.h"

namespace tests {

ScenarioHost::ScenarioHost(bool backEndDown) {
    sim::LoginAccount account;
    account.u64TinyId = kScenarioTinyId;
    plugin.login.SetAccount(kScenarioAccount, account);
    plugin.devices.SetAccount(kScenarioTinyId);
    db.SetPushSink(plugin.HostPushSink());
    db.AddProduct({kScenarioProduct, "Camera", 2, 0, {}, {}, "", {}});
    for (const auto& [din, name] : {std::pair{kPorchCamera, "Porch camera"}, std::pair{kGardenCamera, "Garden camera"}}) {
        plugin.devices.AddDevice(din, {});
        // The remainder is the last digit of the din, so the serials are "CAM-4" for 9100000004
        // and "CAM-6" for 9100000006.
        db.AddDevice({din, kScenarioProduct, "CAM-" + std::to_string(din % 10), name, "", 10});
        db.List(kScenarioTinyId, {din, sim::kSimAdmin, name});
    }
    cgi.SetLightApp(kScenarioProduct, {"200001,200017", "", "", "Camera", 0, 2, 0});
    cgi.SetMsgSettings(kPorchCamera, {{1, {"Motion", 1}}, {2, {"Sound", 1}}});
    cgi.SetMembers(kPorchCamera, {{kScenarioAccount, 1, "me"}});
    host::SetContactProfile(kScenarioAccount, L"Ann", L"");
    vx::Settings::Instance().Set("web.cgi_server", web.BaseUrl());
    vx::Settings::Instance().Set("web.icon_server", web.BaseUrl());
    web.AddIcon(kScenarioProduct);
    media.ServeThisProcess();
    const std::string key = "scenario-key";
    plugin.host->LoginSession()->SetBuffer("bufZelogin2SKey", std::vector<uint8_t>(key.begin(), key.end()));
    // Subscribed before Start, so the result of the first sign-in is heard too.
    plugin.host->Context()->SubscribeHostEvent(IID_OF(NEXEngineEvents), GUID_NULL, nullptr,
                                               static_cast<NEXEngineEvents*>(m_logins.get()));
    PluginHost::OnMain([&] { contacts = std::make_unique<host::HostContactList>(plugin.host->Context()); });
    plugin.faults.SetDown(backEndDown);
    plugin.Start();
    for (int i = 0; i < 20; ++i) plugin.Settle();
    PluginHost::OnMain([&] {
        // ASSERT_TRUE needs a function returning void, which the lambda is and a constructor is
        // not; a failure leaves the lambda only.
        ASSERT_TRUE(contacts->Attach(plugin.objects->Object(plugin::CNEXContactListExtMgr::kClsid)));
    });
    // A session that has no list yet leaves its clock to the test.
    if (!backEndDown) WaitForIcons();
    // The stream allocates m_buffer itself and brings it up to date on a flush or close.
    m_out = open_memstream(&m_buffer, &m_size);
    m_runner = std::make_unique<apps::ScriptRunner>(*this, m_out, std::string());
}

ScenarioHost::~ScenarioHost() {
    // The runner holds m_out and this host, so it goes before either is taken apart.
    m_runner.reset();
    PluginHost::OnMain([&] { contacts->Detach(); });
    plugin.objects->Stop();
    PluginHost::OnMain([&] { contacts.reset(); });
    plugin.host->Context()->UnsubscribeHostEvent(IID_OF(NEXEngineEvents), static_cast<NEXEngineEvents*>(m_logins.get()));
    // The host's link may still carry a request to the services below, which go first.
    plugin.faults.TakeDown();
    // Closing may still move the buffer, so it is freed only afterwards.
    std::fclose(m_out);
    std::free(m_buffer);
    vx::Settings::Instance().Clear();
}

void ScenarioHost::WaitForIcons() {
    for (int i = 0; i < 2000; ++i) {
        std::string dump;
        PluginHost::OnMain([&] { dump = contacts->Dump(); });
        // The first test keeps a list without entries from passing as finished, since it shows no
        // default icon either. After 2000 passes, 200 s of manual time, the wait ends without a
        // failure.
        if (dump.find("SmartDeviceIcon") != std::string::npos && dump.find("Default40") == std::string::npos) return;
        Pass();
    }
}

int ScenarioHost::RunText(const std::string& text) {
    std::istringstream in(text);
    const apps::ParsedScript script = apps::ParseScript(in);
    if (!script.error.empty()) {
        // A script that does not parse fails the test and runs no step; 2 stands in for the
        // runner's own result.
        ADD_FAILURE() << script.error;
        return 2;
    }
    return m_runner->Run(script.steps);
}

int ScenarioHost::RunFile(const std::string& name) {
    std::ifstream in(std::string(NEX_SCENARIOS) + "/" + name + ".nex");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(in) << name;
    return RunText(text.str());
}

std::string ScenarioHost::Output() const {
    // Without the flush m_buffer may lack the latest lines or still be null.
    std::fflush(m_out);
    std::string out = m_buffer ? std::string(m_buffer) : std::string();
    const std::string data = plugin.dir.Path();
    for (size_t at; (at = out.find(data)) != std::string::npos;) out.replace(at, data.size(), "$DATA");
    // An icon's cache file is named by its URL, whose port is the web server's of this run.
    return std::regex_replace(out, std::regex(R"(SmartDeviceIcon\\[0-9a-f]+)"), "SmartDeviceIcon\\ICON");
}

void ScenarioHost::Pass() {
    plugin.clock->Advance(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool ScenarioHost::DeviceSends(uint64_t din, const std::string& text) {
    // A second apart, so the conversation's order is the order of sending; this runs on the main
    // loop, where the clock cannot be advanced.
    const auto time = static_cast<uint32_t>(vx::GetClock().WallMs() / 1000) + ++m_dwSent;
    sim::SendDeviceMessage(plugin.devices, din, sim::kTextMsgProperty, sim::TextMessageBody(time, text));
    return true;
}

HRESULT ScenarioHost::CreatePluginObject(const GUID& clsid, REFIID iid, void** out) {
    CComPtr<IClassFactory> factory;
    // A failed lookup and a missing factory both give E_FAIL; past that point the caller gets the
    // factory's own result.
    if (FAILED(plugin::GetClassObject(clsid, IID_OF(IClassFactory), factory.ppv())) || !factory) return E_FAIL;
    return factory->CreateInstance(nullptr, iid, out);
}

}  // namespace tests
