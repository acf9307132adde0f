// The plug-in's settings in the host's configuration store. NEXConfig is a short-lived accessor of
// the section "NEX" of the plug-in's configuration (named by the plug-in's module name): a caller
// opens it on the stack, reads or writes a few keys, and the accessor saves the configuration when
// it is destroyed if anything was written. The NAS functions keep the default storage-device folders
// in the configuration "NASDefaultPath". Main thread only, checked in debug builds.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/config_store.h"

namespace plugin {

class NEXConfig {
public:
    NEXConfig();
    ~NEXConfig();
    NEXConfig(const NEXConfig&) = delete;
    NEXConfig& operator=(const NEXConfig&) = delete;

    // Without a section every getter gives its default.
    bool GetBool(const char* key, bool defaultValue);
    int32_t GetInt(const char* key, int32_t defaultValue);
    std::wstring GetString(const char* key, const std::wstring& defaultValue);
    // Without a section nothing is written (the accessor still counts as dirty).
    void SetBool(const char* key, bool value);
    void SetInt(const char* key, int32_t value);
    void SetString(const char* key, const std::wstring& value);

private:
    CComPtr<IConfigSection> m_pSection;
    uint32_t m_bDirty = 0;
};

// The section of the configuration "NASDefaultPath", opened or else created; true with a reference.
bool OpenNASDefaultPathSection(const wchar_t* sectionName, CComPtr<IConfigSection>& out);
// Both folders live under the key "strUploadPath", in the section "strUploadPath" (upload) or
// "strDownloadPath" (download). E_FAIL without a section.
HRESULT GetNASDefaultPath(BSTR* path, bool upload);
HRESULT SetNASDefaultPath(const wchar_t* path, bool upload);

}  // namespace plugin
