// The muxer of the run-time module libVantro.so, as its users call it: a plain interface in slot
// order, made by the module's "CreateInstance" and given back to its "DestroyInstance". One thread
// makes every call of an instance.
#pragma once

#include <cstdint>

namespace vantro {

// Audio types of `SetAudioFormat`: the camera's audio frame types.
inline constexpr uint32_t kAudioAmrNb = 7;

struct IMp4Muxer {
    // Creates the file at `path`; the size is a hint, the stream's own size wins.
    virtual bool Open(const wchar_t* path, uint32_t width, uint32_t height) = 0;
    // Finishes the file; false when nothing playable was written.
    virtual bool Close() = 0;
    // The audio track's format, before the first video key frame; a later one is refused.
    virtual bool SetAudioFormat(uint32_t type) = 0;
    // A video access unit (Annex B) or an audio payload of whole frames.
    virtual bool WriteSample(const uint8_t* data, uint32_t size, uint32_t isVideo, uint8_t key) = 0;

protected:
    ~IMp4Muxer() = default;
};

using CreateInstanceFn = IMp4Muxer* (*)();
using DestroyInstanceFn = void (*)(IMp4Muxer*);

}  // namespace vantro
