// DeviceShareBubble: the device-share card of a buddy chat — the device's icon, its name, the
// owner line and, on the receiver's side, the link that accepts the share and later opens the
// device. It reads the share record the chat hands over, builds its parts under the chat's element
// (and lives as long as that element), carries out what the user does through DeviceShareActions
// and draws and stores what those decide (it is their surface). The owner shown is the chat's peer
// ("dwChatPeerUin" of the record, which the host sets), never a name the message gives; a record
// without that peer or whose fields do not read makes no card. The sender's own copy offers no
// action. It follows the engine's device events from Create until the bind outcome or Destroy, and
// again from each later accept until its outcome. Host main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "devicewnd/device_share_actions.h"
#include "devicewnd/element_event_router.h"
#include "devicewnd/element_sink_holder.h"
#include "platform/com/module.h"
#include "platform/host/image_cache.h"
#include "platform/host/ui/ui_interfaces.h"
#include "plugin/contact_list_forwarders.h"
#include "plugin/event_delegate.h"

namespace devicewnd {

struct IDeviceShareBubble : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{6B0E2F4A-93C1-4D7E-8A52-1F3C7D90B6E4}");
    // Builds the card under `parent` from the share record; E_FAIL (nothing left under the parent)
    // when the record does not make a card.
    virtual HRESULT Create(IRDElement* parent, IMVData* record) = 0;
    virtual HRESULT Destroy() = 0;
};

template <class Impl>
struct ImageCacheForwarder : IImageCacheSink {
    using Interface = IImageCacheSink;
    using Handlers = std::tuple<HRESULT(int32_t, uint32_t, const wchar_t*)>;
    HRESULT OnImageCached(int32_t error, uint32_t reserved, const wchar_t* path) override {
        return static_cast<Impl*>(this)->template Invoke<0>(error, reserved, path);
    }
};

class DeviceShareBubble : public IDeviceShareBubble, public com::ObjectRoot, private DeviceShareCardSurface {
public:
    static constexpr GUID kClsid = com::MakeGuid("{3D217A65-2B24-4A83-94D8-803B7EE4C82E}");
    static constexpr int32_t kWidth = 284;
    static constexpr uint32_t kOwnerColour = 0xFF999999;
    static constexpr uint32_t kSplitterColour = 0xFFE5E6E7;

    DeviceShareBubble();
    ~DeviceShareBubble() override;
    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT Create(IRDElement* parent, IMVData* record) override;
    HRESULT Destroy() override;

private:
    bool BuildParts(bool create);
    void BuildReceiverParts();
    void InitLink();
    void BindEvents();
    void OnClick();
    HRESULT OnIconCached(int32_t error, uint32_t reserved, const wchar_t* path);
    HRESULT OnElementReleased(IRDElement* element);
    HRESULT OnDeviceOperationRst(uint64_t din, int32_t operation, int32_t result, uint64_t account);
    HRESULT OnAdminUnBind(uint64_t din, int32_t type, BSTR message);
    // The cached picture of the cover, else the default share picture (the cover may come later).
    std::wstring IconPath(const std::wstring& coverUrl);

    // DeviceShareCardSurface
    void SetLinkText(const std::wstring& text) override;
    void DisableLink(uint32_t colour) override;
    void WriteTip(const std::wstring& text, bool withIcon) override;
    void StoreShareResult(uint32_t state) override;
    void StopDeviceEvents() override;

    CComPtr<IRDElement> m_element, m_background, m_infoArea, m_name, m_owner, m_link;
    CComPtr<IRDPicture> m_icon;
    bool m_bPartsBuilt = false;
    bool m_bEventsBound = false;
    bool m_bSubscribed = false;
    bool m_bSelfIsSender = false;
    bool m_bSelfHeld = false;  // the card lives as long as its element
    uint32_t m_nPeer = 0;
    std::optional<DeviceShareRecord> m_share;
    std::unique_ptr<DeviceShareActions> m_actions;
    ElementEventRouter m_router{this};
    ElementSinkHolder m_infoAreaSink;
    plugin::EventDelegateHolder<DeviceShareBubble, ImageCacheForwarder> m_iconSink{this};
    plugin::EventDelegateHolder<DeviceShareBubble, plugin::DeviceEventsForwarder> m_deviceSink{this};
    plugin::EventDelegateHolder<DeviceShareBubble, ElementReleaseForwarder> m_releaseSink{this};
};

}  // namespace devicewnd
