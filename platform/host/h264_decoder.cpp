/*
 * Decodes H.264 units with libavcodec into one reused frame, then scales and converts that frame
 * with libswscale. The constructor makes the codec context, frame and packet; if one is missing,
 * Decode returns kError. Decode sets m_bPicture, which the size getters and ConvertTo check before
 * they touch the frame, so ConvertTo belongs after a Decode that returned kPicture.
 */
#include "platform/host/h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace host {
namespace {

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

H264Decoder::H264Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    m_pCodec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!m_pCodec) {
        m_strError = "no H.264 decoder";
        return;
    }
    m_pCodec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    m_pCodec->thread_count = 1;  // frame threads would hold pictures back
    if (avcodec_open2(m_pCodec, codec, nullptr) < 0) {
        m_strError = "the H.264 decoder did not open";
        // Freeing also nulls the pointer, which is how Decode later knows that there is no
        // decoder.
        avcodec_free_context(&m_pCodec);
        return;
    }
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
}

H264Decoder::~H264Decoder() {
    // These calls accept null, so a partly built object is destroyed the same way.
    sws_freeContext(m_pScale);
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
    avcodec_free_context(&m_pCodec);
}

H264Decoder::Result H264Decoder::Decode(const uint8_t* data, size_t len) {
    if (!m_pCodec || !m_pFrame || !m_pPacket) return Result::kError;
    if (!data || len == 0 || len > INT32_MAX) {
        m_strError = "an empty access unit";
        return Result::kError;
    }
    // The decoder reads past the end by up to its padding, so the unit is copied into a padded packet.
    if (av_new_packet(m_pPacket, static_cast<int>(len)) < 0) {
        m_strError = "no memory for the access unit";
        return Result::kError;
    }
    std::copy(data, data + len, m_pPacket->data);
    int rc = avcodec_send_packet(m_pCodec, m_pPacket);
    // The decoder holds its own reference to data it still needs, so the packet can be released at
    // once, on failure too, and reused for the next unit.
    av_packet_unref(m_pPacket);
    if (rc < 0) {
        m_strError = "the access unit did not decode: " + AvError(rc);
        return Result::kError;
    }
    rc = avcodec_receive_frame(m_pCodec, m_pFrame);
    // EAGAIN means that the decoder wants more input before it can output a picture; this is not
    // an error, so m_strError is left alone.
    if (rc == AVERROR(EAGAIN)) return Result::kNoPicture;
    if (rc < 0 || m_pFrame->width <= 0 || m_pFrame->height <= 0) {
        m_strError = "the access unit gave no picture: " + AvError(rc);
        m_bPicture = false;
        return Result::kError;
    }
    m_bPicture = true;
    return Result::kPicture;
}

uint32_t H264Decoder::Width() const { return m_bPicture ? static_cast<uint32_t>(m_pFrame->width) : 0; }
uint32_t H264Decoder::Height() const { return m_bPicture ? static_cast<uint32_t>(m_pFrame->height) : 0; }

bool H264Decoder::ConvertTo(uint32_t width, uint32_t height, uint8_t* out) {
    if (!m_bPicture || !out || width == 0 || height == 0) return false;
    // Reuses the context while sizes and format stay the same; otherwise it frees the old one and
    // returns another, so the result must replace m_pScale.
    m_pScale = sws_getCachedContext(m_pScale, m_pFrame->width, m_pFrame->height,
                                    static_cast<AVPixelFormat>(m_pFrame->format), static_cast<int>(width),
                                    static_cast<int>(height), AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr,
                                    nullptr);
    if (!m_pScale) {
        m_strError = "no conversion to BGRA for this picture";
        return false;
    }
    uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
    // Rows are packed without padding: a width of 640 gives 2560 bytes a row, and at height 480
    // the caller's buffer must hold 1228800 bytes.
    int strides[4] = {static_cast<int>(width * 4), 0, 0, 0};
    // sws_scale returns the number of rows written, so anything but the full height counts as
    // failure.
    return sws_scale(m_pScale, m_pFrame->data, m_pFrame->linesize, 0, m_pFrame->height, planes, strides) ==
           static_cast<int>(height);
}

}  // namespace host
