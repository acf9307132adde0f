// Cuts an FLV stream into tags, chunk by chunk: the caller hands over exactly the number of bytes
// the previous Feed asked for (the file header, a tag header, a tag body with its previous-tag
// size). Video tags go through the key-frame scanner and their frames to the sink's AddVideoBuf;
// audio tags to AddAudioBuf. Time stamps keep the header's extension byte as their high byte, so a
// live channel's clock passing 2^24 ms does not wrap. Not thread-safe: its owner serialises Feed,
// Reset and Stop; the sink is called on the feeding thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "camera/vqt/avc_key_frame_scanner.h"
#include "camera/vqt/probes.h"

namespace vqt {

class FlvTagParser {
public:
    static constexpr uint32_t kFileHeaderChunk = 13;
    static constexpr uint32_t kTagHeaderChunk = 11;

    explicit FlvTagParser(std::shared_ptr<ProbeEvents> sink) : m_sink(std::move(sink)) {}

    // The size of the next chunk it wants.
    uint32_t Feed(const uint8_t* chunk, uint32_t length);
    // The file header comes next when true, else a tag header.
    void Reset(bool headerNext) { m_state = headerNext ? kHeaderNext : kTagHeaderNext; }
    void Stop() { m_scanner.Abort(); }

private:
    enum State { kHeaderNext = 1, kTagHeaderNext = 2, kTagBodyNext = 3 };

    const std::shared_ptr<ProbeEvents> m_sink;
    State m_state = kHeaderNext;
    uint32_t m_tagType = 0;
    uint32_t m_dataSize = 0;
    uint32_t m_timestamp = 0;
    AvcKeyFrameScanner m_scanner;
};

}  // namespace vqt
