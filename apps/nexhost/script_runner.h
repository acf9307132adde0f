// Runs a parsed script (script_parser.h) as a user's session through the plug-in's UI: each step
// acts once as the person would (the contact list's entries and menus, the window's elements through
// their own input operations, the host's scripted boxes), then reads its outcome until the expected
// text shows in it or the host's patience runs out. One terminal line per step with its outcome,
// the contact list's and the window's dumps where they changed, and a PNG of each open window after
// a step that changed a window. The first step whose outcome is not the expected one ends the run.
// The host (ScriptHost) says how time passes: nexhost on real time against nexsim, the scenario
// tests on the manual clock in process. Driven from the program's or test's thread, not the main
// loop; every touch of the plug-in runs on the main loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apps/nexhost/script_parser.h"
#include "platform/com/com_ptr.h"
#include "platform/host/host_contact_list.h"
#include "platform/host/host_services.h"

namespace apps {

class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    virtual host::HostServices& Services() = 0;
    virtual host::HostContactList& Contacts() = 0;
    // "login N" once the engine's login ended, else empty.
    virtual std::string LoginResult() = 0;
    // Lets the session go on a little: answers, pushes and timers that fall due.
    virtual void Pass() = 0;
    // How many Passes an outcome may take to show.
    virtual int Patience() const = 0;
    // The back end has the device send a text to the account; false when it cannot.
    virtual bool DeviceSends(uint64_t din, const std::string& text) = 0;
    // A plug-in object made through its class factory, as the host makes them.
    virtual HRESULT CreatePluginObject(const GUID& clsid, REFIID iid, void** out) = 0;
    // Where the speech engine writes what it plays; empty when it writes nothing.
    virtual std::string SpeechFolder() const = 0;
    // Where the camera's snapshots and recordings go; the camera steps cannot act when empty.
    virtual std::string CameraFolder() const { return {}; }
    // The file a script's step names: as given, or where the host finds a relative name.
    virtual std::string ScriptFile(const std::string& file) const { return file; }
    // The host's microphone plays the WAV the script names from its next start; false when the
    // host has no microphone or the file cannot be taken.
    virtual bool SetMicrophone(const std::string& /*wav*/) { return false; }
    // The back end carries `sharer`'s share of the device to `receiver`; false when it refused.
    virtual bool ShareDevice(uint64_t /*din*/, uint32_t /*sharer*/, uint32_t /*receiver*/) { return false; }
};

class ScriptRunner {
public:
    // `snapshotFolder` receives the windows' PNGs (none when empty); lines go to `out`.
    ScriptRunner(ScriptHost& host, std::FILE* out, std::string snapshotFolder);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // 0 when every step showed its expected outcome, 1 at the first that did not.
    int Run(const std::vector<ScriptStep>& steps);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace apps
