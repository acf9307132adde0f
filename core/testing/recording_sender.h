// A stand-in for the host side's sender behind the device-net channel in tests: records every
// request the core hands over and answers each with the next cookie (1, 2, ...). Replies and
// time-outs are the test's to feed back (DeviceSdkApi::OnDeviceNetChannelRecv / TimeOut).
// Thread-safe: the core sends on "Main".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/transport/device_net_channel.h"
#include "platform/base/buffer.h"

namespace core::testing {

class RecordingSender : public IDeviceNetSendCallback {
public:
    struct Request {
        std::string serviceCmd;
        uint32_t seqWord = 0;
        uint32_t cookie = 0;
        CBIBuffer data;
    };

    bool Send(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len, uint32_t* cookie,
              CBIBuffer, uint32_t, uint32_t, uint8_t, uint32_t) override {
        std::lock_guard lock(m_mutex);
        Request request{serviceCmd ? serviceCmd : "", seqWord, ++m_dwLastCookie, CBIBuffer(data, len)};
        if (cookie) *cookie = request.cookie;
        m_requests.push_back(std::move(request));
        return true;
    }
    void Cancel(uint32_t) override {}

    std::vector<Request> Requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    uint32_t m_dwLastCookie = 0;
};

}  // namespace core::testing
