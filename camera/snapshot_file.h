// A snapshot as a file: the 32-bit top-down BMP of a decoded frame after its orientation's
// transform, its name from the local time ("yyyyMMdd_HHmmss.bmp" in the folder), and its writing,
// which creates one missing folder level and replaces a file of the same second. Frames come from
// the engine: only exactly w × h × 4 bytes with 1 ≤ w, h ≤ 8192 make a picture. Pure but for the
// writing; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/mv_time.h"

namespace camera {

inline constexpr uint32_t kBmpHeadLen = 54;

// The BMP of a w × h frame of device `din` (the local picture is mirrored); empty, with a log
// line, when the length or a side is out of bounds.
std::vector<uint8_t> BuildSnapshotBmp(uint64_t din, const uint8_t* pixels, size_t length, uint32_t width,
                                      uint32_t height, uint8_t rotation, uint32_t source);
// "yyyyMMdd_HHmmss" of a time.
std::wstring CameraTimeStamp(const CMVTime& time);
// The folder text with "\<stamp>.bmp" appended unchanged.
std::wstring SnapshotPath(const std::wstring& folder, const CMVTime& time);
// Writes the bytes to the host path; false, with a log line, when nothing was written.
bool WriteSnapshot(const std::wstring& path, const std::vector<uint8_t>& bmp);

}  // namespace camera
