// Classifies the body of an FLV video tag: an AVC sequence header, a key frame, another frame, or
// nothing to report. Every read is checked against the body's end, and a NAL unit longer than what
// remains ends the scan without a frame. The NAL length size is that of the last sequence header
// (4 until one is seen). Not thread-safe except Abort, which may come from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vqt {

class AvcKeyFrameScanner {
public:
    static constexpr int kNoFrame = 0;
    static constexpr int kSequenceHeader = 1;
    static constexpr int kFrame = 2;

    // `kind` is written 0 for a key frame and 1 for another; a caller sets it to 0 first, so an
    // answer of kFrame that leaves it reports a key frame.
    int ScanVideoTag(const uint8_t* body, size_t length, uint32_t& kind);
    // Every scan after this ends at once with kNoFrame.
    void Abort() { m_bAbort.store(true, std::memory_order_relaxed); }

private:
    int ScanStartCodes(const uint8_t* p, size_t n, uint32_t& kind);
    int ScanLengths(const uint8_t* p, size_t n, uint32_t& kind);
    bool Aborted() const { return m_bAbort.load(std::memory_order_relaxed); }

    bool m_bKeyFrameSeen = false;
    size_t m_lengthSize = 4;
    uint32_t m_frameType = 0;
    std::atomic<bool> m_bAbort{false};
};

}  // namespace vqt
