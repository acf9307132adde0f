// The host's icons for files, as conversations show them. The stand-in host has one icon for every
// kind of file, at every size. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Util::Misc::File {
// The image path of the icon for `path` at `size` pixels.
std::wstring GetFileIconInIM(const std::wstring& path, int32_t size);
}  // namespace Util::Misc::File
