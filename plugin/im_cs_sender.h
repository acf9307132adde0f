// CIMCSSender: the camera code's sender of sharp CS packets, one per process, created by the
// engine's Init. The camera code is not built yet, so the sender has no operations: it is the seam
// the camera work fills. Never destroyed; any thread.
#pragma once

namespace plugin {

class CIMCSSender {
public:
    // The sender, created on the first call.
    static CIMCSSender* GetInstance();

private:
    CIMCSSender() = default;
};

}  // namespace plugin
