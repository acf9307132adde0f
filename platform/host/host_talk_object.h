// The host's talk object {39544449}: the user's microphone for talk-back. The microphone is a WAV
// file named by the host (8 kHz mono 16-bit); started, it is read in 20 ms steps on host timers,
// each step encoded to one AMR-NB 12.2k frame and handed to the talk sink {1C9EBAB2} as
// `OnTalkAudio`(0, frame, length). A file that is missing or of another format gives `OnRecordFail`.
// The level (op 7) is the last step's peak on the 0-65535 scale; 0 when stopped.
//
// | op | operation | what it does                                                                 |
// |----|-----------|------------------------------------------------------------------------------|
// | 3  | Init      | (0) nothing to set up; S_OK                                                  |
// | 4  | SetSink   | the talk sink, null clears; returns once no call into the old sink runs      |
// | 5  | Start     | opens the microphone; S_FALSE when it runs                                   |
// | 6  | Stop      | stops the steps                                                              |
// | 7  | GetLevel  | fills the level word; E_INVALIDARG for null                                  |
//
// Threads: events come on the main loop; the operations may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/amr_nb_encoder.h"
#include "platform/host/mv_timer.h"

struct ITalkAudioEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{1C9EBAB2-7DA6-450D-A220-F9D5924289E4}");
    virtual HRESULT OnTalkAudio(uint32_t flag, const uint8_t* data, uint32_t len) = 0;
    virtual HRESULT OnRecordFail() = 0;
};

struct IHostTalkObject : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{39544449-A284-467F-80EF-CC932B7A2745}");
    virtual HRESULT Init(uint32_t reserved) = 0;
    virtual HRESULT SetSink(IUnknown* sink) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetLevel(uint32_t* level) = 0;
};

namespace host {

class HostTalkObject final : public com::HostObject<IHostTalkObject> {
public:
    static constexpr uint32_t kStepMs = 20;

    explicit HostTalkObject(std::string microphoneWav);
    ~HostTalkObject() override;

    HRESULT Init(uint32_t reserved) override;
    HRESULT SetSink(IUnknown* sink) override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT GetLevel(uint32_t* level) override;

    // The timer's: one step, or the failure of a start.
    void OnStep();
    void OnStartFailed();

private:
    class Timer;

    const std::string m_strWav;
    CComPtr<Timer> m_timer;
    std::recursive_mutex m_sinkMutex;  // held while the sink is called and while it is swapped
    CComPtr<ITalkAudioEvents> m_sink;
    std::mutex m_mutex;
    bool m_bRunning = false;
    std::vector<int16_t> m_samples;
    size_t m_pos = 0;
    uint32_t m_dwLevel = 0;
    AmrNbEncoder m_encoder;  // used on the main loop only
};

}  // namespace host
