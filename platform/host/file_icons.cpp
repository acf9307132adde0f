/*
 * Returns a constant resource path; neither argument is read.
 */
#include "platform/host/file_icons.h"

namespace Util::Misc::File {

std::wstring GetFileIconInIM(const std::wstring&, int32_t) { return L"res:file.png"; }

}  // namespace Util::Misc::File
