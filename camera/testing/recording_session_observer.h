// A monitor page's stand-in for session tests: records each state change as "state/reason", each
// snapshot result as "result:path" and the values it is told. It lives on the test's stack, so its
// reference count is a constant. Main loop.
#pragma once

#include <string>
#include <vector>

#include "camera/av_session_interfaces.h"
#include "platform/host/mv_string.h"

namespace camera::testing {

class RecordingSessionObserver final : public INEXAVSessionSink {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnStateChanged(uint32_t state, uint32_t reason) override {
        states.push_back(std::to_string(state) + "/" + std::to_string(reason));
        return S_OK;
    }
    HRESULT OnCaptureResult(uint32_t result, const wchar_t* path) override {
        captures.push_back(std::to_string(result) + ":" + Util::Convert::Utf8FromWS(path ? path : L""));
        return S_OK;
    }
    HRESULT OnStreamValue(uint64_t, uint32_t value) override { return values.push_back(value), S_OK; }
    HRESULT OnAVDeviceValue(uint32_t value) override { return deviceValues.push_back(value), S_OK; }

    std::vector<std::string> states, captures;
    std::vector<uint32_t> values, deviceValues;
};

}  // namespace camera::testing
