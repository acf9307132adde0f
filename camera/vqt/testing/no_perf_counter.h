// Installs "no high-resolution counter" for its lifetime, so the test clock reads the (manual)
// tick count alone.
#pragma once

#include "camera/vqt/test_clock.h"
#include "platform/base/perf_counter.h"

namespace vqt::testing {

class NoPerfCounter final : public vx::PerfCounter {
public:
    NoPerfCounter() {
        vx::SetPerfCounter(this);
        ResetTickCountms();
    }
    ~NoPerfCounter() override {
        vx::SetPerfCounter(nullptr);
        ResetTickCountms();
    }
    bool Frequency(int64_t* hz) const override {
        *hz = 0;
        return false;
    }
    bool Counter(int64_t*) const override { return false; }
};

}  // namespace vqt::testing
