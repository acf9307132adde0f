// A ProbeEvents that records what the probes report, for the probes' tests. Thread-safe: the
// probes call it on their own threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/vqt/probes.h"

namespace vqt::testing {

struct RecordedFrame {
    uint32_t kind;
    uint32_t timestamp;
    bool operator==(const RecordedFrame&) const = default;
};

class RecordingProbeEvents : public ProbeEvents {
public:
    void AddVideoBuf(uint32_t frameKind, uint32_t timestamp) override {
        std::lock_guard lock(m_lock);
        frames.push_back({frameKind, timestamp});
    }
    void AddAudioBuf(const uint8_t*, uint32_t length) override {
        std::lock_guard lock(m_lock);
        audioBytes += length;
        audioTags += 1;
    }
    void OnStreamRecvEnd(const PullFigures& figures) override {
        std::lock_guard lock(m_lock);
        pullEnds.push_back(figures);
    }
    void OnJitterResult(int32_t code) override {
        std::lock_guard lock(m_lock);
        jitterCodes.push_back(code);
    }
    void OnHttpFirstData() override {
        std::lock_guard lock(m_lock);
        firstData += 1;
    }
    void OnHttpEnd(int32_t code, uint32_t httpStatus) override {
        std::lock_guard lock(m_lock);
        httpEnds.push_back({code, httpStatus});
    }
    void OnHttpFigures(const HttpFigures& f) override {
        std::lock_guard lock(m_lock);
        figures = f;
    }
    void OnHttpData(const uint8_t* data, uint32_t length) override {
        std::shared_ptr<HttpFlvBufferProbe> to;
        {
            std::lock_guard lock(m_lock);
            httpData.insert(httpData.end(), data, data + length);
            to = forward;
        }
        if (to) to->AppendData(data, length);
    }
    void OnCloseWnd() override {}
    void OnRecvJsCallback(IMVData*) override {}

    // Read once the probes' threads have ended or under Locked.
    std::vector<RecordedFrame> frames;
    uint64_t audioBytes = 0;
    uint32_t audioTags = 0;
    std::vector<PullFigures> pullEnds;
    std::vector<int32_t> jitterCodes;
    uint32_t firstData = 0;
    std::vector<std::pair<int32_t, uint32_t>> httpEnds;
    HttpFigures figures;
    // Where the download's data goes on, as the test's relay hands it to the HTTP-FLV buffer.
    std::shared_ptr<HttpFlvBufferProbe> forward;
    std::vector<uint8_t> httpData;

    std::unique_lock<std::mutex> Locked() { return std::unique_lock(m_lock); }

private:
    std::mutex m_lock;
};

}  // namespace vqt::testing
