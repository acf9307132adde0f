// AMR-NB frames in the storage format of "#!AMR\n" files: each frame opens with its header byte,
// whose frame type (bits 3 to 6) gives the frame's size. Speech modes 0-7, SID (8, 6 bytes) and
// NO_DATA (15, 1 byte) are known; types 9-14 are not, and a walk stops at the first of them, since
// nothing after it can be found. Each frame is 20 ms of sound. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace host {

inline constexpr uint32_t kAmrFrameMs = 20;
inline constexpr uint8_t kAmrFileMagic[] = {'#', '!', 'A', 'M', 'R', '\n'};

// The size in bytes of the frame whose header byte is `header`, header included; nullopt for an
// unknown frame type.
std::optional<size_t> AmrFrameSize(uint8_t header);

// Calls `frame` for each frame from the start of `data`, with its offset and size; the last frame
// may reach past `length` (its size is what the header says). Stops at an unknown frame type or
// when `frame` answers false. Returns the number of frames walked.
size_t WalkAmrFrames(const uint8_t* data, size_t length,
                     const std::function<bool(size_t offset, size_t size)>& frame = {});

// 20 ms for every frame that begins before the end; 0 for empty or missing data.
uint32_t AmrDurationMs(const uint8_t* data, size_t length);

}  // namespace host
