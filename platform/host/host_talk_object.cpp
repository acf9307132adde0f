/*
 * Plays a WAV file as if it were a live microphone. Start loads the samples and arms an interval
 * timer; each tick cuts one frame's worth, updates the level, encodes the step and passes the
 * frame to the sink. One mutex guards the playing state and another the sink, and the step takes
 * them one after the other, never nested.
 */
#include "platform/host/host_talk_object.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base/log.h"
#include "platform/host/wav_file.h"

namespace host {
namespace {

constexpr const char* kTag = "HostTalkObject";
constexpr uint32_t kStepTimer = 1;
constexpr uint32_t kFailTimer = 2;

}  // namespace

// The timer callback. It holds the object while a timer is armed; Stop and the object's end erase
// the timers.
class HostTalkObject::Timer final : public com::HostObject<IMVTimerCallback> {
public:
    explicit Timer(HostTalkObject* owner) : m_owner(owner) {}
    HRESULT OnTimer(uint32_t id) override {
        if (id == kStepTimer) m_owner->OnStep();
        if (id == kFailTimer) m_owner->OnStartFailed();
        return S_OK;
    }

private:
    // Owner and callback hold counted references to each other. Stop breaks that ring by dropping
    // m_timer.
    const CComPtr<HostTalkObject> m_owner;
};

HostTalkObject::HostTalkObject(std::string microphoneWav) : m_strWav(std::move(microphoneWav)) {}

HostTalkObject::~HostTalkObject() = default;

HRESULT HostTalkObject::Init(uint32_t) { return S_OK; }

HRESULT HostTalkObject::SetSink(IUnknown* sink) {
    CComPtr<ITalkAudioEvents> events;
    // The query comes before the swap, so an object without the interface leaves the present sink
    // in place.
    if (sink && FAILED(sink->QueryInterface(ITalkAudioEvents::kIid, events.ppv()))) return E_INVALIDARG;
    // Declared outside the locked block, so the old sink is released after m_sinkMutex is free.
    CComPtr<ITalkAudioEvents> old;
    {
        std::lock_guard lock(m_sinkMutex);  // waits for a call into the old sink on another thread
        old = std::exchange(m_sink, std::move(events));
    }
    return S_OK;
}

HRESULT HostTalkObject::Start() {
    std::lock_guard lock(m_mutex);
    if (m_bRunning) return S_FALSE;
    if (!m_timer) m_timer = new Timer(this);
    const auto wav = ReadWavFile(m_strWav);
    if (!wav || wav->dwSampleRate != 8000 || wav->wChannels != 1 || wav->wBitsPerSample != 16) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "microphone %s is not an 8 kHz mono 16-bit WAV",
                 m_strWav.c_str());
        // A bad file is reported by a zero timeout, so the sink hears of it from the timer and not
        // from inside Start.
        return MVTimer::SetTimeout(0, m_timer, kFailTimer);
    }
    m_samples = wav->samples;
    m_pos = 0;
    m_bRunning = true;
    return MVTimer::SetInterval(kStepMs, m_timer, kStepTimer);
}

HRESULT HostTalkObject::Stop() {
    CComPtr<Timer> timer;
    {
        std::lock_guard lock(m_mutex);
        m_bRunning = false;
        m_dwLevel = 0;
        // Moved to a local so that erasing and releasing the timer happen outside m_mutex.
        timer = std::exchange(m_timer, nullptr);
    }
    if (timer) MVTimer::EraseTimerCallback(timer, 0);
    return S_OK;
}

HRESULT HostTalkObject::GetLevel(uint32_t* level) {
    if (!level) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    *level = m_dwLevel;
    return S_OK;
}

void HostTalkObject::OnStep() {
    std::vector<int16_t> step;
    {
        std::lock_guard lock(m_mutex);
        if (!m_bRunning) return;
        // m_pos never passes the end, so the subtraction cannot wrap. A tail shorter than a frame
        // is dropped.
        if (m_samples.size() - m_pos < AmrNbEncoder::kSamplesPerFrame) {
            m_bRunning = false;  // the microphone's recording is used up
            m_dwLevel = 0;
            return;
        }
        step.assign(m_samples.begin() + m_pos, m_samples.begin() + m_pos + AmrNbEncoder::kSamplesPerFrame);
        m_pos += AmrNbEncoder::kSamplesPerFrame;
        int peak = 0;
        for (int16_t s : step) peak = std::max(peak, std::abs(static_cast<int>(s)));
        // The clamp is for -32768, whose magnitude 32768 would scale to 65537. The largest
        // product, 32767 * 65535, still fits in an int.
        m_dwLevel = static_cast<uint32_t>(std::min(peak, 32767) * 65535 / 32767);
    }
    const std::string frame = m_encoder.Encode(step);
    if (frame.empty()) return;
    // m_mutex is free by now, so the sink may call Stop or GetLevel from its callback without
    // deadlock.
    std::lock_guard lock(m_sinkMutex);
    if (m_sink) {
        m_sink->OnTalkAudio(0, reinterpret_cast<const uint8_t*>(frame.data()),
                            static_cast<uint32_t>(frame.size()));
    }
}

void HostTalkObject::OnStartFailed() {
    std::lock_guard lock(m_sinkMutex);
    if (m_sink) m_sink->OnRecordFail();
}

}  // namespace host
