// The device list: CNEXDeviceListProvider keeps the display records (DeviceItem) of the signed-in
// user's own devices, built from the engine's device list and product information on Refresh: a
// device is shown when it is listed (status 3), the user is not only invited (user type 2) and it
// is a camera, or a storage device while the server's control bit 155 is on (product 1000000291
// never). A device keeps its record, and so its contact number, for the provider's life, also when
// it leaves the list and comes back. Every record asks the icon downloader for its product's icon;
// when icons arrive the provider tells the host's OnDeviceIconUpdate subscribers which contact
// numbers changed. Other parts reach it as the host service {F2FC2551} through the free functions
// below, each asking the host anew. Main thread only (checked).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/host/plugin_context.h"
#include "plugin/device_item.h"
#include "plugin/event_delegate.h"
#include "plugin/event_interfaces.h"

struct IDeviceListProvider : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{F2FC2551-1FCD-4D9D-843E-FF3804054BE2}");
    virtual HRESULT Refresh() = 0;  // 3
    // The provider's own list (no copy, no references); S_OK also for a null out pointer.
    virtual HRESULT GetItemList(const std::vector<plugin::DeviceItemPtr>** list) = 0;  // 4
    virtual uint32_t GetItemCount(BOOL onlineOnly) = 0;                                 // 5
    virtual void GetItemUins(std::vector<uint32_t>& uins, BOOL onlineOnly) = 0;         // 6
    // True when the current list has the device; `item` (optional) gets it with a reference.
    virtual BOOL GetItemByUin(uint32_t uin, plugin::DeviceItem** item) = 0;  // 7
    virtual BOOL GetItemByDin(uint64_t din, plugin::DeviceItem** item) = 0;  // 8
    virtual ~IDeviceListProvider() = default;                                // 9
};

namespace plugin {

class CNEXDeviceListProvider : public IDeviceListProvider,
                               public com::DispatchImpl<IPluginObject>,
                               public IProvideClassInfo,
                               public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{70806803-BD3D-43E7-8E24-3FAA9E3AB669}");
    // The statistics report of a device on the first non-empty list.
    static constexpr uint32_t kFirstListReport = 134239705;

    CNEXDeviceListProvider() = default;
    ~CNEXDeviceListProvider() override = default;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT Refresh() override;
    HRESULT GetItemList(const std::vector<DeviceItemPtr>** list) override;
    uint32_t GetItemCount(BOOL onlineOnly) override;
    void GetItemUins(std::vector<uint32_t>& uins, BOOL onlineOnly) override;
    BOOL GetItemByUin(uint32_t uin, DeviceItem** item) override;
    BOOL GetItemByDin(uint64_t din, DeviceItem** item) override;

    HRESULT Init() override;
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    HRESULT OnIconDownloaded(int32_t code, BSTR url, BSTR path, IUnknown* user);

private:
    DeviceItemPtr FindOrCreateItem(uint64_t din, uint32_t productId);
    template <class Index, class Key>
    static BOOL FindListed(const Index& index, Key key, DeviceItem** item);

    EventDelegateHolder<CNEXDeviceListProvider, DeviceIconListenerForwarder> m_iconListener{this};
    std::unordered_map<uint64_t, DeviceItemPtr> m_cache;  // every record made, by device id
    std::vector<DeviceItemPtr> m_vecItems;                 // the current list, in the engine's order
    // Lookups by number happen for every entry the host draws or sorts: indexed, not searched.
    std::unordered_map<uint32_t, DeviceItem*> m_listedByUin;  // into m_vecItems
    std::unordered_map<uint64_t, DeviceItem*> m_listedByDin;
    bool m_bFirstListReported = false;
};

// Whether a device of this kind and product is shown.
bool IsListedDeviceType(uint32_t deviceType, uint32_t productId);

// The provider's answers through the host; false / 0 / nothing when the service is missing.
bool GetDeviceItem(uint64_t din, DeviceItemPtr& item);
bool GetDeviceItemById(uint32_t uin, DeviceItemPtr& item);
uint32_t GetDeviceItemList(const std::vector<DeviceItemPtr>** list);
void GetDeviceItemUins(std::vector<uint32_t>& uins, BOOL onlineOnly);
// 3000 ms later on the main loop: the engine's UpdateDeviceList, then its updateDeviceStatus.
void RequestDeviceListUpdate();
// Posts `fn` to the main loop (after `delayMs` when not 0), run between the host's task-log marks;
// without the host's loops it runs at once on the calling thread.
void PostFunctionToMainLoop(void (*fn)(), uint64_t delayMs);

}  // namespace plugin
