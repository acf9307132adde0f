/*
 * Carries out the script runner's requests that need more than a stored value: polling, control
 * requests to nexsim and files on disk. Requests to nexsim block the calling thread for a bounded
 * time, and failures come back as false for the runner to judge.
 */
#include "apps/nexhost/live_script_host.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "sim/buddy_share.h"
#include "sim/sim_control.h"

namespace apps {
namespace {
// Tied to Patience() in the header: 400 passes of 50 ms make the 20 s an outcome may take.
constexpr auto kPass = std::chrono::milliseconds(50);
}  // namespace

void LiveScriptHost::Pass() {
    m_poller.PollUntil([] { return true; }, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    std::this_thread::sleep_for(kPass);
}

bool LiveScriptHost::DeviceSends(uint64_t din, const std::string& text) {
    // True means only that an answer came within 5 s; its content is not looked at.
    return m_backend.Handle(sim::DeviceSendsTextRequest(din, text),
                            std::chrono::steady_clock::now() + std::chrono::seconds(5))
        .has_value();
}

std::string LiveScriptHost::ScriptFile(const std::string& file) const {
    const std::filesystem::path path(file);
    return path.is_relative() ? (std::filesystem::path(m_scriptFolder) / path).string() : file;
}

bool LiveScriptHost::SetMicrophone(const std::string& wav) {
    // With the error argument a failed copy is reported through the result instead of thrown.
    std::error_code error;
    std::filesystem::copy_file(ScriptFile(wav), MicrophoneIn(m_dataFolder),
                               std::filesystem::copy_options::overwrite_existing, error);
    return !error;
}

bool LiveScriptHost::ShareDevice(uint64_t din, uint32_t sharer, uint32_t receiver) {
    sim::SimRequest share;
    share.strServiceCmd = sim::kBuddyShareCmd;
    // The body is 16 bytes, highest byte first: sharer, receiver, then the 8-byte device number.
    // Sharer 10001 (0x2711) goes out as 00 00 27 11.
    for (int i = 3; i >= 0; --i) share.bufBody.Append(static_cast<uint8_t>(sharer >> (8 * i)));
    for (int i = 3; i >= 0; --i) share.bufBody.Append(static_cast<uint8_t>(receiver >> (8 * i)));
    for (int i = 7; i >= 0; --i) share.bufBody.Append(static_cast<uint8_t>(din >> (8 * i)));
    const std::optional<CBIBuffer> answer =
        m_backend.Handle(share, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    // Only a single byte of value 1 is success; no answer in time, another length or another value
    // gives false.
    return answer && answer->GetSize() == 1 && answer->GetBuffer()[0] == 1;
}

}  // namespace apps
