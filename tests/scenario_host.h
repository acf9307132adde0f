// The scenario suite's host: the plug-in in the stand-in host in process against the simulated back
// end, on the manual clock, with the host's contact list attached and the script runner's steps
// (apps/nexhost/script_runner.h) driving it as nexhost's script does against nexsim. The account has
// two cameras of its own, the porch camera and the garden camera, each listed under its name; the
// settings CGI and the icons answer on a loopback web server, the devices' media on a small-file
// server. The back end may be down when the session starts (a restart the sign-in meets). A pass
// runs the host's time on 100 ms (and a millisecond of real time for the web server). Made, used and
// destroyed on the test's thread.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apps/nexhost/engine_subscribers.h"
#include "apps/nexhost/script_runner.h"
#include "sim/backend_small_file_auth.h"
#include "sim/device_database.h"
#include "sim/settings_cgi.h"
#include "sim/small_file_server.h"
#include "sim/web_server.h"
#include "tests/plugin_host.h"

namespace tests {

inline constexpr uint64_t kScenarioAccount = 10001;
inline constexpr uint64_t kScenarioTinyId = 900000000000001ULL;
inline constexpr uint64_t kPorchCamera = 9100000004ULL;
inline constexpr uint64_t kGardenCamera = 9100000006ULL;
inline constexpr uint32_t kScenarioProduct = 1000000202;

class ScenarioHost final : public apps::ScriptHost {
public:
    explicit ScenarioHost(bool backEndDown = false);
    ~ScenarioHost() override;

    // Passes until every entry shows its own icon, which the web server sends on real time: the
    // dumps are the same each run from then on.
    void WaitForIcons();
    // What the engine's logins ended with so far, as "OnLogin(N)".
    std::vector<std::string> Logins() { return m_logins->Heard(); }

    // Runs the script file tests/scenarios/<name>.nex (or more of one with the same runner); the
    // terminal's lines it wrote go to Output().
    int RunFile(const std::string& name);
    int RunText(const std::string& text);
    // What the runner wrote so far, with the host's data folder written as $DATA and the icons'
    // cache files as ICON.
    std::string Output() const;

    host::HostServices& Services() override { return *plugin.host; }
    host::HostContactList& Contacts() override { return *contacts; }
    std::string LoginResult() override { return m_logins->Result(); }
    void Pass() override;
    int Patience() const override { return 300; }
    bool DeviceSends(uint64_t din, const std::string& text) override;
    HRESULT CreatePluginObject(const GUID& clsid, REFIID iid, void** out) override;
    std::string SpeechFolder() const override { return {}; }

    PluginHost plugin{kScenarioAccount};
    sim::DeviceDatabase db{plugin.backend};
    sim::WebServer web;
    sim::SettingsCgi cgi{web};
    sim::SmallFileServer media{"sim_mini"};
    sim::SmallFileAuthService mediaAuth{plugin.backend, media};

private:
    std::unique_ptr<host::HostContactList> contacts;
    CComPtr<apps::LoginSubscriber> m_logins{new apps::LoginSubscriber};
    std::FILE* m_out = nullptr;  // the runner's terminal, written into m_buffer
    char* m_buffer = nullptr;
    uint32_t m_dwSent = 0;  // texts the devices sent
    size_t m_size = 0;
    std::unique_ptr<apps::ScriptRunner> m_runner;
};

}  // namespace tests
