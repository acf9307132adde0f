// The playback side the AMR and AAC voice players share: AMR-NB data waits in a buffer until 256
// bytes or more are there, then goes to the host's speech engine as one chunk ("A " and the frames);
// playing starts with the chunk that brings the sound handed over to 200 ms. The engine is created
// and destroyed on the host's logic loop (through posted tasks that reach the player only while it
// lives), except when the player goes, which destroys it at once on the releasing thread.
// AddData, Play, Stop and Open may come from any thread: m_cs (recursive, since feeding an engine that
// is there runs at once under it) guards the pending data, the start state and the exchange of the
// engine and its data input; chunks reach the engine in the order they were built.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/host/speech_engine.h"
#include "plugin/plugin_helpers.h"
#include "plugin/weak_ref.h"

namespace devicewnd {

class SpeechPlayerBase : public host::ISpeechEngineSink {
public:
    static constexpr uint32_t kChunkBytes = 256;
    static constexpr int32_t kStartMs = 200;
    static constexpr uint8_t kChunkPrefix[] = {0x41, 0x20};

    // The players ignore the engine's events.
    uint32_t OnEngineEvent(uint32_t event, uint32_t a, uint32_t b) override;
    bool SetDataInput(host::ISpeechDataInput* input) override;

    // What posted tasks hold; the concrete class counts.
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // Posted to the logic loop: creates the engine when there is none, writes the chunk, starts.
    void FeedEngine(std::vector<uint8_t> chunk, bool start);
    void DestroyEngine(host::CMurlin2* engine);

protected:
    SpeechPlayerBase() = default;
    ~SpeechPlayerBase() override;

    // Appends to the pending data and hands a whole chunk to the engine once there is one.
    void AppendPending(const uint8_t* data, uint32_t length);
    HRESULT PlayPending();
    HRESULT StopPlayback();
    // Replaces the pending data with "A " and the AMR frames of the file at `path` that follow its
    // six header bytes; `checkHeader` refuses a file that does not begin with "#!AMR\n".
    // E_INVALIDARG for no such file, E_FAIL when it cannot be read or is refused.
    HRESULT LoadAmrFile(const wchar_t* path, bool checkHeader, uint32_t* seconds);

    std::recursive_mutex m_cs;

private:
    void Feed(std::vector<uint8_t> chunk, bool start);
    // A posted chunk: fed, then no longer waiting.
    void FeedQueued(std::vector<uint8_t> chunk, bool start);

    host::ISpeechDataInput* m_pDataInput = nullptr;
    host::CMurlin2* m_pEngine = nullptr;
    plugin::WeakRefOwner<SpeechPlayerBase> m_weak{this};
    plugin::MVBufferPtr m_bufPending;
    bool m_bStarted = false;
    int32_t m_nBufferedMs = 0;
    uint32_t m_nQueuedFeeds = 0;  // chunks posted to the logic loop and not yet fed
};

// 20 ms for every AMR-NB storage frame that begins before the end of `data` (the frame sizes of
// the storage format; an unknown frame type ends the walk); 0 for no data.
uint32_t GetAmrDurationMs(const uint8_t* data, uint32_t length);
// The length is at least 6 and the data begins with "#!AMR\n".
bool HasAmrHeader(const uint8_t* data, uint32_t length);

}  // namespace devicewnd
