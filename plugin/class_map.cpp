/*
 * Finds a class id in a constant table and hands out the factory for that class, and runs the
 * registry scripts of the entries marked self-registering. A factory is made on the first request
 * and kept in a cache slot with the same index as its table entry; atomics let threads race for a
 * slot and still agree on one factory. The module's lock count decides separately whether the
 * library may be unloaded. Registration uses the same table but never touches the factories.
 */
#include "plugin/class_map.h"

#include <dlfcn.h>

#include <atomic>
#include <string>

#include "camera/aac_voice_player.h"
#include "camera/av_channel_mgr.h"
#include "camera/av_session.h"
#include "camera/speech_session.h"
#include "camera/vqt/video_quality_test_object.h"
#include "devicewnd/amr_file_player.h"
#include "devicewnd/auth_member_cells.h"
#include "devicewnd/device_share_bubble.h"
#include "devicewnd/device_share_bubble_factory.h"
#include "devicewnd/msg_notify.h"
#include "devicewnd/msg_receiver.h"
#include "devicewnd/voice_status_store.h"
#include "devicewnd/wnd_mgr.h"
#include "platform/com/module.h"
#include "platform/com/registrar.h"
#include "platform/com/registry.h"
#include "plugin/contact_list_ext_mgr.h"
#include "plugin/device_contact_menu.h"
#include "plugin/device_icon_downloader.h"
#include "plugin/device_list_provider.h"
#include "plugin/my_devices_folder.h"
#include "plugin/nex_contact_head.h"
#include "plugin/nex_engine.h"
#include "plugin/nex_setting_service.h"
#include "plugin/plugin_host_bridge.h"
#include "plugin/property_notify.h"
#include "plugin/registration_script.h"
#include "plugin/session_list_provider.h"
#include "webbridge/nex_task_mgr.h"
#include "webbridge/nex_printer_task_mgr.h"
#include "webbridge/printer_discovery_plugin.h"

namespace com {
// A function-local static is built on the first call, even when threads race for it, so static
// initialisers elsewhere can use it whatever their order.
Module& ThisModule() {
    static Module module;
    return module;
}
}  // namespace com

namespace plugin {
namespace {

// An entry's position matters as well as its contents, since it selects the cache slot in g_cache.
// The table is constant, so the positions cannot shift at run time.
struct ClassEntry {
    GUID clsid;
    // Read only for self-registering entries, where it goes into the script and the friendly name.
    // For the others it is a label, which is why some hold spaces.
    const char* name;
    // The class's instance creator; null until the class is built, and the class is not available.
    com::CreatorFn creator;
    // The two self-registering classes write the registry script under their name.
    bool selfRegistering;
};

// clang-format off
constexpr ClassEntry kClassMap[] = {
    {com::MakeGuid("{8164706A-C61B-4B12-8072-BC15A039E2B8}"), "AacVoicePlayer", com::CreateInstance<camera::AacVoicePlayer>, false},
    {com::MakeGuid("{8164706A-C61B-4B12-8072-BC15A039E2A7}"), "AmrFilePlayer", com::CreateInstance<devicewnd::AmrFilePlayer>, false},
    {com::MakeGuid("{B3CF6316-EC42-4CE9-9527-7623EE1CF6CE}"), "CNEXAVSession", com::CreateInstance<camera::CNEXAVSession>, false},
    {com::MakeGuid("{7723C406-3DBA-4507-83C3-C50967DD4925}"), "SpeechSession", com::CreateInstance<camera::SpeechSession>, false},
    {com::MakeGuid("{2935945C-60C6-4D9E-AE6F-7909AE6229C0}"), "folder-rule object of the contact list", com::CreateInstance<DeviceFolderRule>, false},
    {com::MakeGuid("{CA96933C-4DF4-4A42-B9B6-402B02880881}"), "CNEXSettingService", com::CreateInstance<CNEXSettingService>, false},
    {com::MakeGuid("{70806803-BD3D-43E7-8E24-3FAA9E3AB669}"), "CNEXDeviceListProvider", com::CreateInstance<CNEXDeviceListProvider>, false},
    {com::MakeGuid("{376DEE66-C244-438B-8832-D5ACA5B13944}"), "NEXContactHead", com::CreateInstance<NEXContactHead>, false},
    {com::MakeGuid("{18BBA7B0-C475-4D8C-8ACA-3BFF8A2E4F42}"), "MyDevicesFolder", com::CreateInstance<MyDevicesFolder>, false},
    {com::MakeGuid("{AF29C4AF-052F-4B7B-8335-AEB7B977E7A3}"), "device list item element", com::CreateInstance<DeviceListItemElement>, false},
    {com::MakeGuid("{9B0F194A-3CEC-45E6-81AD-27D68DF4D1FE}"), "CNEXContactListExtMgr", com::CreateInstance<CNEXContactListExtMgr>, false},
    {com::MakeGuid("{BF248B1C-00E8-496C-AEA8-D58C63273AA3}"), "contact item element factory", com::CreateInstance<ContactItemElementFactory>, false},
    {com::MakeGuid("{8B3B945A-5DCF-408F-93C3-4369A03E2775}"), "AuthListItem", com::CreateInstance<devicewnd::AuthListItem>, false},
    {com::MakeGuid("{8ABDD9C3-9746-44C6-A498-6A451E571143}"), "VoiceStatusStore", com::CreateInstance<devicewnd::VoiceStatusStore>, false},
    {com::MakeGuid("{9347D0DB-DCEF-4161-B319-FDDEE7896732}"), "DeviceShareBubbleFactory", com::CreateInstance<devicewnd::DeviceShareBubbleFactory>, false},
    {com::MakeGuid("{3D217A65-2B24-4A83-94D8-803B7EE4C82E}"), "DeviceShareBubble", com::CreateInstance<devicewnd::DeviceShareBubble>, false},
    {com::MakeGuid("{36A0E195-3D76-4136-B688-851E9A4FE5C3}"), "CNEXTipBubble", nullptr, false},
    {com::MakeGuid("{8A434A4A-A016-490F-9F32-F4ECDAE25536}"), "CNEXDeviceIconDownloader", com::CreateInstance<CNEXDeviceIconDownloader>, false},
    {com::MakeGuid("{D74FAA20-8AC1-4766-A118-7D9A93F68657}"), "CNEXMsgBubble", nullptr, false},
    {com::MakeGuid("{4EC6FF69-DAB9-448D-BCB4-ACAEDECC5E0E}"), "CNEXAuthMemberList", com::CreateInstance<devicewnd::CNEXAuthMemberList>, false},
    {com::MakeGuid("{6FE6DABA-80B4-4B48-8FEA-F79F9D6DDBF2}"), "CNEXWndMgr", com::CreateInstance<devicewnd::CNEXWndMgr>, false},
    {com::MakeGuid("{375E1A3A-4BA7-4C0A-98CA-EE101D8DE031}"), "UsersInRoomElement", nullptr, false},
    {com::MakeGuid("{F7113EE2-A978-4D89-AA1E-A8A1EB081C50}"), "CNEXMsgPage", nullptr, false},
    {com::MakeGuid("{E45CB593-3332-42C3-9D81-39C91CA93744}"), "TimelineElement", nullptr, false},
    {com::MakeGuid("{6331560E-06E5-4372-A1CC-96526F5082D4}"), "RecordPlaybackController", nullptr, false},
    {com::MakeGuid("{F61BFFAE-DD20-4F5F-8083-507255A998CB}"), "public camera monitor control", nullptr, false},
    {com::MakeGuid("{F17AE64C-5AFF-4303-B91B-24D3F0C59B80}"), "CNEXAVChannelMgr", com::CreateInstance<camera::CNEXAVChannelMgr>, false},
    {com::MakeGuid("{B5A791FE-2360-44AE-80B3-3E71F4BB280E}"), "CNEXPropertyNotify", com::CreateInstance<CNEXPropertyNotify>, false},
    {com::MakeGuid("{635F636A-AEB8-4B4D-824E-8D67717BFF53}"), "PropertySubscriptionKey", com::CreateInstance<PropertySubscriptionKey>, false},
    {com::MakeGuid("{7D35ACE4-BB82-4614-812E-62A65FA3ADAD}"), "CNEXEngine", com::CreateInstance<CNEXEngine>, false},
    {com::MakeGuid("{DD37942E-8796-4CF7-8CA8-6448E15AB767}"), "CNEXTaskMgr", com::CreateInstance<webbridge::CNEXTaskMgr>, true},
    {com::MakeGuid("{A4EB2B61-D904-4F5E-B27F-6C7D0B1801B9}"), "CNEXMsgReceiver", com::CreateInstance<devicewnd::CNEXMsgReceiver>, false},
    {com::MakeGuid("{73A9E52C-BEA5-4524-A958-D72639760944}"), "CNEXMsgNotify", com::CreateInstance<devicewnd::CNEXMsgNotify>, false},
    {com::MakeGuid("{F770A39B-3B4C-43EF-BED0-ED0361B9BB99}"), "PluginHostBridge", com::CreateInstance<PluginHostBridge>, false},
    {com::MakeGuid("{6CE9B633-A47E-4B95-8F18-64BAA826B73E}"), "PrinterDiscoveryPlugin", com::CreateInstance<webbridge::PrinterDiscoveryPlugin>, false},
    {com::MakeGuid("{1F38334C-7225-425D-9EBF-E371142F30B2}"), "CNEXPrinterTaskMgr", com::CreateInstance<webbridge::CNEXPrinterTaskMgr>, true},
    {com::MakeGuid("{7AD468BF-253A-4BF5-827B-EF71FB1F43E7}"), "PublicAvChannel", nullptr, false},
    {com::MakeGuid("{1FDA41E7-54DA-4469-8661-BB8697699908}"), "DeviceContactMenu", com::CreateInstance<DeviceContactMenu>, false},
    {com::MakeGuid("{D3ABF64D-7BF2-4A1A-941A-E6BF0B683F88}"), "SessionListProvider", com::CreateInstance<SessionListProvider>, false},
    {com::MakeGuid("{7385EFD7-D47B-4FC4-AB4D-6614B17A0267}"), "VideoQualityTest", com::CreateInstance<vqt::VideoQualityTest>, false},
};
// clang-format on
constexpr size_t kClassCount = sizeof kClassMap / sizeof kClassMap[0];
// Adding or removing an entry stops the build until this number is changed too. It does not notice
// two entries with the same id; the lookup would then always take the first.
static_assert(kClassCount == 40);

// The factory cache of each entry; factories live until the module unloads.
struct FactoryCache {
    // Runs when the library's static objects are destroyed. The exchange empties each slot as it
    // is read, so the cache's reference is given up once; slots of classes nobody asked for are
    // null and skipped.
    ~FactoryCache() {
        for (auto& factory : factories) {
            if (IClassFactory* f = factory.exchange(nullptr)) f->Release();
        }
    }
    // One slot per table entry, null until the class is first requested. Entries without a creator
    // keep a null slot, because GetClassObject returns before it reaches the cache.
    std::atomic<IClassFactory*> factories[kClassCount] = {};
} g_cache;

// The path of the file this code was loaded from (the plug-in's shared library).
std::string ModulePath() {
    // dladdr finds the loaded file that contains a given address. The address of this very
    // function therefore names the plug-in's library and not the host program that loaded it.
    Dl_info info{};
    // dladdr returns 0 when no loaded file matches, and the path is then empty.
    if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

}  // namespace

// The lookup is linear over the table. A class that is listed without a creator and an id that is
// not listed give the same error, so a caller cannot tell them apart. In both cases the output is
// already null.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < kClassCount; ++i) {
        const ClassEntry& entry = kClassMap[i];
        if (entry.clsid != clsid) continue;
        // Must come before the cache, or a factory with a null creator would be made and kept.
        if (!entry.creator) return CLASS_E_CLASSNOTAVAILABLE;
        // The acquire pairs with the release in the exchange below: a thread that sees the pointer
        // also sees the finished factory behind it.
        IClassFactory* factory = g_cache.factories[i].load(std::memory_order_acquire);
        if (!factory) {
            auto* made = new com::ClassFactory(entry.creator);
            // Taken before the factory is published. Once it is in the slot, another thread may
            // query and release it, and without this reference that could destroy it.
            made->AddRef();  // the cache's reference
            // Suppose threads A and B both read null and each makes a factory. A's exchange stores
            // its own; B's fails and loads A's pointer into factory, so both go on with the same
            // object.
            if (g_cache.factories[i].compare_exchange_strong(factory, made, std::memory_order_acq_rel)) {
                factory = made;
            } else {
                // The loser gives back the reference taken above, as its factory never reached the
                // cache.
                made->Release();
            }
        }
        // The caller gets its own reference from QueryInterface, while the cache keeps the other.
        // An interface the factory does not support comes back as that call's error, with the
        // factory still cached.
        return factory->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE is a success code too, so a caller has to compare with S_OK; SUCCEEDED would hold for
// both answers.
HRESULT CanUnloadNow() { return com::ThisModule().GetLockCount() == 0 ? S_OK : S_FALSE; }

// Registers or unregisters the self-registering classes in table order and stops at the first
// failure. Entries handled before it stay as they are, since nothing is rolled back here.
HRESULT UpdateRegistry(bool registering) {
    com::Registrar registrar(com::GetRegistry(), "HKCR");
    // These four values are the same for every class, so they are set once ahead of the loop; only
    // the friendly name is set for each entry.
    registrar.AddReplacement("MODULE", ModulePath());
    registrar.AddReplacement("MODULETYPE", "InprocServer32");
    registrar.AddReplacement("APPID", com::FormatGuid(kAppId));
    registrar.AddReplacement("MODULEGUID", com::FormatGuid(kTypeLibId));
    for (const ClassEntry& entry : kClassMap) {
        if (!entry.selfRegistering) continue;
        // For the entry CNEXTaskMgr this gives "CNEXTaskMgr Object".
        registrar.AddReplacement("FriendlyName", std::string(entry.name) + " Object");
        const std::string script = SelfRegistrationScript(entry.name, entry.clsid);
        // One script serves both directions, so removal works from the same text that registration
        // used.
        const HRESULT hr = registering ? registrar.Register(script) : registrar.Unregister(script);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace plugin
