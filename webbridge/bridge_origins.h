// Which pages may call a window's native methods: the origins (scheme, host, port) of the URLs the
// window itself navigated its control to, and any its configuration adds. A bridge call from any
// other frame (a page reached by a link, another site framed inside the device's page) is refused.
// Host main loop only.
#pragma once

#include <set>
#include <string>

namespace webbridge {

// "scheme://host[:port]", scheme and host lower-cased, the scheme's default port dropped (as the
// browser writes origins); empty for a URL without "://" or without a host.
std::wstring OriginOf(const std::wstring& url);

class BridgeOrigins {
public:
    void AllowUrl(const std::wstring& url);
    void AllowOrigin(const std::wstring& origin);
    // False for an empty origin.
    bool Allows(const std::wstring& origin) const;

private:
    std::set<std::wstring> m_origins;
};

}  // namespace webbridge
