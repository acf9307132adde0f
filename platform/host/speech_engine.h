// The host's speech engine CMurlin2 as the plug-in's players and speech sessions use it. Kind 0 (a
// player) hands its sink a data input during Open; chunks written there ("A " and AMR-NB storage
// frames) are decoded to 16-bit PCM at 8 kHz and, once playing starts, go to the engine's audio
// output: a WAV file of its own in the host's speech output folder ("murlin2-<n>.wav"), or nowhere
// when the host names no folder. Sound decoded before the start waits for it; stopping ends the
// file. Kind 1 (a session) feeds no data; it reports its session's events to the sink through
// OnEngineEvent on the host's main loop (at once without loops): 0 when the session started, 1 when
// an option value was applied (a = the value), 2 when it stopped.
// The operations are meant for the host's logic loop; the data input may be written from any
// thread. Close returns only when no event call into the sink is in flight (it waits for one on
// another thread); after it the sink hears nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host {

// The engine's data input, handed to the sink during Open.
struct ISpeechDataInput {
    // Data type 0 only: a chunk of AMR-NB frames, with or without the two bytes "A " in front. A
    // frame cut at the end of a chunk is completed by the next one. 0, or -1 for another type.
    virtual int32_t Write(uint32_t dataType, const uint8_t* data, uint32_t length) = 0;

protected:
    ~ISpeechDataInput() = default;
};

// What the engine calls, in slot order.
struct ISpeechEngineSink {
    virtual uint32_t OnEngineEvent(uint32_t event, uint32_t a, uint32_t b) = 0;
    virtual bool SetDataInput(ISpeechDataInput* input) = 0;
    virtual ~ISpeechEngineSink() = default;
};

// Open's parameters; the two numbers and the session value are passed through, not read.
struct SpeechEngineParams {
    ISpeechEngineSink* pSink = nullptr;
    int32_t nParam1 = -1;
    int32_t nParam2 = 0;
    const uint32_t* pSessionValue = nullptr;  // kind 1 only
};

class CMurlin2 {
public:
    static constexpr uint32_t kKindPlayer = 0;
    static constexpr uint32_t kKindSession = 1;
    static constexpr uint32_t kEventSessionStarted = 0;
    static constexpr uint32_t kEventOptionApplied = 1;
    static constexpr uint32_t kEventSessionStopped = 2;
    static constexpr uint32_t kSampleRate = 8000;

    static CMurlin2* Create();
    static void Destroy(CMurlin2* engine);
    // Play time of data type 0 (a chunk or bare frames): 20 ms a frame. 0 for another type.
    static uint32_t CalculateFileTimeByMs(uint32_t dataType, const uint8_t* data, uint32_t length);

    // The host's settings: the players' WAV folder (empty: sound is discarded) and whether the host
    // has no audio device for sessions (their Open then answers -1). Any thread; later opens see them.
    static void SetOutputFolder(const std::string& folder);
    static void SetSessionsRefused(bool refused);
    // Test only: every engine's operations as they come ("open 0", "write 302", "start play", "stop
    // play", "close", "start session", "stop session", "option 5"); empty: none. Called on the
    // calling thread.
    static void SetTraceForTest(std::function<void(const std::string& step)> trace);

    // Slot 0. 0, or -1 for a refused session, an unknown kind or no sink.
    virtual int32_t Open(uint32_t kind, const SpeechEngineParams* params, uint32_t flag);
    virtual void Close();         // 1
    virtual void StartPlay();     // 2
    virtual void StopPlay();      // 3
    virtual void StartSession();  // 4
    virtual void StopSession();   // 5
    virtual void SetOption(int32_t value);  // 6

protected:
    CMurlin2();
    virtual ~CMurlin2();

private:
    class Impl;
    Impl* m_pImpl;
};

}  // namespace host
