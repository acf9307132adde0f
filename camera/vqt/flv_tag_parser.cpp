/*
 * A three-state machine that turns chunks into sink calls: each Feed consumes one part and returns
 * the size of the next. The file header leads to a tag header, a tag header to its body, and a
 * body back to a tag header. Type, size and time stamp wait in members from the header's call to
 * the body's.
 */
#include "camera/vqt/flv_tag_parser.h"

#include "camera/vqt/test_clock.h"
#include "plugin/plugin_log.h"

#define FLV_LOG(...) NEX_LOG(2, L"VQT_Container", __VA_ARGS__)

namespace vqt {
namespace {

constexpr uint32_t kTagAudio = 8;
constexpr uint32_t kTagVideo = 9;
constexpr uint32_t kPrevTagSizeBytes = 4;

}  // namespace

uint32_t FlvTagParser::Feed(const uint8_t* chunk, uint32_t length) {
    switch (m_state) {
    case kHeaderNext:
        m_state = kTagHeaderNext;
        return kTagHeaderChunk;
    case kTagHeaderNext:
        // The state stays put on a wrong length, so the header is asked for again and no byte past
        // the chunk is read.
        if (length != kTagHeaderChunk) {
            FLV_LOG(L"readTagHeader, len[%d]", static_cast<int>(length));
            return kTagHeaderChunk;
        }
        m_tagType = chunk[0];
        m_dataSize = ReadBigEndian(chunk + 1, 3);
        // Low bytes 00 00 50 with extension byte 01 give 0x01000050.
        m_timestamp = static_cast<uint32_t>(chunk[7]) << 24 | ReadBigEndian(chunk + 4, 3);
        m_state = kTagBodyNext;
        FLV_LOG(L"readTagHeader, len[%d], type[%d], tagSize[%d], tagTime", static_cast<int>(length),
                static_cast<int>(m_tagType), static_cast<int>(m_dataSize), static_cast<int>(m_timestamp));
        // A 20-byte body is asked for as 24, so the next chunk begins on a tag header.
        return m_dataSize + kPrevTagSizeBytes;
    case kTagBodyNext: {
        // Clamped at zero because the unsigned subtraction would wrap to a huge length for a chunk
        // under 4 bytes.
        const uint32_t bodyLength = length >= kPrevTagSizeBytes ? length - kPrevTagSizeBytes : 0;
        FLV_LOG(L"parse data, type[%d], len[%d]", static_cast<int>(m_tagType), static_cast<int>(bodyLength));
        if (m_tagType == kTagAudio) {
            m_sink->AddAudioBuf(chunk, bodyLength);
        } else if (m_tagType == kTagVideo) {
            uint32_t kind = 0;
            if (m_scanner.ScanVideoTag(chunk, bodyLength, kind) == AvcKeyFrameScanner::kFrame)
                m_sink->AddVideoBuf(kind, m_timestamp);
        }
        m_state = kTagHeaderNext;
        return kTagHeaderChunk;
    }
    }
    return kTagHeaderChunk;
}

}  // namespace vqt
