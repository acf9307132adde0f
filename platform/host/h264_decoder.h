// H.264 decoding for the AV engine: one access unit in, its picture out, converted to 32-bit BGRA at
// whatever size the render sink asked for. Baseline streams carry no reordering, so the decoder is
// set for low delay and gives each unit's picture as the unit goes in. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace host {

class H264Decoder {
public:
    enum class Result { kPicture, kNoPicture, kError };

    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // Decodes one Annex B access unit. kError when the decoder could not be made or the unit does
    // not decode; the decoder stays usable for the next unit.
    Result Decode(const uint8_t* data, size_t len);
    // The coded size of the last picture; 0 before the first.
    uint32_t Width() const;
    uint32_t Height() const;
    // The last picture as BGRA rows of `width` × 4 bytes; false without a picture or for a size of 0.
    bool ConvertTo(uint32_t width, uint32_t height, uint8_t* out);
    // Why the last call failed.
    const std::string& Error() const { return m_strError; }

private:
    AVCodecContext* m_pCodec = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    SwsContext* m_pScale = nullptr;
    bool m_bPicture = false;
    std::string m_strError;
};

}  // namespace host
