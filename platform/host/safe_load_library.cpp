/*
 * Maps a Windows-style module path to a shared object and loads it through dlopen once the path
 * check has passed. SafeLoadLibrary turns the name into a file, tests the file against the
 * plug-ins' folder and only then opens it. CreateObjectFromDllFile gathers candidate paths, sends
 * the first one present on disk through that same gate, and asks the module's class factory for
 * the object. No state is kept here; a loaded module is known by its dlopen handle.
 */
#include "platform/host/safe_load_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/com/com_ptr.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"

namespace {

constexpr const char* kTag = "SafeLoadLibrary";
constexpr uint32_t kErrorModNotFound = 126;
namespace fs = std::filesystem;

// "dir/X.dll" -> "dir/libX.so"; empty for a name of another kind.
fs::path SharedObjectOf(const fs::path& module) {
    // The extension is compared in lower case, so "bin/Probe.DLL" gives "bin/libProbe.so", while
    // "bin/libProbe.so" gives an empty path.
    std::string ext = module.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext != ".dll" || module.stem().empty()) return {};
    return module.parent_path() / ("lib" + module.stem().string() + ".so");
}

// True when `path` names a file below the plug-ins' folder once "." and ".." are resolved.
bool InsidePluginFolders(const fs::path& path) {
    const std::string root = host::GetPluginsFolder();
    if (root.empty() || !path.is_absolute()) return false;
    const fs::path normal = path.lexically_normal();
    // Whole path components are compared, not characters: with the root "/d/plugins",
    // "/d/pluginsX/a.so" becomes "../pluginsX/a.so" and is refused. A result of "." is the root
    // itself, which is no file.
    const fs::path relative = normal.lexically_relative(fs::path(root).lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

void* GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) return nullptr;
    void* symbol = dlsym(module, name);
    if (!symbol) vxsyslog(VXLOG_WARNING, kTag, __LINE__, "module has no export \"%s\"", name);
    return symbol;
}

// The null test comes first, so dlclose is reached only with a handle.
BOOL FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

namespace Util::Sys {

HMODULE SafeLoadLibrary(const wchar_t* path) {
    // A null path becomes an empty one, which SharedObjectOf answers with an empty file and the
    // next test refuses.
    const fs::path module = Util::Convert::Utf8FromWS(path ? path : L"");
    const fs::path file = SharedObjectOf(module);
    if (file.empty() || !InsidePluginFolders(file)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "refused \"%s\": not a module inside the plug-in folders",
                 module.c_str());
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps the module's symbols from serving libraries loaded later.
    HMODULE handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) vxsyslog(VXLOG_WARNING, kTag, __LINE__, "cannot load \"%s\": %s", file.c_str(), dlerror());
    return handle;
}

}  // namespace Util::Sys

namespace Util::Com {

HRESULT CreateObjectFromDllFile(const wchar_t* module, REFCLSID clsid, REFIID iid, void** out) {
    if (!out || !module) return E_POINTER;
    *out = nullptr;
    std::vector<fs::path> candidates;
    const fs::path name = Util::Convert::Utf8FromWS(module);
    // A name with a folder is the sole candidate; a bare name is tried under each entry of the
    // plug-ins' folder.
    if (name.has_parent_path()) {
        candidates.push_back(name);
    } else if (const std::string root = host::GetPluginsFolder(); !root.empty()) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root, ec)) candidates.push_back(entry.path() / "bin" / name);
        // Directory order is unspecified; sorting makes the choice repeatable when two plug-ins
        // carry the same module, "A/bin/X.dll" before "B/bin/X.dll".
        std::sort(candidates.begin(), candidates.end());
    }
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        // The shared object is looked for, as the ".dll" name is only a label. The first candidate
        // found decides the result, and later ones are not tried if it fails.
        if (!fs::exists(SharedObjectOf(candidate), ec)) continue;
        HMODULE handle = Util::Sys::SafeLoadLibrary(Util::Convert::Utf8ToWS(candidate.string()).c_str());
        using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
        auto getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(handle, "DllGetClassObject"));
        // A refused load arrives here too, because GetProcAddress answers null for a null handle.
        if (!getClassObject) return E_FAIL;
        CComPtr<IClassFactory> factory;
        HRESULT hr = getClassObject(clsid, IID_OF(IClassFactory), reinterpret_cast<void**>(&factory));
        if (SUCCEEDED(hr) && factory) hr = factory->CreateInstance(nullptr, iid, out);
        if (FAILED(hr)) vxsyslog(VXLOG_WARNING, kTag, __LINE__, "\"%s\" made no object: 0x%08x", candidate.c_str(),
                                 static_cast<unsigned>(hr));
        return hr;
    }
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no module \"%s\" in the plug-in folders", name.c_str());
    // 126 is 0x7E, so the caller gets 0x8007007E.
    return HRESULT_FROM_WIN32(kErrorModNotFound);
}

}  // namespace Util::Com
