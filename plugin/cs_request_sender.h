// CNEXCSRequestSender: the core's device-net send callback. It wraps every request of the core into
// one host CS request (command 985, "morvane.im.cs.cmd0x3d9.ReqBody") on the host's connection,
// keeps it until the host answers, and brings the answer, the host's error or the time-out back
// into the core; it also hands the host's relayed CS pushes to the core.
// Send and Cancel come on the core's "Main"; OnReply and OnTimeOut on the host's main thread; the
// pending map is touched under the lock only. Construct and destroy it on the host's main thread:
// construction installs it as the core's channel and destruction waits until the core no longer
// calls it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/transport/device_net_channel.h"
#include "platform/com/com_ptr.h"
#include "platform/host/cs_seq_source.h"
#include "platform/host/quillet_lock.h"
#include "plugin/engine_interfaces.h"
#include "plugin/event_delegate.h"

namespace plugin {

inline constexpr uint16_t kHostCSCommand = 985;
inline constexpr const wchar_t* kHostCSTypeName = L"morvane.im.cs.cmd0x3d9.ReqBody";

class CNEXCSRequestSender final : public IDeviceNetSendCallback {
public:
    CNEXCSRequestSender();
    ~CNEXCSRequestSender();
    CNEXCSRequestSender(const CNEXCSRequestSender&) = delete;
    CNEXCSRequestSender& operator=(const CNEXCSRequestSender&) = delete;

    // The core's channel has two more words than the host's send: whether a time-out is reported
    // (the host always reports one) and a reserved word; neither reaches the host.
    bool Send(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len,
              uint32_t* requestId, CBIBuffer a2, uint32_t retryLimit, uint32_t retryInterval,
              uint8_t reportTimeOut, uint32_t reserved) override;
    void Cancel(uint32_t requestId) override { CancelRequest(requestId); }
    // True when the request was pending and the host's cancel service was there to tell.
    bool CancelRequest(uint32_t requestId);

    HRESULT OnReply(IMVData* reply, IMVData* request);
    HRESULT OnTimeOut(IMVData* request);
    // A pushed packet, unchanged to the core.
    void OnRecv(uint32_t seqWord, const char* serviceCmd, const uint8_t* data, uint32_t len);

    size_t PendingCount();

private:
    struct Record {
        std::wstring strServiceCmd;
        uint32_t dwSeq = 0;
        uint32_t dwRequestId = 0;
        CComPtr<IMVData> request;
    };
    // Takes the record of the request bag's key out of the map; false when there is none.
    bool TakeRecord(IMVData* request, Record& out);

    uint32_t m_dwRequestId = 0;
    Quillet::Lock m_lock;
    CComPtr<ICSSeqSource> m_pSeqSource;
    std::map<uint32_t, Record> m_mapPending;
    EventDelegateHolder<CNEXCSRequestSender, HostCSSinkForwarder> m_replySink{this};
};

}  // namespace plugin
