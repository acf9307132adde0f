/*
 * Gathers AMR data, wraps it in prefixed chunks and hands them to a speech engine. Streamed data
 * goes from AppendPending through Feed to FeedEngine, while a file goes through LoadAmrFile and
 * PlayPending and joins at Feed. Feed writes at once if an engine is there and no chunk is queued;
 * otherwise it posts FeedQueued, which creates the engine if needed. The place to write to arrives
 * separately, through SetDataInput. StopPlayback detaches engine and input but keeps the pending
 * bytes.
 */
#include "devicewnd/speech_player_base.h"

#include <algorithm>
#include <filesystem>

#include "platform/base/file.h"
#include "platform/host/amr_nb_frames.h"
#include "platform/host/mv_string.h"
#include "plugin/member_task.h"

namespace devicewnd {
namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

// With null or no frames the result is just the two prefix bytes, so a chunk is not empty even
// then.
std::vector<uint8_t> ChunkOf(const uint8_t* frames, uint32_t length) {
    std::vector<uint8_t> chunk(std::begin(SpeechPlayerBase::kChunkPrefix), std::end(SpeechPlayerBase::kChunkPrefix));
    if (frames) chunk.insert(chunk.end(), frames, frames + length);
    return chunk;
}

void OpenPlayerEngine(host::CMurlin2* engine, host::ISpeechEngineSink* sink) {
    host::SpeechEngineParams params;
    params.pSink = sink;
    engine->Open(host::CMurlin2::kKindPlayer, &params, 1);  // a failed open still leaves an engine to use
}

}  // namespace

SpeechPlayerBase::~SpeechPlayerBase() {
    // Comes first so that posted tasks no longer reach the player while its engine is taken down.
    // For the same reason the engine is destroyed right here and not through a task posted with
    // m_weak.
    m_weak.Invalidate();
    Hold hold(m_cs);
    if (host::CMurlin2* engine = std::exchange(m_pEngine, nullptr)) {
        engine->StopPlay();
        engine->Close();
        host::CMurlin2::Destroy(engine);
    }
    m_pDataInput = nullptr;
}

uint32_t SpeechPlayerBase::OnEngineEvent(uint32_t, uint32_t, uint32_t) { return 0; }

// Keeps a bare pointer without taking a reference, so it has to be cleared whenever the engine is
// given up.
bool SpeechPlayerBase::SetDataInput(host::ISpeechDataInput* input) {
    Hold hold(m_cs);
    m_pDataInput = input;
    return true;
}

void SpeechPlayerBase::AppendPending(const uint8_t* data, uint32_t length) {
    Hold hold(m_cs);
    m_bufPending.Write(data, length);
    // 256 is a threshold, not a chunk size: 250 waiting bytes plus 100 new ones leave as one chunk
    // of 352 with the prefix.
    if (m_bufPending.GetSize() < kChunkBytes) return;
    std::vector<uint8_t> chunk = ChunkOf(m_bufPending.GetData(), m_bufPending.GetSize());
    m_bufPending.SetSize(0);
    bool start = false;
    if (!m_bStarted) {
        // If two chunks of 120 ms arrive, the first gives 120 and waits, the second gives 240 and
        // sets start. After that nothing is summed until StopPlayback resets the state.
        m_nBufferedMs += static_cast<int32_t>(
            host::CMurlin2::CalculateFileTimeByMs(0, chunk.data(), static_cast<uint32_t>(chunk.size())));
        if (m_nBufferedMs >= kStartMs) {
            m_nBufferedMs = 0;
            m_bStarted = true;
            start = true;
        }
    }
    // Still under m_cs, so another thread cannot slip a later chunk in between building this one
    // and feeding it.
    Feed(std::move(chunk), start);
}

void SpeechPlayerBase::Feed(std::vector<uint8_t> chunk, bool start) {
    Hold hold(m_cs);
    // Straight to the engine only while no chunk waits on the logic loop: the first one there may
    // just have made the engine, and the chunks must keep their order.
    if (m_pEngine && m_nQueuedFeeds == 0) return FeedEngine(std::move(chunk), start);
    // Raised under the same lock as the test above, so a chunk from another thread sees this one
    // waiting and queues behind it.
    ++m_nQueuedFeeds;
    plugin::PostToLogicLoop(m_weak, &SpeechPlayerBase::FeedQueued, 0, std::move(chunk), start);
}

void SpeechPlayerBase::FeedQueued(std::vector<uint8_t> chunk, bool start) {
    FeedEngine(std::move(chunk), start);
    // Lowered only after the chunk is written. Done earlier, another thread could find the engine
    // there and a count of 0, and write its newer chunk first.
    Hold hold(m_cs);
    --m_nQueuedFeeds;
}

void SpeechPlayerBase::FeedEngine(std::vector<uint8_t> chunk, bool start) {
    host::CMurlin2* engine;
    host::ISpeechDataInput* input;
    {
        // The lock is not held while an engine is created and opened below. When Feed calls
        // directly, its own hold on the recursive mutex remains.
        Hold hold(m_cs);
        engine = m_pEngine;
        input = m_pDataInput;
    }
    if (!engine) {
        engine = host::CMurlin2::Create();
        OpenPlayerEngine(engine, this);
        Hold hold(m_cs);
        m_pEngine = engine;
        // Read again because the first copy dates from before the engine was opened with this
        // player as its sink. If it is null, the chunk is dropped, but StartPlay is still called.
        input = m_pDataInput;
    }
    if (input && !chunk.empty()) input->Write(0, chunk.data(), static_cast<uint32_t>(chunk.size()));
    if (start) engine->StartPlay();
}

void SpeechPlayerBase::DestroyEngine(host::CMurlin2* engine) {
    engine->StopPlay();
    engine->Close();
    host::CMurlin2::Destroy(engine);
}

// Sends the pending bytes as they are, adding no prefix because LoadAmrFile has already put it
// there. They are not cleared, so a second call plays the same data again.
HRESULT SpeechPlayerBase::PlayPending() {
    Hold hold(m_cs);
    if (m_bufPending.GetSize() == 0) return E_FAIL;
    Feed(std::vector<uint8_t>(m_bufPending.GetData(), m_bufPending.GetData() + m_bufPending.GetSize()), true);
    return S_OK;
}

HRESULT SpeechPlayerBase::StopPlayback() {
    Hold hold(m_cs);
    if (host::CMurlin2* engine = std::exchange(m_pEngine, nullptr))
        plugin::PostToLogicLoop(m_weak, &SpeechPlayerBase::DestroyEngine, 0, engine);
    // Cleared with an engine too: its input dies with it, and a next engine that fails to open
    // would otherwise be fed through it.
    m_pDataInput = nullptr;
    // Lets the next stream gather 200 ms again before it starts. m_nQueuedFeeds is left alone
    // because the queued tasks lower it themselves.
    m_bStarted = false;
    m_nBufferedMs = 0;
    return S_OK;
}

HRESULT SpeechPlayerBase::LoadAmrFile(const wchar_t* path, bool checkHeader, uint32_t* seconds) {
    if (!path || !*path) return E_INVALIDARG;
    const std::string real = Util::Convert::Utf8FromWS(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(real, ec)) return E_INVALIDARG;
    vx::io::CFile file;
    if (!file.Open(real, vx::io::OpenMode::Read)) return E_FAIL;
    Hold hold(m_cs);
    // From here on a failure leaves the buffer empty, and PlayPending then returns E_FAIL. The
    // earlier returns keep the previously loaded data.
    m_bufPending.SetSize(0);
    const int64_t size = file.GetSize();
    // The upper bound keeps the later casts to 32 bits exact, as the final chunk is four bytes
    // shorter than the file: six header bytes go and two prefix bytes come.
    if (size < static_cast<int64_t>(sizeof host::kAmrFileMagic) || size > UINT32_MAX) return E_FAIL;
    uint8_t header[sizeof host::kAmrFileMagic];
    if (file.Read(header, sizeof header) != sizeof header) return E_FAIL;
    // Without checkHeader the six bytes are still skipped, whatever they contain.
    if (checkHeader && !HasAmrHeader(header, sizeof header)) return E_FAIL;
    std::vector<uint8_t> rest(static_cast<size_t>(size) - sizeof header);
    if (file.Read(rest.data(), rest.size()) != rest.size()) return E_FAIL;
    // Rounds to the nearest second: 74 frames are 1480 ms and give 1, 75 frames are 1500 ms and
    // give 2, and a clip under 500 ms gives 0.
    if (seconds) *seconds = (GetAmrDurationMs(rest.data(), static_cast<uint32_t>(rest.size())) + 500) / 1000;
    const std::vector<uint8_t> chunk = ChunkOf(rest.data(), static_cast<uint32_t>(rest.size()));
    m_bufPending.SetData(chunk.data(), static_cast<uint32_t>(chunk.size()));
    return S_OK;
}

uint32_t GetAmrDurationMs(const uint8_t* data, uint32_t length) { return host::AmrDurationMs(data, length); }

bool HasAmrHeader(const uint8_t* data, uint32_t length) {
    // Both tests must precede std::equal, which reads as many bytes as the magic has without
    // checking the length.
    return data && length >= sizeof host::kAmrFileMagic &&
           std::equal(std::begin(host::kAmrFileMagic), std::end(host::kAmrFileMagic), data);
}

}  // namespace devicewnd
