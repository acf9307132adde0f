// The host's CC message service {46A8D96F}: slot 7 sends a property bag as a CC message to a device
// over the host's own connection, as one link request "host.cc" of u64 device id (big-endian) · the
// bag in the one bag serialiser's form. Sends are queued in order on the service's task; the peer's
// answer is not looked at. Send from any thread; Shutdown before the link goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/host_cs_service.h"
#include "platform/host/mv_data.h"

class CVXTaskIO;

struct ICCMessageService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{46A8D96F-F24A-433D-B63B-106DF5ED3E38}");
    // clang-format off
    virtual HRESULT Reserved3() = 0; virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0; virtual HRESULT Reserved6() = 0;
    // clang-format on
    // E_INVALIDARG for device id 0 or no bag; E_FAIL once the host shut down.
    virtual HRESULT SendCCMsg(uint64_t din, IMVData* message, DWORD reserved) = 0;  // 7
};

namespace host {

inline constexpr const char* kCCMessageLinkCmd = "host.cc";

class CCMessageService final : public com::HostObject<ICCMessageService> {
public:
    static CComPtr<CCMessageService> Create(HostCSService::Link link);
    ~CCMessageService() override;

    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT SendCCMsg(uint64_t din, IMVData* message, DWORD reserved) override;
    // Waits for a send in progress and takes no more.
    void Shutdown();

private:
    explicit CCMessageService(HostCSService::Link link);
    std::unique_ptr<CVXTaskIO> m_pLinkTask;
    HostCSService::Link m_link;  // used on the link task only
    std::atomic<bool> m_bShutDown{false};
};

}  // namespace host
