// For tests: an AV object sink {2505184F} that writes down what it hears ("ev1 3", "ev5 1", ...).
// Called on the main loop and read there, or after a drain; `Heard()` may be asked from any thread
// while events still come.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/com/host_object.h"
#include "platform/host/host_av_interfaces.h"

namespace host::testing {

class RecordingAVObjectEvents final : public com::HostObject<IAVObjectEvents> {
public:
    HRESULT OnAVObjectEvent(uint32_t event, uint32_t, uint32_t) override { return Hear("ev1 ", event); }
    HRESULT OnAVObjectEvent2() override { return S_OK; }
    HRESULT OnAVObjectEvent3() override { return S_OK; }
    HRESULT OnAVStreamEvent(uint64_t, uint32_t event, uint32_t) override { return Hear("ev4 ", event); }
    HRESULT OnAVDeviceValue(uint32_t flag, uint32_t) override { return Hear("ev5 ", flag); }
    HRESULT OnAVObjectInfo(uint32_t, uint32_t) override { return S_OK; }
    HRESULT OnAVObjectEvent7() override { return S_OK; }
    HRESULT OnAVObjectEvent8() override { return S_OK; }
    HRESULT OnAVObjectEvent9() override { return S_OK; }
    HRESULT OnAVObjectEvent10() override { return S_OK; }

    std::vector<std::string> got;

    size_t Heard() const {
        std::lock_guard lock(m_lock);
        return got.size();
    }

private:
    HRESULT Hear(const char* what, uint32_t value) {
        std::lock_guard lock(m_lock);
        got.push_back(what + std::to_string(value));
        return S_OK;
    }

    mutable std::mutex m_lock;
};

}  // namespace host::testing
