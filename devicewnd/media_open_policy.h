// Which of a device's files the plug-in opens with another program. The files come from outside,
// so only a file inside the engine's receive folder whose bytes are of the kind its message says
// (a picture or a video, whatever its name) is opened; anything else is shown in its folder
// instead. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace devicewnd {

inline constexpr int32_t kMediaPicture = 1;
inline constexpr int32_t kMediaVideo = 2;

// True when the file's first bytes are a video container's (MP4 family, FLV, AVI, Matroska/WebM).
bool IsVideoFileByContent(const std::wstring& plainPath);
// True when `plainPath` lies inside the receive folder and its content is of `datatype`.
bool MayOpenMediaFile(const std::wstring& plainPath, int32_t datatype);

}  // namespace devicewnd
