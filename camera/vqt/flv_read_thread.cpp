/*
 * Turns an FLV file held in memory into a looping run of frame batches for a link, until a stop is
 * asked or a tag cannot be read. On the reader's own thread, Run steps over the file header and
 * the script tag's head, lets ReadMetadata take the figures, checks that a video tag follows, then
 * calls ReadBatch on a schedule. These steps share the read position m_pos, so each relies on the
 * one before having left it in the right place. Result code and figures pass to the caller's
 * thread under m_lock; file, positions and time offsets are used without it.
 */
#include "camera/vqt/flv_read_thread.h"

#include <librtmp/amf.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "camera/vqt/amf0_walk.h"
#include "camera/vqt/avc_key_frame_scanner.h"
#include "camera/vqt/test_clock.h"
#include "camera/vqt/vqt_log.h"

namespace vqt {
namespace {

constexpr size_t kFileHead = 13;  // the file header and the first previous-tag size
constexpr size_t kTagHead = 11;
constexpr size_t kPrevTagSize = 4;
constexpr uint8_t kScriptTag = 18;
constexpr uint32_t kStartPauseMs = 500;

// The count is cut to 32 bits and wraps after about 49.7 days, so two readings may be compared
// only by their difference, as Run does.
uint32_t SteadyMs() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A metadata number as an unsigned integer, 0 when it is not finite or out of [0, limit].
uint32_t Whole(double value, double limit) {
    // The range is checked before the cast because converting a double that does not fit is
    // undefined. A fraction is dropped.
    return std::isfinite(value) && value >= 0 && value <= limit ? static_cast<uint32_t>(value) : 0;
}

// An AVal carries a length and no terminating zero, so the lengths must match before the bytes are
// compared.
bool NameIs(const AVal& name, const char* text) {
    return name.av_len == static_cast<int>(std::strlen(text)) && std::memcmp(name.av_val, text, name.av_len) == 0;
}

}  // namespace

FlvReadThread::FlvReadThread(VideoTestLimits limits, bool paced) : m_limits(std::move(limits)), m_paced(paced) {}

bool FlvReadThread::Start(const VideoTestParam&, const uint8_t* data, size_t length,
                          std::shared_ptr<FlowTestLink> sink) {
    // The running thread uses the link, file and positions without a lock, so they may be replaced
    // only once it has ended.
    if (IsThreadRunning()) return false;
    m_sink = std::move(sink);
    // Null data gives an empty file; the thread still starts, and Run then ends it with
    // kResultFlvData.
    m_file.assign(data, data + (data ? length : 0));
    m_pos = m_loopPos = 0;
    {
        std::lock_guard lock(m_lock);
        m_result = 0;
        m_frameRate = m_resolution = m_sampleRate = 0;
    }
    return StartThread(shared_from_this());
}

bool FlvReadThread::Stop(uint32_t ms) {
    AskExit();
    return WaitExited(ms);
}

void FlvReadThread::GetResult(VideoTestResult& record) {
    std::lock_guard lock(m_lock);
    if (record.nResult == 0) record.nResult = m_result;
    // Unlike the code, the figures are overwritten unconditionally, with 0 as long as the metadata
    // has not been read.
    record.dwVideoResolution = m_resolution;
    record.dwAudioSampleRate = m_sampleRate;
    record.dwFrameRate = m_frameRate;
}

void FlvReadThread::Fail(int32_t code, const wchar_t* log) {
    if (log) VQT_LOG(L"%ls", log);
    std::lock_guard lock(m_lock);
    m_result = code;
}

void FlvReadThread::Run() {
    m_loopOffset = m_lastRaw = 0;
    m_end = false;
    // For failures before the replay: the link gets PostStopTest but no OnFlvReadEnd, since no
    // batch was ever handed over.
    auto earlyEnd = [this](const wchar_t* log) {
        if (log) Fail(kResultFlvData, log);  // else the code is set
        m_file.clear();
        m_sink->PostStopTest();
        m_sink.reset();
    };
    if (m_file.size() < kFileHead) return earlyEnd(L"ReadFlv run failed, flv data error");
    m_pos = kFileHead;
    // Fits is strict: at least one byte must remain beyond the n asked for. The four steps here
    // add up to the 11 bytes of a tag head, leaving m_pos at 24, the script tag's body.
    if (!Fits(1)) return earlyEnd(L"ReadFlv run failed, parse type error");
    const uint8_t type = m_file[m_pos];
    m_pos += 1;
    if (!Fits(3)) return earlyEnd(L"ReadFlv run failed, parse datalength error");
    m_pos += 3;
    if (!Fits(4)) return earlyEnd(L"ReadFlv run failed, parse time error");
    m_pos += 4;
    if (!Fits(3)) return earlyEnd(L"ReadFlv run failed, parse streamid error");
    m_pos += 3;
    if (type != kScriptTag) return earlyEnd(L"ReadFlv run failed, type not script");
    // ReadMetadata has already set kResultFrameRate; passing a text here would replace it with
    // kResultFlvData.
    if (!ReadMetadata()) return earlyEnd(nullptr);
    m_pos += kPrevTagSize;
    // Without a video tag a batch could never end: refused before pacing starts.
    if (!HasVideoTag(m_pos)) return earlyEnd(L"ReadFlv run failed, no video tag");
    uint32_t rate;
    {
        std::lock_guard lock(m_lock);
        rate = m_frameRate;
    }
    // ReadMetadata let only rates of at least 1 through, so the division is defined. 25 frames a
    // second give 40 ms, 30 give 33.
    const uint32_t interval = 1000 / rate;
    if (m_paced) Nap(kStartPauseMs);
    // The replay returns to the first tag after the script tag, so the metadata is not met again
    // as a tag of a wrong type.
    m_loopPos = m_pos;
    // Each batch is due one interval after the previous one was due, so the waits' overshoot does
    // not add up over the file; a reader far behind starts its schedule again rather than burst.
    uint32_t due = SteadyMs();
    ReadBatch();
    while (!m_end) {
        if (ExitAsked()) break;
        due += interval;
        const uint32_t now = SteadyMs();
        // The signed difference stays right when the 32-bit clock wraps between the two values.
        if (static_cast<int32_t>(due - now) > 0) {
            if (m_paced) Nap(due - now);
        } else if (now - due > interval) {
            // With an interval of 40 and a batch due at 1040, a reader at 1060 reads at once and
            // keeps 1080 as the next due time; at 1090 it is more than one interval late, so the
            // next is due at 1130.
            due = now;
        }
        ReadBatch();
    }
    m_end = true;
    m_file.clear();
    int32_t result;
    {
        std::lock_guard lock(m_lock);
        result = m_result;
    }
    // The code is non-zero only after a failed batch; a reader ended by Stop reports just the end
    // of its input.
    if (result != 0) m_sink->PostStopTest();
    m_sink->OnFlvReadEnd();
    m_sink.reset();
}

bool FlvReadThread::ReadMetadata() {
    const size_t dataSize = ReadBigEndian(&m_file[kFileHead + 1], 3);
    double frameRate = 0, width = 0, height = 0, sampleRate = 0;
    // 2 is the AMF0 marker of a string, followed by a two-byte length and the name. With anything
    // else here the frame rate stays 0 and the file is refused.
    if (Fits(3) && m_file[m_pos] == 2) {
        const size_t nameLength = ReadBigEndian(&m_file[m_pos + 1], 2);
        m_pos += 3 + nameLength;
        // The values fill what the name leaves of the body: a 10-byte name in a 200-byte body
        // leaves 187. A name longer than the body gives 0 instead of wrapping below zero.
        const size_t size = dataSize >= 3 + nameLength ? dataSize - 3 - nameLength : 0;
        if (m_pos + size < m_file.size()) {
            AMFObject top{};
            if (IsWholeAmf0(&m_file[m_pos], size)) {
                // The decoded names point into m_file, which must stay unchanged until they have
                // been compared below.
                AMF_Decode(&top, reinterpret_cast<const char*>(&m_file[m_pos]), static_cast<int>(size), FALSE);
            } else {
                VQT_LOG(L"ReadFlv metadata damaged");
            }
            m_pos += size;
            AMFObjectProperty* first = AMF_GetProp(&top, nullptr, 0);
            if (first && (AMFProp_GetType(first) == AMF_OBJECT || AMFProp_GetType(first) == AMF_ECMA_ARRAY)) {
                // librtmp's getter answers objects only; an ECMA array keeps its properties alike.
                AMFObject meta = first->p_vu.p_object;
                for (int i = 0; i < AMF_CountProp(&meta); ++i) {
                    AMFObjectProperty* prop = AMF_GetProp(&meta, nullptr, i);
                    if (AMFProp_GetType(prop) != AMF_NUMBER) continue;
                    AVal name{};
                    AMFProp_GetName(prop, &name);
                    const double value = AMFProp_GetNumber(prop);
                    if (NameIs(name, "framerate")) frameRate = value;
                    else if (NameIs(name, "width")) width = value;
                    else if (NameIs(name, "height")) height = value;
                    else if (NameIs(name, "audiosamplerate")) sampleRate = value;
                }
            }
            AMF_Reset(&top);
        }
    }
    std::lock_guard lock(m_lock);
    // A rate out of range would be undefined as an integer, or give an interval of 0 and push flat out.
    const bool rateOk = std::isfinite(frameRate) && frameRate >= 1 && frameRate <= m_limits.maxFrameRate;
    // The fraction is dropped, so 29.97 is stored as 29 and paced at 34 ms.
    m_frameRate = rateOk ? static_cast<uint32_t>(frameRate) : 0;
    // Width goes in the upper 16 bits and height in the lower: 1280 by 720 gives 83886800. A side
    // above 65535 counts as 0 and so cannot spill into the other half.
    m_resolution = Whole(width, 0xFFFF) << 16 | Whole(height, 0xFFFF);
    m_sampleRate = Whole(sampleRate, 4294967295.0);
    if (rateOk) return true;
    VQT_LOG(L"ReadFlv run failed, framerate error");
    m_result = kResultFrameRate;
    return false;
}

// Hops from tag head to tag head by the stated sizes without moving m_pos. The first video tag
// decides: if its body runs past the end of the file, the answer is false.
bool FlvReadThread::HasVideoTag(size_t from) const {
    for (size_t p = from; p + kTagHead <= m_file.size();) {
        const size_t size = ReadBigEndian(&m_file[p + 1], 3);
        if (m_file[p] == kFlvVideo) return p + kTagHead + size <= m_file.size();
        p += kTagHead + size + kPrevTagSize;
    }
    return false;
}

// Collects tags up to the next video tag and hands them over in one call. On a failure or a stop,
// the audio gathered so far is dropped with the local batch.
void FlvReadThread::ReadBatch() {
    if (m_file.empty() || ExitAsked()) {
        VQT_LOG(L"timer call return immediately");
        m_end = true;
        return;
    }
    auto fail = [this](const wchar_t* log) {
        Fail(kResultFlvData, log);
        m_end = true;
    };
    UploadBatch batch;
    bool looped = false;
    for (;;) {
        if (ExitAsked()) {
            m_end = true;
            return;
        }
        if (m_pos >= m_file.size()) {
            // A second pass in one batch has found no video frame: the file cannot give one.
            if (looped) return fail(L"Read Loop Again without a video frame");
            looped = true;
            VQT_LOG(L"Read Loop Again");
            m_pos = m_loopPos;
            uint32_t rate;
            {
                std::lock_guard lock(m_lock);
                rate = m_frameRate;
            }
            // At 25 frames a second with a last tag at 80, each pass adds 120, so a tag at 0 comes
            // out at 120, then at 240.
            m_loopOffset += 1000 / rate + m_lastRaw;
        }
        if (!Fits(1)) return fail(L"In timer, parse type error");
        const uint8_t type = m_file[m_pos];
        if (!Fits(4)) return fail(L"In timer, parse datelength error");
        const uint32_t size = ReadBigEndian(&m_file[m_pos + 1], 3);
        if (!Fits(8)) return fail(L"In timer, parse timestamp error");
        // The fourth byte holds the top 8 bits of the time stamp: 00 00 50 followed by 01 gives
        // 0x01000050.
        const uint32_t raw = ReadBigEndian(&m_file[m_pos + 4], 3) | static_cast<uint32_t>(m_file[m_pos + 7]) << 24;
        if (!Fits(11)) return fail(L"In timer, parse streamid error");
        m_pos += kTagHead;
        m_lastRaw = raw;
        if (type != kFlvAudio && type != kFlvVideo) {
            VQT_LOG(L"In timer, type[%d] error", static_cast<int>(type));
            return fail(nullptr);
        }
        // The body and its previous-tag size must lie in the file: a cut there ends the replay.
        if (m_pos + size + kPrevTagSize > m_file.size()) {
            VQT_LOG(type == kFlvAudio ? L"audio frame error, index[%d], datalength[%d], buflen[%d]"
                                      : L"video frame error, index[%d], datalength[%d], buflen[%d]",
                    static_cast<int>(m_pos), static_cast<int>(size), static_cast<int>(m_file.size()));
            return fail(nullptr);
        }
        UploadFrame frame;
        frame.type = type;
        frame.timestamp = raw + m_loopOffset;
        frame.data.assign(m_file.begin() + static_cast<std::ptrdiff_t>(m_pos),
                          m_file.begin() + static_cast<std::ptrdiff_t>(m_pos + size));
        // After an intact last tag this lands exactly on the file's size, which the check at the
        // top of the loop takes as the cue to start over.
        m_pos += size + kPrevTagSize;
        if (type == kFlvVideo) {
            AvcKeyFrameScanner scanner;
            uint32_t kind = 0;
            // Only a scanned frame of kind 0 counts as a key frame; a sequence header is sent with
            // key 0.
            frame.key = scanner.ScanVideoTag(frame.data.data(), frame.data.size(), kind) ==
                                AvcKeyFrameScanner::kFrame && kind == 0
                            ? 1
                            : 0;
            batch.push_back(std::move(frame));
            break;
        }
        batch.push_back(std::move(frame));
    }
    m_sink->OnFlvFrames(std::move(batch));
}

}  // namespace vqt
