// Records what every speech engine is told while it lives (CMurlin2::SetTraceForTest), with
// whether each step ran on the host's logic loop.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/host/message_loop.h"
#include "platform/host/speech_engine.h"

namespace host::testing {

class SpeechEngineTrace {
public:
    SpeechEngineTrace() {
        CMurlin2::SetTraceForTest([this](const std::string& step) {
            Quillet::MessageLoop* logic = Util::Misc::GetLogicThreadLoop();
            std::lock_guard<std::mutex> hold(m_lock);
            m_steps.push_back(step);
            if (logic && !logic->BelongsToCurrentThread() && step.rfind("write", 0) != 0) m_offLogic.push_back(step);
        });
    }
    ~SpeechEngineTrace() { CMurlin2::SetTraceForTest({}); }
    SpeechEngineTrace(const SpeechEngineTrace&) = delete;
    SpeechEngineTrace& operator=(const SpeechEngineTrace&) = delete;

    // The steps so far, emptied.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> hold(m_lock);
        return std::exchange(m_steps, {});
    }
    // Steps other than writes that ran off the logic loop while it existed.
    std::vector<std::string> OffLogicLoop() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_offLogic;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_steps;
    std::vector<std::string> m_offLogic;
};

}  // namespace host::testing
