/*
 * Reads and writes settings in the host's configuration store, looking the configuration service
 * up anew whenever it is needed. An accessor takes its section in the constructor, its setters
 * mark it dirty and pass the value on, and its destructor fetches the service again to save and
 * commit. The NAS functions keep no state between calls: each opens its section afresh, and a
 * successful write is saved at once instead of at the end of a scope.
 */
#include "plugin/nex_config.h"

#include "platform/host/mv_string.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"

namespace plugin {
namespace {

constexpr const char* kTag = "NEXConfig";

constexpr const wchar_t* kNASConfig = L"NASDefaultPath";
constexpr const char* kNASKey = "strUploadPath";

const wchar_t* NASSection(bool upload) { return upload ? L"strUploadPath" : L"strDownloadPath"; }

}  // namespace

// An accessor lives on one caller's stack, so its two ends are where the thread is checked; the NAS
// functions all open their section first.
NEXConfig::NEXConfig() {
    CheckOnMainThread(kTag, "NEXConfig");
    CComPtr<IConfigService> service;
    CComPtr<IConfigRoot> root;
    if (!GetConfigService(service) || !service) return;
    if (FAILED(service->OpenConfig(GetPluginModuleName().c_str(), 0, 0, &root)) || !root) return;
    // No OpenSection is tried first, so the accessor relies on CreateSection to hand back an
    // existing section with its values. A failure leaves m_pSection empty, which the getters and
    // setters test for.
    if (FAILED(root->CreateSection(L"NEX", &m_pSection))) m_pSection.Release();
}

NEXConfig::~NEXConfig() {
    CheckOnMainThread(kTag, "~NEXConfig");
    if (m_bDirty) {
        CComPtr<IConfigService> service;
        if (GetConfigService(service) && service) {
            const CMVStringW name = GetPluginModuleName();
            service->SaveConfig(name.c_str(), 1);
            service->CommitConfig(name.c_str(), 1);
        }
    }
    m_pSection.Release();
}

bool NEXConfig::GetBool(const char* key, bool defaultValue) {
    bool value = defaultValue;
    // The call's result is ignored: a key that is absent or of another type leaves the preset
    // default in place.
    if (m_pSection) m_pSection->GetBool(key, &value);
    return value;
}

int32_t NEXConfig::GetInt(const char* key, int32_t defaultValue) {
    int32_t value = defaultValue;
    if (m_pSection) m_pSection->GetInt(key, &value);
    return value;
}

std::wstring NEXConfig::GetString(const char* key, const std::wstring& defaultValue) {
    if (!m_pSection) return defaultValue;
    // The string starts as a copy of the default, so a call that stores nothing still gives the
    // default back.
    BSTR raw = SysAllocStringLen(defaultValue.data(), static_cast<uint32_t>(defaultValue.size()));
    m_pSection->GetString(key, &raw);
    // SysStringLen takes the length from the BSTR itself and gives 0 for null, so a null result
    // reads as empty text.
    std::wstring text(raw ? raw : L"", SysStringLen(raw));
    SysFreeString(raw);
    return text;
}

void NEXConfig::SetBool(const char* key, bool value) {
    m_bDirty = 1;
    if (m_pSection) m_pSection->SetBool(key, value);
}

void NEXConfig::SetInt(const char* key, int32_t value) {
    m_bDirty = 1;
    if (m_pSection) m_pSection->SetInt(key, value);
}

void NEXConfig::SetString(const char* key, const std::wstring& value) {
    m_bDirty = 1;
    if (!m_pSection) return;
    CMVBSTR text(value.c_str());
    m_pSection->SetString(key, text);
}

bool OpenNASDefaultPathSection(const wchar_t* sectionName, CComPtr<IConfigSection>& out) {
    CheckOnMainThread(kTag, "OpenNASDefaultPathSection");
    // Dropped first, so that an early return leaves the caller with an empty pointer and not an
    // old section.
    out.Release();
    CComPtr<IConfigService> service;
    CComPtr<IConfigRoot> root;
    if (!GetConfigService(service) || !service || FAILED(service->OpenConfig(kNASConfig, 0, 0, &root)) ||
        !root) {
        return false;
    }
    // Reads come through here too, so asking for a path that was never set creates its section;
    // the missing key then makes GetString fail.
    if (FAILED(root->OpenSection(sectionName, &out)) || !out) {
        out.Release();
        if (FAILED(root->CreateSection(sectionName, &out))) out.Release();
    }
    return out.get() != nullptr;
}

HRESULT GetNASDefaultPath(BSTR* path, bool upload) {
    CComPtr<IConfigSection> section;
    if (!path || !OpenNASDefaultPathSection(NASSection(upload), section)) return E_FAIL;
    return section->GetString(kNASKey, path);
}

HRESULT SetNASDefaultPath(const wchar_t* path, bool upload) {
    CComPtr<IConfigSection> section;
    if (!OpenNASDefaultPathSection(NASSection(upload), section)) return E_FAIL;
    // A null path is stored as empty text.
    CMVBSTR text(path ? path : L"");
    const HRESULT hr = section->SetString(kNASKey, text);
    // The host's store keeps writes in memory until the configuration is saved.
    CComPtr<IConfigService> service;
    // Only a write that succeeded is saved, and the caller gets the result of the write, not of
    // the save.
    if (SUCCEEDED(hr) && GetConfigService(service) && service) {
        service->SaveConfig(kNASConfig, 1);
        service->CommitConfig(kNASConfig, 1);
    }
    return hr;
}

}  // namespace plugin
