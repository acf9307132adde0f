#include "apps/nexhost/plugin_loader.h"

#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/host/host_files.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"
#include "platform/host/mv_data.h"
#include "plugin/event_interfaces.h"

namespace apps {
namespace {

// What the host knows of the plug-in it loads; the fields go as a string bundle.
class Descriptor final : public com::HostObject<IPluginDescriptor> {
public:
    HRESULT FillInfo(IMVData* info) override {
        static const char kName[] = "NEX";
        return info->SetBuf("name", reinterpret_cast<const uint8_t*>(kName), sizeof kName - 1);
    }
};

// The run-time modules sit in the bin folder beside the plug-in file; the host's folder of the
// plug-in gets a link to each in its own bin folder, where the host's module rule looks (the folder
// stays the data folder's, so what a run puts beside a module is its own).
void LinkRuntimeModules(const std::string& pluginPath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path modules = fs::absolute(fs::path(pluginPath).parent_path() / "bin", ec);
    const std::string folder = Util::Convert::Utf8FromWS(FS::GetFileSystemDirectory(L"NEX:"));
    if (folder.empty() || !fs::is_directory(modules, ec)) return;
    const fs::path bin = fs::path(folder) / "bin";
    fs::create_directories(bin, ec);
    for (const fs::directory_entry& module : fs::directory_iterator(modules, ec)) {
        if (module.path().extension() != ".so" || fs::exists(fs::symlink_status(bin / module.path().filename(), ec)))
            continue;
        fs::create_symlink(module.path(), bin / module.path().filename(), ec);
        if (ec) std::fprintf(stderr, "nexhost: %s is not linked: %s\n", module.path().c_str(), ec.message().c_str());
    }
}

}  // namespace

class PluginLoader::StartupListener final : public com::DispatchImpl<com::HostObject<PluginStartupEvents>> {
public:
    const wchar_t* const* DispatchNames() const override {
        static const wchar_t* const kNames[] = {L"OnPluginStartup", nullptr};
        return kNames;
    }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT OnPluginStartup(BSTR name) override {
        std::lock_guard lock(m_mutex);
        m_name = name ? std::wstring(name, SysStringLen(name)) : std::wstring();
        m_bStarted = true;
        m_cv.notify_all();
        return S_OK;
    }
    std::wstring Wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, timeout, [this] { return m_bStarted; });
        return m_name;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bStarted = false;
    std::wstring m_name;
};

PluginLoader::PluginLoader() = default;

bool PluginLoader::Load(const std::string& path, host::HostContext* context) {
    m_pHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_pHandle) {
        std::fprintf(stderr, "nexhost: cannot load the plug-in: %s\n", dlerror());
        return false;
    }
    LinkRuntimeModules(path);
    const auto getClassObject =
        reinterpret_cast<host::PluginObjects::GetClassObjectFn>(dlsym(m_pHandle, "DllGetClassObject"));
    m_context = context;
    m_context->SetDescriptor(CComPtr<IPluginDescriptor>(new Descriptor));
    m_listener = new StartupListener;
    m_context->SubscribeHostEvent(IID_OF(PluginStartupEvents), GUID_NULL, nullptr, m_listener);
    m_objects = std::make_unique<host::PluginObjects>(m_context, getClassObject);
    if (!getClassObject || !m_objects->Start()) {
        std::fprintf(stderr, "nexhost: the plug-in cannot start its objects (see the log)\n");
        return false;
    }
    std::printf("plugin: loaded %s\n", path.c_str());
    return true;
}

HRESULT PluginLoader::CreateObject(REFCLSID clsid, REFIID iid, void** out) const {
    const auto getClassObject = m_pHandle ? reinterpret_cast<host::PluginObjects::GetClassObjectFn>(
                                                dlsym(m_pHandle, "DllGetClassObject"))
                                          : nullptr;
    CComPtr<IClassFactory> factory;
    if (!getClassObject || FAILED(getClassObject(clsid, IID_OF(IClassFactory), factory.ppv())) || !factory)
        return E_FAIL;
    return factory->CreateInstance(nullptr, iid, out);
}

std::wstring PluginLoader::WaitForStartup(std::chrono::milliseconds timeout) {
    return m_listener ? m_listener->Wait(timeout) : std::wstring();
}

PluginLoader::~PluginLoader() {
    m_objects.reset();
    if (m_context) m_context->UnsubscribeHostEvent(IID_OF(PluginStartupEvents), m_listener);
    m_listener.Release();
    m_context.Release();
    // The library stays loaded: a host unloads a plug-in only when DllCanUnloadNow allows it,
    // and this one's core threads run until the process ends.
}

}  // namespace apps
