// AMR-NB encoding at 12.2 kbit/s: 20 ms of 8 kHz mono 16-bit speech (160 samples) in, one storage
// frame (mode byte 0x3C and 31 bytes) out. A small wrapper the host's talk and speech stand-ins
// share. One thread at a time per encoder.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace host {

class AmrNbEncoder {
public:
    static constexpr size_t kSamplesPerFrame = 160;
    static constexpr size_t kFrameBytes = 32;

    AmrNbEncoder();
    ~AmrNbEncoder();
    AmrNbEncoder(const AmrNbEncoder&) = delete;
    AmrNbEncoder& operator=(const AmrNbEncoder&) = delete;

    bool IsOpen() const { return m_pState != nullptr; }
    // One frame; empty when `samples` is not one frame long or the encoder could not be made.
    std::string Encode(std::span<const int16_t> samples);

private:
    void* m_pState;
};

}  // namespace host
