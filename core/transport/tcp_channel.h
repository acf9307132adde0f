// The core's own TCP connection to the device server. Not available in this build: a connect is
// reported as failed and every send is refused, so the CS processor fails its requests at once
// instead of waiting for a connection that cannot come.
#pragma once

#include "core/transport/channel.h"

class CBITCPChannelEx : public CBIIChannelEx {
public:
    void SetSink(CBIIChannelExSink* sink) override { m_pSink = sink; }
    // Reports OnConnect(0) to the sink.
    void Connect(uint32_t ip, uint16_t port) override;
    bool SendData(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len,
                  uint32_t* cookie, uint32_t tryCount, uint32_t timeoutMs, uint8_t reportTimeOut,
                  uint32_t reserved) override;
    // Nothing is ever queued.
    bool RemoveSend(uint32_t) override { return false; }
    void Close(uint32_t) override {}
    uintptr_t GetSocket() override { return 0; }

private:
    CBIIChannelExSink* m_pSink = nullptr;
};
