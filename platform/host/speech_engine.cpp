/*
 * Decodes AMR-NB chunks into a WAV file for players and passes session events to a sink. The
 * CMurlin2 methods trace their step and hand over to Impl, whose m_lock guards the decoder, the
 * partial frame, the waiting sound and the file. Written bytes collect in m_partial, whole frames
 * are decoded, and the samples go to the file or wait for StartPlay. Events travel through an
 * EventRelay that a posted call can outlive the engine with. Output folder, trace and file counter
 * are shared by all engines.
 */
#include "platform/host/speech_engine.h"

#include <opencore-amrnb/interf_dec.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/log.h"
#include "platform/host/amr_nb_frames.h"
#include "platform/host/message_loop.h"
#include "platform/host/wav_file_writer.h"

namespace host {
namespace {

constexpr const char* kTag = "Murlin2";
// 20 ms of sound at 8000 samples a second.
constexpr size_t kSamplesPerFrame = 160;

std::mutex g_settingsLock;
std::string g_outputFolder;  // under g_settingsLock
std::atomic<bool> g_sessionsRefused{false};
std::atomic<uint32_t> g_engineCount{0};
std::function<void(const std::string&)> g_trace;  // under g_settingsLock

void Trace(const std::string& step) {
    std::function<void(const std::string&)> trace;
    {
        std::lock_guard<std::mutex> hold(g_settingsLock);
        // The callback is copied and called without the lock, so it may itself change the
        // settings.
        trace = g_trace;
    }
    if (trace) trace(step);
}

// Chunks carry "A " in front; no frame header has its two low bits set, so the prefix is unambiguous.
size_t ChunkPrefixBytes(const uint8_t* data, size_t length) {
    // Below two bytes the answer is 0, so the callers' length minus prefix cannot wrap around.
    return length >= 2 && data[0] == 0x41 && data[1] == 0x20 ? 2 : 0;
}

// The sink as the engine's events reach it: shared with the posted event calls, cleared by Close
// under the lock the calls hold, so Close returns only when no call is in flight.
struct EventRelay {
    // Recursive because a sink may call Close from inside OnEngineEvent; CloseLocked then takes
    // this lock again on the same thread.
    std::recursive_mutex lock;
    ISpeechEngineSink* pSink = nullptr;

    void Deliver(uint32_t event, uint32_t a) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (pSink) pSink->OnEngineEvent(event, a, 0);
    }
};

}  // namespace

class CMurlin2::Impl final : public ISpeechDataInput {
public:
    ~Impl() { CloseLocked(); }

    int32_t Open(uint32_t kind, const SpeechEngineParams* params) {
        // Both refusals come before any state is touched, so a refused Open leaves an earlier one
        // running.
        if (!params || !params->pSink || (kind != kKindPlayer && kind != kKindSession)) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "open refused: kind %u, %s", kind,
                     params && params->pSink ? "sink given" : "no sink");
            return -1;
        }
        if (kind == kKindSession && g_sessionsRefused.load()) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no audio device for a speech session");
            return -1;
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            CloseLocked();
            m_nKind = kind;
            // Each Open gets a new relay. An event still queued from the previous one holds the
            // old relay, whose sink is null, and cannot reach the new sink.
            m_relay = std::make_shared<EventRelay>();
            m_relay->pSink = params->pSink;
            // Only a player gets a decoder, and Write ignores data without one.
            if (kind == kKindPlayer) OpenOutputLocked();
        }
        // Outside the lock: a sink may write at once.
        if (kind == kKindPlayer) params->pSink->SetDataInput(this);
        return 0;
    }

    void Close() {
        std::lock_guard<std::mutex> hold(m_lock);
        CloseLocked();
    }

    int32_t Write(uint32_t dataType, const uint8_t* data, uint32_t length) override {
        // Traced before the checks, with the prefix counted, so refused writes show up too.
        Trace("write " + std::to_string(length));
        if (dataType != 0) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "data type %u is not AMR-NB", dataType);
            return -1;
        }
        if (!data) return 0;
        std::lock_guard<std::mutex> hold(m_lock);
        // Data that arrives after Close is accepted and dropped.
        if (!m_pDecoder) return 0;
        const size_t skip = ChunkPrefixBytes(data, length);
        // New bytes go behind the cut frame left by the last chunk. If 10 bytes of a 32-byte frame
        // were left, the first 22 added here complete it.
        m_partial.append(reinterpret_cast<const char*>(data) + skip, length - skip);
        DecodeWholeFramesLocked();
        return 0;
    }

    void StartPlay() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bPlaying = true;
        // The waiting sound goes out first, under the same lock Write takes, so no newer frame can
        // overtake it.
        m_wav.Append(m_waiting);
        m_waiting.clear();
    }

    void StopPlay() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bPlaying = false;
        // Sound still waiting is discarded rather than kept for the next start.
        m_waiting.clear();
        m_wav.Close();
    }

    void Report(uint32_t event, uint32_t a) {
        std::shared_ptr<EventRelay> relay;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Events are for sessions; on a player StartSession, StopSession and SetOption leave
            // only their trace.
            if (m_nKind != kKindSession) return;
            // The shared pointer is copied under the lock and used after it, so the sink is called
            // without m_lock and may call the engine back.
            relay = m_relay;
        }
        if (!relay) return;
        Quillet::MessageLoop* main = Util::Misc::GetMainThreadLoop();
        // Without a main loop, or when posting fails, the sink is called right here on the
        // caller's thread.
        if (!main || !main->Post([relay, event, a] { relay->Deliver(event, a); })) relay->Deliver(event, a);
    }

private:
    void OpenOutputLocked() {
        m_pDecoder = Decoder_Interface_init();
        if (!m_pDecoder) vxsyslog(VXLOG_ERROR, kTag, __LINE__, "AMR-NB decoder not made");
        std::string folder;
        {
            std::lock_guard<std::mutex> hold(g_settingsLock);
            folder = g_outputFolder;
        }
        // Without a folder the file is not opened, but decoding goes on as usual.
        if (folder.empty()) return;
        // fetch_add returns the old count, so the first file is "murlin2-1.wav". The number is
        // used up only when a folder is set.
        m_wav.Open(folder + "/murlin2-" + std::to_string(g_engineCount.fetch_add(1) + 1) + ".wav", kSampleRate);
    }

    void DecodeWholeFramesLocked() {
        // Points into m_partial, which must therefore stay unchanged until the erase at the end.
        const auto* bytes = reinterpret_cast<const uint8_t*>(m_partial.data());
        size_t used = 0;
        bool unknown = false;
        WalkAmrFrames(bytes, m_partial.size(), [&](size_t offset, size_t size) {
            if (offset + size > m_partial.size()) return false;  // the rest comes with the next chunk
            int16_t pcm[kSamplesPerFrame];
            Decoder_Interface_Decode(m_pDecoder, bytes + offset, pcm, 0);
            if (m_bPlaying) {
                m_wav.Append(pcm);
            } else {
                // Before StartPlay, 50 frames make 8000 waiting samples, one second of sound.
                m_waiting.insert(m_waiting.end(), pcm, pcm + kSamplesPerFrame);
            }
            // Moves on only after a frame is decoded, so a cut frame stays in the buffer from its
            // header on.
            used = offset + size;
            return true;
        });
        // Leftover bytes are either a cut frame, which is kept, or start with a type of no known
        // size. In the second case the next frame's start cannot be found, so the whole rest is
        // dropped.
        if (used < m_partial.size() && !AmrFrameSize(bytes[used])) unknown = true;
        if (unknown) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "unknown AMR-NB frame type %u: %zu bytes dropped",
                     (bytes[used] >> 3) & 0x0F, m_partial.size() - used);
            used = m_partial.size();
        }
        m_partial.erase(0, used);
    }

    // Returns the engine to its unopened state, and may run on one that was never opened or is
    // already closed. The sink is cut off first; taking the relay's lock waits for a delivery
    // running on another thread.
    void CloseLocked() {
        if (m_relay) {
            std::lock_guard<std::recursive_mutex> hold(m_relay->lock);
            m_relay->pSink = nullptr;
        }
        m_relay.reset();
        if (m_pDecoder) Decoder_Interface_exit(m_pDecoder);
        m_pDecoder = nullptr;
        m_wav.Close();
        m_partial.clear();
        m_waiting.clear();
        m_bPlaying = false;
    }

    std::mutex m_lock;
    uint32_t m_nKind = kKindPlayer;
    std::shared_ptr<EventRelay> m_relay;
    // One decoder serves the whole stream, since AMR decoding carries state from frame to frame.
    void* m_pDecoder = nullptr;
    std::string m_partial;           // bytes of a frame the next chunk completes
    std::vector<int16_t> m_waiting;  // sound decoded before playing started
    bool m_bPlaying = false;
    WavFileWriter m_wav;
};

CMurlin2* CMurlin2::Create() { return new CMurlin2(); }

void CMurlin2::Destroy(CMurlin2* engine) { delete engine; }

uint32_t CMurlin2::CalculateFileTimeByMs(uint32_t dataType, const uint8_t* data, uint32_t length) {
    if (dataType != 0 || !data) return 0;
    // The prefix must go first, or its "A" would be read as a frame header.
    const size_t skip = ChunkPrefixBytes(data, length);
    return AmrDurationMs(data + skip, length - skip);
}

void CMurlin2::SetOutputFolder(const std::string& folder) {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    g_outputFolder = folder;
}

// Read only when a session opens; sessions already open go on.
void CMurlin2::SetSessionsRefused(bool refused) { g_sessionsRefused.store(refused); }

void CMurlin2::SetTraceForTest(std::function<void(const std::string& step)> trace) {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    g_trace = std::move(trace);
}

CMurlin2::CMurlin2() : m_pImpl(new Impl()) {}
// Impl's destructor closes, so destroying an open engine also ends its file and detaches its sink.
CMurlin2::~CMurlin2() { delete m_pImpl; }

int32_t CMurlin2::Open(uint32_t kind, const SpeechEngineParams* params, uint32_t) {
    // Traced before Impl takes its lock, so the order of steps is seen even for calls that are
    // then refused.
    Trace("open " + std::to_string(kind));
    return m_pImpl->Open(kind, params);
}
void CMurlin2::Close() {
    Trace("close");
    m_pImpl->Close();
}
void CMurlin2::StartPlay() {
    Trace("start play");
    m_pImpl->StartPlay();
}
void CMurlin2::StopPlay() {
    Trace("stop play");
    m_pImpl->StopPlay();
}
void CMurlin2::StartSession() {
    Trace("start session");
    m_pImpl->Report(kEventSessionStarted, 0);
}
void CMurlin2::StopSession() {
    Trace("stop session");
    m_pImpl->Report(kEventSessionStopped, 0);
}
void CMurlin2::SetOption(int32_t value) {
    Trace("option " + std::to_string(value));
    // The value is not stored, just reported; -1 reaches the sink as 4294967295.
    m_pImpl->Report(kEventOptionApplied, static_cast<uint32_t>(value));
}

}  // namespace host
