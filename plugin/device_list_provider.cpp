/*
 * Turns the engine's raw device list into display records and serves them by position, contact
 * number or device id. Refresh rebuilds the visible list and both indexes, while m_cache holds
 * every record ever made and so keeps the indexes' plain pointers valid. Icons come either at once
 * during Refresh or later through OnIconDownloaded, which finds the records by URL. The free
 * functions at the end fetch the provider from the host for each call, and list updates are posted
 * to the main loop. Init must run before the first Refresh, or icon reports have no handler.
 */
#include "plugin/device_list_provider.h"

#include <cwchar>

#include "platform/host/host_identity.h"
#include "platform/host/message_loop.h"
#include "plugin/device_icon_downloader.h"
#include "plugin/device_setting_service.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_helpers.h"

namespace plugin {
namespace {

constexpr const char* kTag = "CNEXDeviceListProvider";
constexpr uint16_t kListedStatus = 3;
constexpr uint32_t kInvitedUser = 2;
constexpr uint32_t kStorageControlBit = 155;
constexpr uint32_t kUnlistedStorageProduct = 1000000291;

std::wstring Text(IMVData* bag, const char* key) { return Util::Data::GetMVDataStr(bag, key).str(); }

// The getter's result is ignored: a field it does not write reads as 0, so a missing status fails
// the listed check in Refresh.
template <class T>
T Number(IMVData* bag, const char* key, HRESULT (IMVData::*get)(const char*, T*)) {
    T value{};
    (bag->*get)(key, &value);
    return value;
}

void UpdateDeviceListNow() {
    CComPtr<INEXEngine> engine;
    if (!GetNEXEngine(engine) || !engine) return;
    engine->UpdateDeviceList();
    engine->updateDeviceStatus();
}

// A plain function as a host task.
class FunctionTask final : public Quillet::ITask {
public:
    explicit FunctionTask(void (*fn)()) : m_fn(fn) {}
    void Run() override {
        if (!m_fn) return;
        // Room for a 64-bit pointer: 16 hex digits, a possible 0x prefix and the terminator need
        // 19 of the 24 places.
        wchar_t name[24];
        std::swprintf(name, sizeof name / sizeof name[0], L"%p", reinterpret_cast<void*>(m_fn));
        const uint64_t token = Util::Misc::LogTaskStart(name);
        m_fn();
        Util::Misc::LogTaskEnd(token);
    }
    // Run tests the pointer, so a cleared task that still gets run does nothing and leaves no log
    // marks.
    void Clear() override { m_fn = nullptr; }

private:
    void (*m_fn)();
};

// The provider's item by `get`, through the host.
template <class Key>
bool AskForItem(BOOL (IDeviceListProvider::*get)(Key, DeviceItem**), Key key, DeviceItemPtr& item) {
    CComPtr<IDeviceListProvider> provider;
    DeviceItem* found = nullptr;
    // The lookup adds a reference only when it finds the device; otherwise found stays null and
    // item is emptied, whatever it held before.
    const bool listed = GetDeviceListService(provider) && provider && (provider.get()->*get)(key, &found);
    item = DeviceItemPtr(found, false);  // takes the reference the provider gave
    return listed;
}

}  // namespace

bool IsListedDeviceType(uint32_t deviceType, uint32_t productId) {
    if (deviceType == DeviceItem::kCamera) return true;
    return deviceType == DeviceItem::kStorage && Util::Misc::IsRichServerControlBitOn(kStorageControlBit, 0) &&
           productId != kUnlistedStorageProduct;
}

// IDispatch is answered through IPluginObject, the only dispatch base here, while IUnknown stays
// with IDeviceListProvider so that object identity is stable.
void* CNEXDeviceListProvider::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(IDeviceListProvider)) return static_cast<IDeviceListProvider*>(this);
    if (iid == IPluginObject::kIid || iid == IPluginObject::kIid2 || iid == IID_OF(IDispatch))
        return static_cast<IPluginObject*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT CNEXDeviceListProvider::Init() {
    CheckOnMainThread(kTag, "Init");
    m_iconListener->Bind<0>(&CNEXDeviceListProvider::OnIconDownloaded);
    return S_OK;
}

HRESULT CNEXDeviceListProvider::Uninit() {
    CheckOnMainThread(kTag, "Uninit");
    m_iconListener->ReleaseHandlers();
    return S_OK;
}

HRESULT CNEXDeviceListProvider::GetEventSink(REFIID, DWORD, DWORD, IUnknown** sink) {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    return E_NOINTERFACE;
}

HRESULT CNEXDeviceListProvider::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

DeviceItemPtr CNEXDeviceListProvider::FindOrCreateItem(uint64_t din, uint32_t productId) {
    // A known device gets its old record back; making a new one would use up another contact
    // number and break what the host holds under the old one.
    if (const auto it = m_cache.find(din); it != m_cache.end()) return it->second;
    DeviceItem* made = DeviceItem::Create();
    made->m_dwProductId = productId;
    made->m_u64Din = din;
    // The cache takes the creation's reference.
    return m_cache.emplace(din, DeviceItemPtr(made, false)).first->second;
}

HRESULT CNEXDeviceListProvider::Refresh() {
    CheckOnMainThread(kTag, "Refresh");
    // Clearing the list does not free the records, since m_cache still holds them. List and
    // indexes are emptied together so that a lookup cannot find a device the list no longer has.
    m_vecItems.clear();
    m_listedByUin.clear();
    m_listedByDin.clear();
    CComPtr<INEXSettingService> settings;
    GetDeviceDataService(settings);
    CComPtr<INEXEngine> engine;
    // Without an engine the list stays empty and the call still succeeds.
    if (!GetNEXEngine(engine) || !engine) return S_OK;
    CComPtr<IMVArray> devices;
    CComPtr<IDeviceIconDownloader> icons;
    GetDeviceIconService(icons);
    if (SUCCEEDED(engine->GetDeviceList(&devices)) && devices) {
        for (uint32_t i = 0; i < devices->GetCount(); ++i) {
            CComPtr<IMVData> device;
            if (FAILED(devices->GetItem(i, &device)) || !device) continue;
            const uint16_t status = Number<uint16_t>(device, "shDeviceStatus", &IMVData::GetWord);
            const uint32_t userType = Number<uint32_t>(device, "dwUserType", &IMVData::GetDWord);
            const uint64_t din = Number<uint64_t>(device, "u64Din", &IMVData::GetUInt64);
            if (status != kListedStatus || userType == kInvitedUser) continue;
            const uint32_t productId = Number<uint32_t>(device, "dwPruductId", &IMVData::GetDWord);
            CComPtr<IMVData> product;
            // Kind, names and web addresses come from the product, so a device whose product is
            // unknown is left out until a later Refresh finds it.
            if (FAILED(engine->GetProductInfo(productId, &product)) || !product) continue;
            const uint32_t kind = Number<uint32_t>(product, "dwDeviceType", &IMVData::GetDWord);
            if (!IsListedDeviceType(kind, productId)) continue;

            DeviceItemPtr item = FindOrCreateItem(din, productId);
            // Every field below is written again on each Refresh, because a record from the cache
            // still carries the values of the last one.
            item->m_dwUserType = userType;
            item->m_shDeviceStatus = status;
            item->m_shUserStatus = Number<uint16_t>(device, "shUserStatus", &IMVData::GetWord);
            item->m_dwProductType = Number<uint32_t>(device, "dwProductType", &IMVData::GetDWord);
            item->m_strName = Text(device, "strName");
            item->m_strRemark = Text(device, "strRemark");
            item->m_strType = Text(device, "strType");
            item->m_strSerialNum = Text(device, "strSerialNum");
            item->m_dwDeviceType = kind;
            item->m_dwOwnAppId = Number<uint32_t>(product, "dwOwnAppId", &IMVData::GetDWord);
            item->m_strProductName = Text(product, "strDeviceName");
            item->m_strWebUrl = Text(product, "strWebUrl");
            item->m_strH5Url = Text(product, "strH5Url");
            item->m_strIconUrl = BuildProductIconUrl(productId);
            CMVBSTR path;
            // S_OK with an empty path means the icon is still to come. The record then keeps its
            // earlier icon path, if any, and OnIconDownloaded fills it in later, which needs
            // m_strIconUrl set beforehand.
            if (icons && SUCCEEDED(icons->GetIconPath(item->m_strIconUrl.c_str(), nullptr, m_iconListener.Sink(), &path)) &&
                path.Length() != 0) {
                item->m_strIconPath = path.str();
            }
            item->m_strDefaultIconPath =
                MakeResPath() + (kind == DeviceItem::kStorage ? L"NASDefault40.png" : L"Default40.png");
            m_vecItems.push_back(item);
            // The indexes hold plain pointers without references; a device id that came twice
            // would give the same record, so keeping the first entry loses nothing.
            m_listedByUin.emplace(item->m_dwUin, item.get());
            m_listedByDin.emplace(din, item.get());
            if (settings) {
                settings->FetchLightAppSetting(din, 0, 0);
                settings->FetchDeviceMsgSetting(din);
            }
        }
    }
    // An empty list leaves the flag unset, so the report waits for the first list with devices and
    // is then sent once per device for the provider's life.
    if (!m_bFirstListReported && !m_vecItems.empty()) {
        for (const DeviceItemPtr& item : m_vecItems) ReportDeviceEvent(item->m_u64Din, kFirstListReport, 0, CMVBSTR());
        m_bFirstListReported = true;
    }
    return S_OK;
}

HRESULT CNEXDeviceListProvider::GetItemList(const std::vector<DeviceItemPtr>** list) {
    if (list) *list = &m_vecItems;
    return S_OK;
}

uint32_t CNEXDeviceListProvider::GetItemCount(BOOL onlineOnly) {
    uint32_t count = 0;
    // The condition adds 1 or 0: with onlineOnly set, three records of which two are online give
    // 2.
    for (const DeviceItemPtr& item : m_vecItems) count += !onlineOnly || item->IsOnline();
    return count;
}

void CNEXDeviceListProvider::GetItemUins(std::vector<uint32_t>& uins, BOOL onlineOnly) {
    // Numbers are appended; what the caller's vector already holds stays in front.
    for (const DeviceItemPtr& item : m_vecItems) {
        if (!onlineOnly || item->IsOnline()) uins.push_back(item->m_dwUin);
    }
}

template <class Index, class Key>
BOOL CNEXDeviceListProvider::FindListed(const Index& index, Key key, DeviceItem** item) {
    const auto it = index.find(key);
    if (it == index.end()) return 0;
    if (item) {
        *item = it->second;
        // The reference belongs to the caller, who must release it or adopt it as AskForItem does.
        // With a null item the call is a plain membership test.
        it->second->AddRef();
    }
    return 1;
}

BOOL CNEXDeviceListProvider::GetItemByUin(uint32_t uin, DeviceItem** item) { return FindListed(m_listedByUin, uin, item); }

BOOL CNEXDeviceListProvider::GetItemByDin(uint64_t din, DeviceItem** item) { return FindListed(m_listedByDin, din, item); }

HRESULT CNEXDeviceListProvider::OnIconDownloaded(int32_t code, BSTR url, BSTR path, IUnknown*) {
    CheckOnMainThread(kTag, "OnIconDownloaded");
    if (code != 0 || !url) return S_OK;
    std::vector<uint32_t> uins;
    for (const DeviceItemPtr& item : m_vecItems) {
        // Devices of one product share an icon URL, and the downloader queues that URL once, so a
        // single report has to update every matching record.
        if (item->m_strIconUrl != url) continue;
        // An empty path makes the record fall back to its default icon.
        item->m_strIconPath = path ? path : L"";
        uins.push_back(item->m_dwUin);
    }
    if (uins.empty()) return S_OK;
    std::vector<CComPtr<IDeviceIconUpdateEvents>> subscribers;
    CollectEventSubscribers(subscribers, nullptr, L"OnDeviceIconUpdate");
    // Called after all records are updated, with one list of numbers, so a subscriber reading any
    // of them sees the new path.
    for (const CComPtr<IDeviceIconUpdateEvents>& subscriber : subscribers) subscriber->OnDeviceIconUpdate(uins);
    return S_OK;
}

bool GetDeviceItem(uint64_t din, DeviceItemPtr& item) { return AskForItem(&IDeviceListProvider::GetItemByDin, din, item); }

bool GetDeviceItemById(uint32_t uin, DeviceItemPtr& item) {
    return AskForItem(&IDeviceListProvider::GetItemByUin, uin, item);
}

// The list belongs to the provider and changes with the next Refresh, so callers must not keep it.
// When the service is missing, 0 is returned and *list is left untouched.
uint32_t GetDeviceItemList(const std::vector<DeviceItemPtr>** list) {
    CComPtr<IDeviceListProvider> provider;
    const std::vector<DeviceItemPtr>* items = nullptr;
    if (!GetDeviceListService(provider) || !provider) return 0;
    provider->GetItemList(&items);
    if (list) *list = items;
    return items ? static_cast<uint32_t>(items->size()) : 0;
}

void GetDeviceItemUins(std::vector<uint32_t>& uins, BOOL onlineOnly) {
    CComPtr<IDeviceListProvider> provider;
    if (GetDeviceListService(provider) && provider) provider->GetItemUins(uins, onlineOnly);
}

// The function posted has no captured state and looks up the engine when it runs, so an engine
// that is gone by then is simply skipped.
void RequestDeviceListUpdate() { PostFunctionToMainLoop(&UpdateDeviceListNow, 3000); }

void PostFunctionToMainLoop(void (*fn)(), uint64_t delayMs) {
    // The loop is asked for only once the host reports its loops as set up; before that, the
    // function runs directly and the delay is dropped.
    Quillet::MessageLoop* loop = Util::Misc::IsInitAsyncMsgLoop() ? Util::Misc::GetMainThreadLoop() : nullptr;
    if (!loop) {
        if (fn) fn();
        return;
    }
    auto* task = new FunctionTask(fn);
    if (delayMs != 0) {
        loop->PostDelayedTask(task, delayMs);
    } else {
        loop->PostTask(task);
    }
}

}  // namespace plugin
