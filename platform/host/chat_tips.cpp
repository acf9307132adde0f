/*
 * Forms the icon path from the kind in decimal and reads any non-zero setting as true.
 */
#include "platform/host/chat_tips.h"

#include "platform/base/settings.h"

namespace Util::Misc {

std::wstring GetTipIconFile(uint32_t kind) { return L"sysres:TipIcon\\tip_" + std::to_wstring(kind) + L".png"; }

bool IsEnableYaHei() { return vx::Settings::Instance().GetInt("host.yahei", 0) != 0; }

}  // namespace Util::Misc
