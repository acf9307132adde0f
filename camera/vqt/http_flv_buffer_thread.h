// The receive buffer of the native HTTP-FLV pull: the download appends what arrives; the buffer's
// thread finds the first tag boundary (the file header, or a tag whose size, previous-tag size and
// codec agree), then cuts the stream chunk by chunk into the tag parser, which reports frames and
// audio to the sink. Once stopped, the buffer is released and appends are discarded.
//
// Threading: AppendData on the download's delivery thread, the steps on the buffer's own thread
// (tests and fuzzing call Step directly), Stop on the main thread. Lock order: the buffer lock,
// then the parser lock; the sink is called with the parser lock held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "camera/vqt/flv_tag_parser.h"
#include "camera/vqt/probe_thread.h"
#include "camera/vqt/probes.h"

namespace vqt {

class HttpFlvBufferThread final : public HttpFlvBufferProbe,
                                  public ProbeThread,
                                  public std::enable_shared_from_this<HttpFlvBufferThread> {
public:
    static constexpr size_t kInitialCapacity = 0xA00000;

    explicit HttpFlvBufferThread(std::shared_ptr<ProbeEvents> sink);

    // Copies the bytes in; answers the size of the chunk the parser wants next.
    uint32_t AppendData(const uint8_t* data, size_t length) override;
    // One step of the thread; false when it found nothing to do and would nap.
    bool Step();
    // Ends the thread, waiting at most `timeoutMs`.
    bool Stop(uint32_t timeoutMs);

    bool Start() override;
    void AskStop() override;
    bool WaitStopped(uint32_t ms) override { return WaitExited(ms); }
    bool IsRunning() override { return IsThreadRunning(); }

    // For tests: the buffer's capacity and unread bytes.
    size_t Capacity();
    size_t Unread();

private:
    void Run() override;
    // The position of the first tag boundary, or none.
    std::optional<size_t> SyncLocked();

    const std::shared_ptr<ProbeEvents> m_sink;
    std::mutex m_bufferLock;
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_capacity = 0;
    size_t m_end = 0;
    size_t m_readPos = 0;
    uint32_t m_nextChunk = FlvTagParser::kFileHeaderChunk;
    bool m_bSynced = false;
    bool m_bReleased = false;
    std::atomic<bool> m_bStop{false};
    std::mutex m_parserLock;
    FlvTagParser m_parser;
    std::vector<uint8_t> m_chunk;  // the step's copy, kept to spare an allocation per tag
};

}  // namespace vqt
