// CIMCSSender: the process's one sender of AV signalling packets as sharp CS requests of the device
// service core, and the core's sharp sink: it brings each request's reply, time-out or refusal back,
// by the request's kind, to the host AV engine's receiver (kind 0, the user's own devices) or to the
// public AV channel (any other kind). A reply whose result word is not 0 is delivered as a failure,
// with its body, so that a back-end refusal or an unreadable reply never passes for an answer.
// Threads: `Send` from any thread; the sink's calls come on the core's "Main"; the sender keeps no
// state besides the per-request records, so it has no lock. Created on first use (the engine's
// start, on the main thread) and never destroyed.
#pragma once

#include <cstdint>

#include "core/transport/sharp_device_net_channel.h"
#include "platform/base/buffer.h"

namespace camera {

class CIMCSSender final : public ISharpCSSink {
public:
    // What a request carries to its outcome, attached to it as its context.
    struct RequestData : public tag_st_obj {
        uint32_t dwPeerId = 0;
        CBIBuffer bufPacket;  // as sent
        uint32_t dwKind = 0;
    };

    // The sender; the first call installs it as the core's sharp sink.
    static CIMCSSender* GetInstance();

    // Sends `packet` for `peerId` to device `din`; a refused send is delivered as a failure at once.
    void Send(uint32_t peerId, uint64_t din, const CBIBuffer& packet, uint32_t kind);

    // ISharpCSSink. False when an argument is missing.
    bool OnRecv(tagSharpCSRspMsgPack* pack, tag_st_obj* context) override;
    bool OnTimeOut(tag_st_obj* context) override;
    void OnSysDevMsg(uint32_t, uint32_t, const uint8_t*, uint32_t) override {}

private:
    CIMCSSender();
};

}  // namespace camera
