// The media frames a camera streams to the AV engine over TCP: u8 kind (1 video access unit,
// 2 AMR-NB audio, 3 end; the other way 4 talk audio and 5 ask, whose flags say the kinds wanted: 1
// video, 2 audio) · u8 flags · u16 0 · u32 stream value · u32 ms ·
// u32 length · payload, big-endian. The reader takes the stream's bytes as they come and gives whole
// frames; a payload over its kind's cap, an unknown kind, a non-zero reserved word or an end with a
// payload is an error that ends the stream. Nothing is held beyond the bytes that arrived.
// One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

struct AVMediaFrame {
    enum Kind : uint8_t { kVideo = 1, kAudio = 2, kEnd = 3, kTalk = 4, kAsk = 5 };
    enum AskFlag : uint8_t { kAskVideo = 1, kAskAudio = 2 };
    uint8_t kind = 0;
    uint8_t flags = 0;
    uint32_t dwStreamValue = 0;
    uint32_t dwMs = 0;
    std::string payload;
};

class AVMediaFrameReader {
public:
    static constexpr size_t kHeadLen = 16;
    struct Limits {
        uint32_t dwMaxVideo = 2 * 1024 * 1024;
        uint32_t dwMaxAudio = 4 * 1024;
    };

    explicit AVMediaFrameReader(Limits limits) : m_limits(limits) {}

    void Feed(const uint8_t* data, size_t len);
    // The next whole frame; nullopt when more bytes are needed or after an error.
    std::optional<AVMediaFrame> Next();
    // Why the stream was refused; empty while it reads well.
    const std::string& Error() const { return m_strError; }

private:
    const Limits m_limits;
    std::string m_buffer;  // bytes fed and not yet taken
    std::string m_strError;
};

}  // namespace host
