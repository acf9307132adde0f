/*
 * Unread bytes lie between m_readPos and m_end in one block: AppendData adds at the end, and Step
 * takes exactly m_nextChunk bytes from the front, feeds them to the parser and stores its answer
 * as the next size. Before the first chunk, SyncLocked picks the start and puts the parser in the
 * matching state. AskStop frees the block for good, as m_bReleased is not cleared again.
 */
#include "camera/vqt/http_flv_buffer_thread.h"

#include <cstring>

#include "camera/vqt/test_clock.h"

namespace vqt {
namespace {

constexpr size_t kFreeReserve = 102400;
constexpr size_t kGrowthSpare = 0x100000;
constexpr uint32_t kMaxSyncTagSize = 0x100000;
constexpr uint32_t kNapMs = 5;

}  // namespace

HttpFlvBufferThread::HttpFlvBufferThread(std::shared_ptr<ProbeEvents> sink)
    : m_sink(sink),
      m_buffer(std::make_unique_for_overwrite<uint8_t[]>(kInitialCapacity)),
      m_capacity(kInitialCapacity),
      m_parser(std::move(sink)) {}

uint32_t HttpFlvBufferThread::AppendData(const uint8_t* data, size_t length) {
    std::lock_guard lock(m_bufferLock);
    if (m_bReleased || length == 0) return m_nextChunk;
    // With the initial capacity of 10485760, bytes go in place while the end stays at or below
    // 10383360.
    if (m_end + length + kFreeReserve <= m_capacity) {
        std::memcpy(m_buffer.get() + m_end, data, length);
        m_end += length;
        return m_nextChunk;
    }
    const size_t unread = m_end - m_readPos;
    if (unread + length <= m_capacity) {
        // The two ranges may overlap, hence memmove. The reserve is not demanded here, only that
        // the bytes fit.
        std::memmove(m_buffer.get(), m_buffer.get() + m_readPos, unread);
        std::memcpy(m_buffer.get() + unread, data, length);
    } else {
        const size_t capacity = unread + length + kGrowthSpare;
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        std::memcpy(grown.get(), m_buffer.get() + m_readPos, unread);
        std::memcpy(grown.get() + unread, data, length);
        m_buffer = std::move(grown);
        m_capacity = capacity;
    }
    m_end = unread + length;
    m_readPos = 0;
    return m_nextChunk;
}

std::optional<size_t> HttpFlvBufferThread::SyncLocked() {
    const uint8_t* b = m_buffer.get();
    if (m_readPos == 0 && m_end > 9 && b[0] == 'F' && b[1] == 'L' && b[2] == 'V') {
        m_nextChunk = FlvTagParser::kFileHeaderChunk;
        std::lock_guard parser(m_parserLock);
        m_parser.Reset(true);
        m_bSynced = true;
        return 0;
    }
    // The bound keeps b[i + 11], the first body byte, readable. A failed scan leaves m_readPos
    // alone, so a tag still arriving is tried again on the next step.
    for (size_t i = m_readPos; i + 11 < m_end && !m_bStop.load(); ++i) {
        const uint32_t size = ReadBigEndian(b + i + 1, 3);
        // 15 is the 11-byte header plus the 4-byte trailing size: a body of 20 needs 35 bytes from
        // i.
        if (size >= kMaxSyncTagSize || size + 15 > m_end - i) continue;
        // The trailing field counts header and body, so a body of 20 must be followed by 31.
        if (ReadBigEndian(b + i + 11 + size, 4) != size + 11) continue;
        // A first body byte of 0xAF passes for audio (high half 10), and 0x17 for video (low half
        // 7).
        const bool aac = b[i] == 8 && (b[i + 11] >> 4) == 10;
        const bool avc = b[i] == 9 && (b[i + 11] & 0x0F) == 7;
        if (!aac && !avc) continue;
        m_nextChunk = FlvTagParser::kTagHeaderChunk;
        std::lock_guard parser(m_parserLock);
        m_parser.Reset(false);
        m_bSynced = true;
        return i;
    }
    return std::nullopt;
}

bool HttpFlvBufferThread::Step() {
    uint32_t wanted;
    {
        std::lock_guard lock(m_bufferLock);
        if (m_bStop.load() || m_bReleased) return false;
        if (!m_bSynced) {
            const std::optional<size_t> at = SyncLocked();
            if (!at) return false;
            m_readPos = *at;
        }
        wanted = m_nextChunk;
        // Nothing is consumed until the whole chunk is there, since the parser needs the exact
        // size.
        if (m_end - m_readPos < wanted) return false;
        m_chunk.assign(m_buffer.get() + m_readPos, m_buffer.get() + m_readPos + wanted);
        m_readPos += wanted;
    }
    uint32_t next;
    {
        // The chunk was copied out, so appends can go on while it is parsed.
        std::lock_guard parser(m_parserLock);
        next = m_parser.Feed(m_chunk.data(), wanted);
    }
    std::lock_guard lock(m_bufferLock);
    m_nextChunk = next;
    return true;
}

void HttpFlvBufferThread::Run() {
    while (!ExitAsked() && !m_bStop.load()) {
        if (!Step() && !m_bStop.load()) Nap(kNapMs);
    }
}

// The object must already be owned by a shared_ptr, or shared_from_this throws.
bool HttpFlvBufferThread::Start() { return StartThread(shared_from_this()); }

void HttpFlvBufferThread::AskStop() {
    // Set before any lock is taken, so a scan in SyncLocked sees it and gives up the buffer lock
    // early.
    m_bStop.store(true);
    {
        std::lock_guard parser(m_parserLock);
        m_parser.Stop();
    }
    {
        std::lock_guard lock(m_bufferLock);
        m_buffer.reset();
        // m_nextChunk is kept: it is what a discarded append still answers.
        m_capacity = m_end = m_readPos = 0;
        m_bSynced = false;
        m_bReleased = true;
    }
    AskExit();
}

bool HttpFlvBufferThread::Stop(uint32_t timeoutMs) {
    AskStop();
    return WaitExited(timeoutMs);
}

size_t HttpFlvBufferThread::Capacity() {
    std::lock_guard lock(m_bufferLock);
    return m_capacity;
}

size_t HttpFlvBufferThread::Unread() {
    std::lock_guard lock(m_bufferLock);
    return m_end - m_readPos;
}

}  // namespace vqt
