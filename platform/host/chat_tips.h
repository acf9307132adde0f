// What the host gives the plug-in for the tip lines it writes into chats: the tip icon's file by
// kind and whether the host's texts use the YaHei font (the setting "host.yahei", 0 unless set).
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace Util::Misc {
// A host path ("sysres:TipIcon\tip_<kind>.png").
std::wstring GetTipIconFile(uint32_t kind);
bool IsEnableYaHei();
}  // namespace Util::Misc
