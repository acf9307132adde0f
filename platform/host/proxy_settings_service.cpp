/*
 * Answers the proxy type from a setting; a value outside 0 to 255, such as 300, becomes 0.
 */
#include "platform/host/proxy_settings_service.h"

#include "platform/base/settings.h"

namespace host {

HRESULT ProxySettingsService::GetProxyType(uint8_t* type, uint32_t, uint32_t) {
    if (!type) return E_POINTER;
    const int64_t v = vx::Settings::Instance().GetInt("host.proxy_type", 0);
    *type = v < 0 || v > 255 ? 0 : static_cast<uint8_t>(v);
    return S_OK;
}

}  // namespace host
