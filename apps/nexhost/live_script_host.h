// The script runner's host in nexhost: the session against nexsim on real time. A pass polls
// nexsim for the account's pushes and waits 50 ms; an outcome may take 20 s to show (a back end's
// answers, a download, a voice clip played to its end). A device's message is asked of nexsim
// with its control request. The camera's files go to the data folder's camera/; a file the script
// names is beside the script when relative, and its WAV is copied to the microphone's file, which
// the host's talk object reads at each start. From the program's own thread.
#pragma once

#include <string>

#include "apps/nexhost/engine_subscribers.h"
#include "apps/nexhost/plugin_loader.h"
#include "apps/nexhost/push_poller.h"
#include "apps/nexhost/script_runner.h"
#include "sim/host_link.h"

namespace apps {

class LiveScriptHost final : public ScriptHost {
public:
    LiveScriptHost(host::HostServices& services, host::HostContactList& contacts, LoginSubscriber& logins,
                   sim::RemoteBackend& backend, const PluginLoader& plugin, std::string speechFolder,
                   std::string dataFolder, std::string scriptFolder)
        : m_services(services),
          m_contacts(contacts),
          m_logins(logins),
          m_backend(backend),
          m_poller(backend, services),
          m_plugin(plugin),
          m_speechFolder(std::move(speechFolder)),
          m_dataFolder(std::move(dataFolder)),
          m_scriptFolder(std::move(scriptFolder)) {}

    // The file the host's microphone reads in a data folder.
    static std::string MicrophoneIn(const std::string& dataFolder) { return dataFolder + "/microphone.wav"; }

    host::HostServices& Services() override { return m_services; }
    host::HostContactList& Contacts() override { return m_contacts; }
    std::string LoginResult() override { return m_logins.Result(); }
    void Pass() override;
    int Patience() const override { return 400; }
    bool DeviceSends(uint64_t din, const std::string& text) override;
    HRESULT CreatePluginObject(const GUID& clsid, REFIID iid, void** out) override {
        return m_plugin.CreateObject(clsid, iid, out);
    }
    std::string SpeechFolder() const override { return m_speechFolder; }
    std::string CameraFolder() const override { return m_dataFolder + "/camera"; }
    std::string ScriptFile(const std::string& file) const override;
    bool SetMicrophone(const std::string& wav) override;
    bool ShareDevice(uint64_t din, uint32_t sharer, uint32_t receiver) override;

private:
    host::HostServices& m_services;
    host::HostContactList& m_contacts;
    LoginSubscriber& m_logins;
    sim::RemoteBackend& m_backend;
    PushPoller m_poller;
    const PluginLoader& m_plugin;
    const std::string m_speechFolder;
    const std::string m_dataFolder;
    const std::string m_scriptFolder;
};

}  // namespace apps
