// A channel that carries nothing, for tests that only need one installed (the channel manager's
// framing flag goes with the channel).
#pragma once

#include "core/transport/channel.h"

namespace core::testing {

class NullChannel : public CBIIChannelEx {
public:
    void SetSink(CBIIChannelExSink*) override {}
    void Connect(uint32_t, uint16_t) override {}
    bool SendData(const char*, uint32_t, const uint8_t*, uint32_t, uint32_t*, uint32_t, uint32_t, uint8_t,
                  uint32_t) override {
        return false;
    }
    bool RemoveSend(uint32_t) override { return false; }
    void Close(uint32_t) override {}
    uintptr_t GetSocket() override { return 0; }
};

}  // namespace core::testing
