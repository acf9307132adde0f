// A host-side subscriber of the engine's small-file transfer ends, one line per end:
// "<error>,<first text>". Events come on the host's main thread; Heard may be read anywhere.
#pragma once

#include <string>

#include "platform/host/host_subscriber.h"
#include "platform/host/mv_string.h"
#include "plugin/engine_interfaces.h"

namespace tests {

class MiniFileSubscriber final : public host::Subscriber<NEXFileTransferEvents> {
public:
    MiniFileSubscriber() : Subscriber({L"OnMiniFileTransferComplete"}) {}
    HRESULT OnTransferProgress(uint64_t, uint64_t, uint64_t) override { return S_OK; }
    HRESULT OnTransferComplete(uint64_t, int32_t, IMVData*) override { return S_OK; }
    HRESULT OnFileInCome(uint64_t, IMVData*) override { return S_OK; }
    HRESULT OnMiniFileTransferProgress(uint64_t, uint64_t, uint64_t) override { return S_OK; }
    HRESULT OnMiniFileTransferComplete(uint64_t, int32_t error, BSTR key, BSTR) override {
        Hear(std::to_string(error) + "," + Util::Convert::Utf8FromWS(key ? key : L""));
        return S_OK;
    }
};

}  // namespace tests
