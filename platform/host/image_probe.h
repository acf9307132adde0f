// The host's check of a picture that came from outside before it is shown or kept: the file must
// be a PNG whose header names a size within the caller's bound and whose whole content decodes.
// The size is read from the header first, so a hostile header cannot make the decoder allocate
// more than the bound allows. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace Util::Image {
// True, with the picture's size, when the host file decodes as a picture of at most `maxSide`
// pixels a side; false (with a log line) otherwise.
bool ProbeImageFile(const std::wstring& hostPath, uint32_t maxSide, int32_t* cx, int32_t* cy);
// Keeps a downloaded picture: when the file `download` has at most `maxBytes` and probes as above,
// it is copied to `target` (its folder `folder` made first). The download is deleted either way.
// False (with a log line; `target` unchanged) when it is not kept.
bool KeepDownloadedPicture(const std::wstring& download, const std::wstring& folder, const std::wstring& target,
                           uint64_t maxBytes, uint32_t maxSide);
}  // namespace Util::Image
