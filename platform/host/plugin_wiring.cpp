/*
 * Holds the table of plug-in classes the host runs and the code that brings them up and down.
 * Start goes to the main loop, registers a creator for each host class id the plug-in answers,
 * then takes the rows in turn: create, initialise, connect event sinks, publish services, and
 * enter the object in m_started. Object searches that list and StopAll unwinds it from the back.
 * Table order is therefore dependency order: a row's start finds only the services of earlier
 * rows, and its stop comes while those rows still run.
 */
#include "platform/host/plugin_wiring.h"

#include <algorithm>

#include "platform/base/log.h"
#include "platform/host/host_context.h"
#include "platform/host/message_loop.h"

namespace host {
namespace {

constexpr const char* kTag = "PluginObjects";

// Event interfaces the host asks for.
constexpr GUID kSysProtoDataEvent = com::MakeGuid("{B588E3EA-CC7C-4488-9897-8D8B409E933C}");
constexpr GUID kDataPointEvents = com::MakeGuid("{C0D3029F-DDF0-4190-A90D-CB2C3588778B}");
constexpr GUID kAVSessionEvent = com::MakeGuid("{773ABA69-0E00-46FF-85A4-1F4EDD63A3A2}");
// Plug-in objects the host answers for.
constexpr GUID kEngineService = com::MakeGuid("{F8B861ED-DBF8-4DFE-A4E8-C486C51CFAA0}");
constexpr GUID kDeviceIconService = com::MakeGuid("{CE6E1DC1-84D0-4A89-B7BA-F2EBBFD02897}");
constexpr GUID kDeviceListService = com::MakeGuid("{F2FC2551-1FCD-4D9D-843E-FF3804054BE2}");
constexpr GUID kDeviceMsgService = com::MakeGuid("{AC017814-71F8-4A65-9B7B-DA36A7B350C0}");
constexpr GUID kEngineLoginEvents = com::MakeGuid("{AA1A033C-9919-4C17-ABBC-B2D9D49E6835}");
constexpr GUID kAVChannelEvents = com::MakeGuid("{89F4B7C2-E063-4D37-ABFC-1101E08FD6B3}");
constexpr GUID kAVChannelService = com::MakeGuid("{08857F0C-BADC-4266-9A5C-C5AED31CE13B}");

// These lists need static storage, because a PluginClassRow holds spans into them and no copies of
// the ids.
constexpr GUID kEngineEvents[] = {kSysProtoDataEvent};
constexpr GUID kEngineServices[] = {kEngineService};
constexpr GUID kPropertyNotifyEvents[] = {kDataPointEvents};
constexpr GUID kVideoQualityTestEvents[] = {kAVSessionEvent, kSysProtoDataEvent};
constexpr GUID kDeviceIconServices[] = {kDeviceIconService};
constexpr GUID kDeviceListServices[] = {kDeviceListService};
constexpr GUID kSettingServices[] = {com::MakeGuid("{A9CEF0BA-5896-456A-8F68-1F7AE6C6F8BB}")};
// Two lists below carry this id. An event id may repeat across rows, since each object brings its
// own sink; a service id may not.
constexpr GUID kDeviceEvents = com::MakeGuid("{CE107A0E-B628-40AB-9D39-27522A2959CB}");
constexpr GUID kContactListExtMgrEvents[] = {kDeviceEvents};
// The receiver joins the data-point notification itself, with the filter of its properties.
constexpr GUID kMsgReceiverEvents[] = {kEngineLoginEvents};
constexpr GUID kMsgReceiverServices[] = {kDeviceMsgService};
constexpr GUID kWndMgrEvents[] = {com::MakeGuid("{D5362940-C114-4911-8EDF-40884CB33B25}"),
                                  com::MakeGuid("{61A32024-E8D1-4899-974B-98063379AE49}")};
constexpr GUID kWndMgrServices[] = {com::MakeGuid("{BE11A99E-67BB-46FE-8072-054983F66DE4}")};
constexpr GUID kAVChannelMgrEvents[] = {kAVChannelEvents};
constexpr GUID kAVChannelMgrServices[] = {kAVChannelService};
constexpr GUID kVoiceStatusServices[] = {com::MakeGuid("{C3BA6E50-E243-4420-BF78-F04B9D0C0A0D}")};
constexpr GUID kSessionListServices[] = {com::MakeGuid("{367784D3-07EF-49D6-8A29-51C9216E5F61}")};
constexpr GUID kMsgNotifyEvents[] = {com::MakeGuid("{417DA6FA-17B1-4069-BB48-C2BA61BF6624}"), kDeviceEvents};
constexpr GUID kTaskMgrServices[] = {com::MakeGuid("{68435996-A561-49D5-B524-9C69B94EB351}")};
constexpr GUID kShareBubbleFactoryEvents[] = {com::MakeGuid("{726457E8-A70D-405D-B580-74F05C3ECE7E}")};
constexpr GUID kPrinterTaskMgrServices[] = {com::MakeGuid("{46B5DA33-454E-4704-AB04-9F31850BA7F2}")};
constexpr GUID kPrinterDiscoveryEvents[] = {com::MakeGuid("{FEAA2CAC-0DC0-4335-9B86-5241DD36D08F}")};

using Kind = PluginClassRow::Kind;
// clang-format off
constexpr PluginClassRow kRows[] = {
    {"PluginHostBridge", com::MakeGuid("{F770A39B-3B4C-43EF-BED0-ED0361B9BB99}"), Kind::kBridge, {}, {}},
    {"CNEXEngine", com::MakeGuid("{7D35ACE4-BB82-4614-812E-62A65FA3ADAD}"), Kind::kPluginObject, kEngineEvents, kEngineServices},
    {"CNEXPropertyNotify", com::MakeGuid("{B5A791FE-2360-44AE-80B3-3E71F4BB280E}"), Kind::kPluginObject, kPropertyNotifyEvents, {}},
    {"VideoQualityTest", com::MakeGuid("{7385EFD7-D47B-4FC4-AB4D-6614B17A0267}"), Kind::kPluginObject, kVideoQualityTestEvents, {}},
    // The device list asks the icons for every device it lists, so they come first.
    {"CNEXDeviceIconDownloader", com::MakeGuid("{8A434A4A-A016-490F-9F32-F4ECDAE25536}"), Kind::kPluginObject, {}, kDeviceIconServices},
    // The device list asks the setting service for every device it lists.
    {"CNEXSettingService", com::MakeGuid("{CA96933C-4DF4-4A42-B9B6-402B02880881}"), Kind::kPluginObject, {}, kSettingServices},
    {"CNEXDeviceListProvider", com::MakeGuid("{70806803-BD3D-43E7-8E24-3FAA9E3AB669}"), Kind::kPluginObject, {}, kDeviceListServices},
    {"CNEXAVChannelMgr", com::MakeGuid("{F17AE64C-5AFF-4303-B91B-24D3F0C59B80}"), Kind::kPluginObject, kAVChannelMgrEvents, kAVChannelMgrServices},
    {"CNEXMsgReceiver", com::MakeGuid("{A4EB2B61-D904-4F5E-B27F-6C7D0B1801B9}"), Kind::kPluginObject, kMsgReceiverEvents, kMsgReceiverServices},
    {"CNEXWndMgr", com::MakeGuid("{6FE6DABA-80B4-4B48-8FEA-F79F9D6DDBF2}"), Kind::kPluginObject, kWndMgrEvents, kWndMgrServices},
    // The contact list keeps its devices' recent-session entries through the session list.
    {"SessionListProvider", com::MakeGuid("{D3ABF64D-7BF2-4A1A-941A-E6BF0B683F88}"), Kind::kPluginObject, {}, kSessionListServices},
    // The contact list's devices come from the device list.
    {"CNEXContactListExtMgr", com::MakeGuid("{9B0F194A-3CEC-45E6-81AD-27D68DF4D1FE}"), Kind::kPluginObject, kContactListExtMgrEvents, {}},
    {"VoiceStatusStore", com::MakeGuid("{8ABDD9C3-9746-44C6-A498-6A451E571143}"), Kind::kPluginObject, {}, kVoiceStatusServices},
    {"CNEXMsgNotify", com::MakeGuid("{73A9E52C-BEA5-4524-A958-D72639760944}"), Kind::kPluginObject, kMsgNotifyEvents, {}},
    {"DeviceContactMenu", com::MakeGuid("{1FDA41E7-54DA-4469-8661-BB8697699908}"), Kind::kPluginObject, {}, {}},
    // The storage pages ask for it by its interface each time they need it.
    {"CNEXTaskMgr", com::MakeGuid("{DD37942E-8796-4CF7-8CA8-6448E15AB767}"), Kind::kPluginObject, {}, kTaskMgrServices},
    // The host hands it print tasks and the file bubble asks it to send a failed one again.
    {"CNEXPrinterTaskMgr", com::MakeGuid("{1F38334C-7225-425D-9EBF-E371142F30B2}"), Kind::kPluginObject, {}, kPrinterTaskMgrServices},
    // The host's printer commands reach it, and it hears its own search's end there too.
    {"PrinterDiscoveryPlugin", com::MakeGuid("{6CE9B633-A47E-4B95-8F18-64BAA826B73E}"), Kind::kPluginObject, kPrinterDiscoveryEvents, {}},
    // The buddy chats ask it for the cards of device-share messages.
    {"DeviceShareBubbleFactory", com::MakeGuid("{9347D0DB-DCEF-4161-B319-FDDEE7896732}"), Kind::kPluginObject, kShareBubbleFactoryEvents, {}},
};
// clang-format on

// clang-format off
constexpr PluginHostClassRow kHostClassRows[] = {
    {"CNEXContactHead", com::MakeGuid("{76886C4D-BAD0-4AF3-B520-49F40FA1E182}"), com::MakeGuid("{376DEE66-C244-438B-8832-D5ACA5B13944}")},
};
// clang-format on

// An object of the plug-in's class `clsid`, made by its class factory.
HRESULT CreatePluginObject(PluginObjects::GetClassObjectFn getClassObject, REFCLSID clsid, REFIID iid, void** out) {
    // The factory serves for one object and is released on return. A failing step skips the next,
    // and its code goes to the caller unchanged.
    CComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject ? getClassObject(clsid, IID_OF(IClassFactory), factory.ppv()) : E_POINTER;
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, iid, out);
    return hr;
}

}  // namespace

// The span points at a constant array that lives as long as the program, so the row pointers in
// m_started stay valid. Rows a caller passes to Start itself must live until Stop.
std::span<const PluginClassRow> PluginClassTable() { return kRows; }

std::span<const PluginHostClassRow> PluginHostClassTable() { return kHostClassRows; }

PluginObjects::PluginObjects(HostContext* context, GetClassObjectFn getClassObject)
    : m_context(context), m_getClassObject(getClassObject) {}

// Also cleans up after a Start that failed half-way. After an explicit Stop both lists are empty
// and nothing is undone twice.
PluginObjects::~PluginObjects() { Stop(); }

bool PluginObjects::Start(std::span<const PluginClassRow> rows,
                          std::span<const PluginHostClassRow> hostClasses) {
    bool ok = true;
    const bool ran = Util::Misc::RunOnMainLoop([&] {
        for (const PluginHostClassRow& row : hostClasses) {
            // Captures copies, not `this` or a reference to the row: the context keeps the creator
            // and calls it after Start has returned, when the loop variable is gone.
            auto create = [getClassObject = m_getClassObject, row](REFIID iid, void** out) {
                // For the contact head, a request for {76886C4D-...} becomes a creation of
                // {376DEE66-...} here. The new object belongs to the caller: it gets no Init here
                // and is not in m_started, so Object and Stop do not know it.
                const HRESULT hr = CreatePluginObject(getClassObject, row.pluginClsid, iid, out);
                if (FAILED(hr)) {
                    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "the plug-in cannot create %s for the host: 0x%08X",
                             row.name, static_cast<unsigned>(hr));
                }
                return hr;
            };
            // Registered before the first row starts, so an object can already ask for these
            // classes in its Init. m_offered keeps the ids for withdrawal, even if a row fails
            // later.
            m_context->RegisterObjectClass(row.hostClsid, create);
            m_offered.push_back(row.hostClsid);
        }
        for (const PluginClassRow& row : rows) {
            // Leaves the lambda at the first failure, as later rows may depend on this one. If the
            // second of three rows fails, m_started holds just the first.
            if (!(ok = StartRow(row))) return;
        }
    });
    if (!ran) vxsyslog(VXLOG_ERROR, kTag, __LINE__, "no main loop to start the plug-in's objects on");
    // Both are needed: when the lambda never ran, `ok` is still true.
    return ran && ok;
}

bool PluginObjects::StartRow(const PluginClassRow& row) {
    // The id asked for here is what makes the static_casts below and in StopRow valid, since the
    // pointer is stored as a plain IUnknown. All of them must go by row.kind.
    const GUID iid = row.kind == Kind::kBridge ? IID_OF(INEXPluginHostBridge) : IPluginObject::kIid;
    CComPtr<IUnknown> object;
    HRESULT hr = CreatePluginObject(m_getClassObject, row.clsid, iid, object.ppv());
    if (FAILED(hr) || !object) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "the plug-in cannot create %s %s: 0x%08X", row.name,
                 com::FormatGuid(row.clsid).c_str(), static_cast<unsigned>(hr));
        return false;
    }
    if (row.kind == Kind::kBridge) {
        hr = static_cast<INEXPluginHostBridge*>(object.get())->Initialize(m_context, 0);
    } else {
        auto* pluginObject = static_cast<IPluginObject*>(object.get());
        // Init comes before the sinks, so the context asks GetEventSink only of an object that has
        // accepted its start.
        hr = pluginObject->Init();
        if (SUCCEEDED(hr)) m_context->AddPluginObject(pluginObject, row.eventIids);
    }
    // A refused object is not yet published or listed, so it is released on return and Stop does
    // not call it.
    if (FAILED(hr)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s refused its start: 0x%08X", row.name,
                 static_cast<unsigned>(hr));
        return false;
    }
    // Published last, so a lookup by service id cannot reach an object that is not ready. An Init
    // therefore cannot find its own row's services.
    for (const GUID& service : row.services) m_context->RegisterService(service, object);
    // Stores the row's address, not a copy. The move empties `object`, so it must follow the
    // registrations.
    m_started.push_back({&row, std::move(object)});
    return true;
}

void PluginObjects::Stop() {
    if (Util::Misc::RunOnMainLoop([this] { StopAll(); })) return;
    // A loop that still exists may be running host calls, and stopping from this thread would race
    // with them, so the objects stay listed. Without a loop the caller's thread does the work.
    if (Util::Misc::GetMainThreadLoop()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "the main loop dropped the stop of the plug-in's objects");
        return;
    }
    StopAll();
}

void PluginObjects::StopAll() {
    // Creators go first, so that no new object is made through them while the others shut down.
    for (const GUID& clsid : m_offered) m_context->RegisterObjectClass(clsid, nullptr);
    m_offered.clear();
    // Popping after StopRow keeps the host's reference through the object's Uninit. With bridge, A
    // and B started, B is stopped and released, then A, then the bridge.
    while (!m_started.empty()) {
        StopRow(m_started.back());
        m_started.pop_back();
    }
}

void PluginObjects::StopRow(Started& started) {
    // Withdrawn before Uninit, so that no lookup hands out an object that is shutting down. The id
    // is cleared whichever object holds it, hence one row per service id.
    for (const GUID& service : started.row->services) m_context->RegisterService(service, nullptr);
    if (started.row->kind == Kind::kBridge) {
        static_cast<INEXPluginHostBridge*>(started.object.get())->Uninitialize();
    } else {
        // Goes through the context because the sinks taken by AddPluginObject have to be dropped
        // along with the Uninit.
        m_context->UninitPluginObject(static_cast<IPluginObject*>(started.object.get()));
    }
}

CComPtr<IUnknown> PluginObjects::Object(REFCLSID clsid) const {
    // The result carries its own reference, so the caller's object outlives a later Stop, though
    // by then it is uninitialised.
    const auto it = std::find_if(m_started.begin(), m_started.end(),
                                 [&clsid](const Started& s) { return s.row->clsid == clsid; });
    return it == m_started.end() ? CComPtr<IUnknown>() : it->object;
}

}  // namespace host
