// What a device-share card does on the receiver's side: accepting a private share by binding the
// device, following the outcome through the engine's device events to the share result state
// (0/1 not accepted, 2 accepted, 3 accepting failed, 4 the device never appeared), opening the
// device once accepted, and, for a public device, asking the back end for its information first.
// The card element draws and stores what this decides through DeviceShareCardSurface. The back end
// decides a bind: the state follows the engine's answer, never the message. Tips and the stored
// result go to the chat's actual peer. Host main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/big_data_fetcher.h"
#include "devicewnd/device_share_record.h"
#include "devicewnd/public_device_info.h"
#include "platform/com/com_ptr.h"
#include "plugin/engine_interfaces.h"
#include "plugin/wnd_mgr_interface.h"

namespace devicewnd {

struct DeviceShareCardSurface {
    virtual void SetLinkText(const std::wstring& text) = 0;
    virtual void DisableLink(uint32_t colour) = 0;
    // A tip message in the chat with the peer, with the tip icon or without.
    virtual void WriteTip(const std::wstring& text, bool withIcon) = 0;
    // Writes the state into the stored share message.
    virtual void StoreShareResult(uint32_t state) = 0;
    // Ends the card's subscription to the engine's device events.
    virtual void StopDeviceEvents() = 0;

protected:
    ~DeviceShareCardSurface() = default;
};

class DeviceShareActions final : public IBigDataResultSink {
public:
    static constexpr uint32_t kAccept = 1;
    static constexpr uint32_t kCheck = 2;
    static constexpr uint32_t kDisabledColour = 0xFFC6C6C6;

    // `engine` and `wndMgr` may be null (the actions then do nothing). A public share asks for the
    // device's information at once.
    DeviceShareActions(const DeviceShareRecord& share, bool selfIsSender, CComPtr<INEXEngine> engine,
                       CComPtr<INEXWndMgr> wndMgr, DeviceShareCardSurface& surface);
    ~DeviceShareActions();
    DeviceShareActions(const DeviceShareActions&) = delete;
    DeviceShareActions& operator=(const DeviceShareActions&) = delete;

    // The link's first text; a card not accepted yet reports that it was shown.
    void InitLink();
    // A click on the card: check once accepted, else accept.
    void OnClick() { OnAction(m_nShareResult == 2 ? kCheck : kAccept); }
    void OnAction(uint32_t action);
    void OnDeviceOperationRst(uint64_t din, int32_t operation, int32_t result, uint64_t account);
    void OnAdminUnBind(uint64_t din, int32_t type);
    void OnBigDataResult(bool success, IMVData* reply, BigDataFecher* fetcher) override;

    uint32_t ShareResult() const { return m_nShareResult; }
    uint32_t DeviceInfoState() const { return m_nDeviceInfoState; }
    bool IsPublic() const { return m_nPublic != 0; }

private:
    void Accept();
    void Check();
    void OnDeviceListUpdated(int32_t result);
    void SetShareResult(uint32_t state, bool silent);
    void UpdateLink(uint32_t state, bool silent);
    void AddResultTip(uint32_t state);
    void RequestDeviceInfo();
    void OpenPublicDevice();
    bool IsDeviceBound() const;
    bool IsDeviceSupported() const;
    CComPtr<IMVData> DeviceBag() const;

    const uint64_t m_u64Din;
    const uint32_t m_nPublic;
    const bool m_bSelfIsSender;
    const CComPtr<INEXEngine> m_pEngine;
    const CComPtr<INEXWndMgr> m_pWndMgr;
    DeviceShareCardSurface& m_surface;
    uint32_t m_nShareResult;
    bool m_bDeviceSupported = true;
    bool m_bWaitingForList = false;
    bool m_bOpenPending = false;
    uint32_t m_nDeviceInfoState = 0;  // 0 not asked, 1 asked, 2 failed, 3 received
    std::optional<PublicDeviceInfo> m_info;
    std::vector<std::unique_ptr<BigDataFecher>> m_pending;
};

}  // namespace devicewnd
