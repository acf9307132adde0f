// The host's proxy settings service {CDFF14D5}: slot 8 tells the kind of proxy the host's
// connections use, a number of the host's own (0 = none). The stand-in takes it from the setting
// "host.proxy_type" (default 0). Thread-safe.
#pragma once

#include <cstdint>

#include "platform/com/host_object.h"

struct IProxySettingsService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{CDFF14D5-A8C0-4E5F-AF15-567654C0DD5C}");
    // clang-format off
    virtual HRESULT Reserved3() = 0; virtual HRESULT Reserved4() = 0; virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0; virtual HRESULT Reserved7() = 0;
    // clang-format on
    // Fills `type`; the two words are not read.
    virtual HRESULT GetProxyType(uint8_t* type, uint32_t, uint32_t) = 0;  // 8
};

namespace host {

class ProxySettingsService final : public com::HostObject<IProxySettingsService> {
public:
    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT GetProxyType(uint8_t* type, uint32_t, uint32_t) override;
};

}  // namespace host
