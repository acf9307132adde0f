/*
 * Runs the settings page of one device: name, camera quality and optimizing, record folder,
 * message switches and unbinding. CreatePage builds the page once and connects two event paths,
 * the controls through the router and the setting service through the sink. Rebuild carries stored
 * values into the controls, and the change handlers carry the user's choices out to the engine,
 * the service or the configuration. m_bRefreshing separates the two directions: while it is set,
 * change handlers return at once. ClosePage must cut both event paths before the object goes,
 * since their handlers point to it.
 */
#include "devicewnd/setting_page.h"

#include <atomic>
#include <cwctype>

#include "devicewnd/element_helpers.h"
#include "platform/host/ui/scripted_dialogs.h"
#include "plugin/device_list_provider.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/nex_config.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr char kTag[] = "CNEXSettingPage";
constexpr wchar_t kTagW[] = L"CNEXSettingPage";
constexpr uint32_t kStateShown = 5;
constexpr uint32_t kEventClick = 4099;
constexpr uint32_t kEventToggled = 352;
constexpr uint32_t kEventEditKey = 453;
constexpr uint32_t kEventEditCommit = 458;
constexpr uint32_t kEventRadioChanged = 640;
constexpr uint32_t kKeyEnter = 13;
constexpr uint32_t kUserTypeOwner = 1;
constexpr uint32_t kUnbindBoxStyle = 49;
constexpr int32_t kIdOk = 1;
// The message-setting check buttons and where they go in "MsgConfig".
constexpr int32_t kCheckWidth = 53, kCheckHeight = 26, kCheckGap = 8, kChecksPerRow = 8;
// Where a check button keeps its setting.
constexpr wchar_t kAttrId[] = L"msgsettingid";
constexpr wchar_t kAttrName[] = L"msgsettingname";

// Ties a radio item to three separate numberings: the index kept in the configuration, the
// character sent to the device and the number reported. They do not run alike: "high" is stored as
// 0 but sent as '3'.
struct Quality {
    const wchar_t* item;
    int32_t index;
    char value;
    uint32_t report;
};
constexpr Quality kQualities[] = {
    {L"high", 0, '3', 134239465}, {L"mid", 1, '2', 134239466}, {L"low", 2, '1', 134239467}};

// Shared by the pages of the process and raised before use, so the first data point carries 1001.
std::atomic<uint32_t> g_dataPointSeq{1000};

// The text a framework getter hands out as a BSTR; empty when it fails.
template <class Get>
std::wstring ReadText(Get get) {
    BSTR text = nullptr;
    std::wstring out;
    // The length is taken from the BSTR itself, so a zero character inside the text does not cut
    // it short.
    if (SUCCEEDED(get(&text)) && text) out.assign(text, SysStringLen(text));
    // Reached after a failed getter as well; SysFreeString accepts null.
    SysFreeString(text);
    return out;
}

std::wstring TextOf(IRDElement* element) {
    return element ? ReadText([&](BSTR* t) { return element->GetText(t); }) : std::wstring();
}

// Unlike TextOf, this and SelectedId do not accept a null element, so callers check first.
std::wstring AttributeOf(IRDElement* element, const wchar_t* name) {
    return ReadText([&](BSTR* t) { return element->GetAttribute(name, t); });
}

std::wstring SelectedId(IRDRadioGroup* group) {
    return ReadText([&](BSTR* t) { return group->GetSelectedId(t); });
}

// The format must take exactly one %llu. A 64-bit number has at most 20 digits, so the longest key
// used here, "NEXCamOptimize_" with its number, needs 36 bytes with the terminator; a longer one
// would be cut at 63 characters.
std::string DinKey(const char* format, uint64_t din) {
    char key[64];
    std::snprintf(key, sizeof key, format, static_cast<unsigned long long>(din));
    return key;
}

void Report(uint64_t din, uint32_t operation) { plugin::ReportDeviceEvent(din, operation, 0, CMVBSTR()); }

// Looked up anew for each use instead of being kept. The result may be null, which callers have to
// test.
CComPtr<INEXSettingService> SettingService() {
    CComPtr<INEXSettingService> service;
    plugin::GetDeviceDataService(service);
    return service;
}

}  // namespace

CNEXSettingPage::CNEXSettingPage() = default;

CNEXSettingPage::~CNEXSettingPage() {
    // Handlers and subscription go first, while the members they use still exist; the sink is
    // detached afterwards.
    ClosePage();
    m_settingSink.Detach();
}

HRESULT CNEXSettingPage::CreatePage(uint64_t din, IRDElement* parent, IRDElement** out) {
    plugin::CheckOnMainThread(kTag, "CreatePage");
    if (!out) return E_POINTER;
    *out = nullptr;
    m_u64Din = din;
    // A later call skips the building and hands out another reference to the same page, so events
    // are not registered twice.
    if (!m_page) {
        CMVStringW path;
        MakeXtmlPath(path);
        const std::wstring full = path.str() + L"NEX.xml|PageSetting";
        if (FAILED(CreateElementFromXtml(full.c_str(), m_page, parent))) {
            NEX_LOG(2, kTagW, L"no page from %ls", full.c_str());
            return E_FAIL;
        }
        // The controls must be found before RegisterEvents, which passes over those that are null.
        FindControls();
        if (m_editPath) m_editPath->SetText(plugin::GetCameraRecordFolder(din).c_str());
        RegisterEvents();
        // The handlers are bound before the subscription is made, so that an event arriving at
        // once already finds them.
        m_settingSink->Bind<0>(&CNEXSettingPage::OnLightAppSettingInfoChange);
        m_settingSink->Bind<1>(&CNEXSettingPage::OnFetchSettingMsgResult);
        m_settingSink->Bind<2>(&CNEXSettingPage::OnSetSettingMsgResult);
        m_bSubscribed =
            plugin::SubscribeHostEvent(IID_OF(INEXSettingEvents), GUID_NULL, nullptr, m_settingSink.Sink());
        // SetOffline may have been called before there were controls; the flag it left is applied
        // now.
        EnableControls(!m_bOffline);
    }
    *out = m_page;
    (*out)->AddRef();
    return S_OK;
}

// The results are not checked: a page without one of these controls still works, because the code
// that uses them tests for null.
void CNEXSettingPage::FindControls() {
    FindChildElement(m_page, L"SetQuality", m_setQuality);
    FindChildElement(m_page, L"PathInfo", m_pathInfo);
    FindChildElement(m_page, L"SetMsg", m_setMsg);
    FindChildElement(m_page, L"Setting", m_setting);
    FindChildElement(m_page, L"EditName", m_editName);
    FindChildElement(m_page, L"EditPath", m_editPath);
    FindChildElement(m_page, L"RadioQuality", m_radioQuality);
    FindChildElement(m_page, L"RadioOptimize", m_radioOptimize);
    FindChildElement(m_page, L"MsgConfig", m_msgConfig);
    FindChildElement(m_page, L"BtnUnbind", m_btnUnbind);
    FindChildElement(m_page, L"SelectPath", m_btnSelectPath);
    FindChildElement(m_page, L"OpenPath", m_btnOpenPath);
}

void CNEXSettingPage::RegisterEvents() {
    using Short = ElementEventRouter::ShortHandler;
    // A name can be finished in two ways, by the edit's commit event or by a key. Both lead to
    // OnNameCommit, and the flag tells it whether a key has to be checked.
    if (m_editName) {
        m_router.Register(m_editName, kEventEditCommit,
                          Short([this](IMVData* r) { return OnNameCommit(r, false); }));
        m_router.Register(m_editName, kEventEditKey,
                          Short([this](IMVData* r) { return OnNameCommit(r, true); }));
    }
    if (m_radioQuality)
        m_router.Register(m_radioQuality, kEventRadioChanged,
                          Short([this](IMVData*) { return OnQualityChange(); }));
    if (m_radioOptimize) {
        m_router.Register(m_radioOptimize, kEventRadioChanged,
                          Short([this](IMVData*) { return OnOptimizeChange(); }));
    }
    if (m_btnUnbind)
        m_router.Register(m_btnUnbind, kEventClick, Short([this](IMVData*) { return OnUnbind(); }));
    if (m_btnSelectPath)
        m_router.Register(m_btnSelectPath, kEventClick, Short([this](IMVData*) { return OnSelectPath(); }));
    if (m_btnOpenPath)
        m_router.Register(m_btnOpenPath, kEventClick, Short([this](IMVData*) { return OnOpenPath(); }));
}

// Asks the device for fresh message settings and meanwhile shows what is already known. The answer
// comes through OnFetchSettingMsgResult, which rebuilds the page again. The flag is raised before
// the request so that it covers both steps.
void CNEXSettingPage::OnTabShow(uint32_t state, uint32_t) {
    if (state != kStateShown || !m_page) return;
    m_bRefreshing = 1;
    if (CComPtr<INEXSettingService> service = SettingService()) service->FetchDeviceMsgSetting(m_u64Din);
    Rebuild();
    m_bRefreshing = 0;
}

void CNEXSettingPage::ClosePage() {
    m_router.Clear();
    m_settingSink->ReleaseHandlers();
    // The exchange clears the flag as it reads it, so a second call, such as the destructor's
    // after an explicit close, does not unsubscribe again.
    if (std::exchange(m_bSubscribed, false))
        plugin::UnsubscribeHostEvent(IID_OF(INEXSettingEvents), m_settingSink.Sink());
}

void CNEXSettingPage::SetOffline(bool offline) {
    // Kept as well as applied, because CreatePage needs it when the page is made later.
    m_bOffline = offline ? 1 : 0;
    EnableControls(!offline);
}

void CNEXSettingPage::EnableControls(bool enabled) {
    IRDElement* controls[] = {m_editName,      m_radioQuality, m_radioOptimize, m_msgConfig, m_btnUnbind,
                              m_btnSelectPath, m_btnOpenPath,  m_editPath,      m_pathInfo};
    for (IRDElement* control : controls) {
        if (control) control->SetEnabled(enabled);
    }
}

void CNEXSettingPage::SetCameraRecording(bool recording) {
    if (m_radioOptimize) m_radioOptimize->SetEnabled(!recording);
    if (m_radioQuality) m_radioQuality->SetEnabled(!recording);
}

HRESULT CNEXSettingPage::OnLightAppSettingInfoChange(BOOL success, uint32_t, uint64_t din) {
    // The events name their device and may concern another one than this page's; those, and
    // failures, leave the controls alone.
    if (success && din == m_u64Din && m_page) Rebuild();
    return 0;
}

HRESULT CNEXSettingPage::OnFetchSettingMsgResult(BOOL success, uint64_t din, const plugin::ErrorRet&) {
    if (success && din == m_u64Din && m_page) Rebuild();
    return 0;
}

HRESULT CNEXSettingPage::OnSetSettingMsgResult(BOOL success, uint64_t din, const plugin::DeviceMsgSettings&) {
    // A refused change puts the switches back to what the device has.
    if (!success && din == m_u64Din && m_page) Rebuild();
    return 0;
}

// Filling the controls can raise the same events as the user's hand. The flag keeps those from
// being sent back as changes, and its former value is restored at the end because OnTabShow calls
// this with the flag already set: there it goes from 1 back to 1, from a service event back to 0.
void CNEXSettingPage::Rebuild() {
    const uint32_t wasRefreshing = std::exchange(m_bRefreshing, 1);
    int32_t quality = 0;
    bool optimize = false;
    {
        plugin::NEXConfig config;
        // Without a stored value the index is 0, which selects "high".
        quality = config.GetInt(DinKey("NEXCamQuality_%llu", m_u64Din).c_str(), 0);
        optimize = config.GetBool(DinKey("NEXCamOptimize_%llu", m_u64Din).c_str(), false);
    }
    plugin::DeviceItemPtr item;
    const std::wstring name =
        plugin::GetDeviceItem(m_u64Din, item) && item ? item->GetDisplayName() : std::wstring();
    plugin::DeviceMsgSettings settings;
    if (CComPtr<INEXSettingService> service = SettingService()) {
        service->GetDeviceMsgSetting(m_u64Din, &settings);
        // The flags live in a member, so without a service the ones read last still decide whether
        // the quality part is shown.
        service->GetLightAppInfoOfDevice(m_u64Din, &m_u64Flags);
    }
    if (m_editName) m_editName->SetText(name.c_str());
    // The field now shows the device's name again, so a name committed earlier must count as new
    // if it is typed once more.
    m_strLastCommitted.clear();
    if (m_setQuality) m_setQuality->SetVisible((m_u64Flags & plugin::LightAppInfo::kFlag200001) != 0);
    if (m_radioQuality && (m_u64Flags & plugin::LightAppInfo::kFlag200001)) {
        // A stored index that matches no entry leaves this empty, and no quality is named for
        // selection.
        const wchar_t* selected = L"";
        for (const Quality& q : kQualities) {
            if (q.index == quality) selected = q.item;
        }
        m_radioQuality->SelectItem(selected);
    }
    if (m_radioOptimize) m_radioOptimize->SelectItem(optimize ? L"Optimize2" : L"Optimize1");
    // The switches are built before their part is shown and laid out. The outer layout comes last,
    // as it depends on which parts are visible and how large they are.
    BuildMsgConfig(settings);
    if (m_setMsg) m_setMsg->SetVisible(!settings.empty());
    if (m_msgConfig && !settings.empty()) m_msgConfig->Layout();
    if (m_setting) m_setting->Layout();
    m_bRefreshing = wasRefreshing;
}

void CNEXSettingPage::BuildMsgConfig(const plugin::DeviceMsgSettings& settings) {
    if (!m_msgConfig) return;
    // Takes the first child until none is left, since the remaining ones move up as each is
    // destroyed. A child that cannot be fetched ends the loop, which would otherwise not finish.
    while (m_msgConfig->GetChildCount() > 0) {
        CComPtr<IRDElement> child;
        if (FAILED(m_msgConfig->GetChildAt(0, &child)) || !child) break;
        child->Destroy();
    }
    // Counts the buttons actually added, so one that could not be made leaves no gap in the grid.
    int32_t index = 0;
    for (const auto& [id, setting] : settings) {
        CComPtr<IRDCheckButton> check;
        if (!CreateRDCheckButton(check) || !check) continue;
        if (FAILED(m_msgConfig->AppendChild(check))) continue;
        check->SetName((L"MsgSetting_" + std::to_wstring(id)).c_str());
        check->SetAttribute(L"class", L"checkbutton");
        // Eight to a row, with a step of 61 across and 34 down: index 9 is in column 1 of row 1,
        // at "61,34".
        check->SetAttribute(L"pos",
                            (std::to_wstring(index % kChecksPerRow * (kCheckWidth + kCheckGap)) + L"," +
                             std::to_wstring(index / kChecksPerRow * (kCheckHeight + kCheckGap)))
                                .c_str());
        check->SetAttribute(L"size",
                            (std::to_wstring(kCheckWidth) + L"," + std::to_wstring(kCheckHeight)).c_str());
        check->SetText(setting.name.c_str());
        check->SetChecked(setting.enable != 0);
        // The setting's id and name travel on the button, because OnMsgSettingChange puts the
        // whole set together again from the buttons alone.
        check->SetAttribute(kAttrId, std::to_wstring(id).c_str());
        check->SetAttribute(kAttrName, setting.name.c_str());
        check->SetVisible(true);
        // Registered after the checked state is set, so that the initial value does not reach the
        // handler.
        m_router.Register(check, kEventToggled, ElementEventRouter::ShortHandler([this](IMVData*) {
                              return OnMsgSettingChange();
                          }));
        ++index;
    }
}

HRESULT CNEXSettingPage::OnNameCommit(IMVData* record, bool keyEvent) {
    if (m_bRefreshing || !m_editName) return S_OK;
    uint32_t key = 0;
    // Of the keys, Enter alone commits; a record without a readable key is ignored too.
    if (keyEvent && (!record || FAILED(record->GetDWord("key", &key)) || key != kKeyEnter)) return S_OK;
    const std::wstring text = TextOf(m_editName);
    // Enter and the commit event can both arrive for one edit. Remembering the last text stops the
    // second from renaming again, and an empty name is dropped.
    if (text.empty() || text == m_strLastCommitted) return S_OK;
    m_strLastCommitted = text;
    Report(m_u64Din, kReportRename);
    CComPtr<INEXEngine> engine;
    if (plugin::GetNEXEngine(engine) && engine) engine->SetRemark(m_u64Din, text.c_str());
    return S_OK;
}

HRESULT CNEXSettingPage::OnQualityChange() {
    if (m_bRefreshing || !m_radioQuality) return S_OK;
    const std::wstring id = SelectedId(m_radioQuality);
    const Quality* chosen = nullptr;
    for (const Quality& q : kQualities) {
        if (wcscasecmp(id.c_str(), q.item) == 0) chosen = &q;
    }
    // An empty or unknown selection stops here, before something is reported or sent.
    if (!chosen) return S_OK;
    Report(m_u64Din, chosen->report);
    CComPtr<INEXEngineDataPoint> dataPoint;
    CComPtr<IMVData> point;
    CComPtr<IMVArray> points;
    if (!plugin::GetNEXEngine(dataPoint) || !dataPoint) return S_OK;
    Util::Data::CreateMVData(&point);
    Util::Data::CreateMVArray(&points);
    if (!point || !points) return S_OK;
    point->SetDWord("dwPropertyId", kQualityProperty);
    // The value is one byte holding the digit as a character, '3' for "high", not the number 3.
    // The type name goes as its five letters without a terminator.
    point->SetBuf("bufValueData", reinterpret_cast<const uint8_t*>(&chosen->value), 1);
    point->SetBuf("bufValueType", reinterpret_cast<const uint8_t*>("int32"), 5);
    points->Append(point);
    dataPoint->SendDataPoint(m_u64Din, 0, points, ++g_dataPointSeq);
    // Reached after the data point was handed over. The earlier returns leave the stored index
    // alone, so the next Rebuild shows the previous quality.
    plugin::NEXConfig config;
    config.SetInt(DinKey("NEXCamQuality_%llu", m_u64Din).c_str(), chosen->index);
    return S_OK;
}

// This choice is reported and stored in the configuration, which is where Rebuild reads it; no
// data point is sent for it.
HRESULT CNEXSettingPage::OnOptimizeChange() {
    if (m_bRefreshing || !m_radioOptimize) return S_OK;
    const bool on = wcscasecmp(SelectedId(m_radioOptimize).c_str(), L"Optimize2") == 0;
    Report(m_u64Din, on ? kReportOptimizeOn : kReportOptimizeOff);
    plugin::NEXConfig config;
    config.SetBool(DinKey("NEXCamOptimize_%llu", m_u64Din).c_str(), on);
    return S_OK;
}

// One switch changed, but the service is given the full set, so the state of every readable button
// is collected first. If the device refuses, OnSetSettingMsgResult rebuilds the switches.
HRESULT CNEXSettingPage::OnMsgSettingChange() {
    if (m_bRefreshing || !m_msgConfig) return S_OK;
    plugin::DeviceMsgSettings settings;
    for (uint32_t i = 0; i < m_msgConfig->GetChildCount(); ++i) {
        CComPtr<IRDElement> child;
        CComPtr<IRDCheckButton> check;
        if (FAILED(m_msgConfig->GetChildAt(i, &child)) || !child || FAILED(child.QueryInterface(check)) ||
            !check)
            continue;
        const std::wstring idText = AttributeOf(check, kAttrId);
        // stoull throws on text without digits and on numbers too large for it. Digits alone, at
        // most ten of them, rule out both; ten is the length of 4294967295, the largest 32-bit id.
        if (idText.empty() || idText.find_first_not_of(L"0123456789") != std::wstring::npos ||
            idText.size() > 10)
            continue;
        plugin::DeviceMsgSetting setting;
        setting.id = static_cast<uint32_t>(std::stoull(idText));
        setting.name = AttributeOf(check, kAttrName);
        setting.enable = check->IsChecked() ? 1 : 0;
        settings.emplace(setting.id, std::move(setting));
    }
    if (CComPtr<INEXSettingService> service = SettingService())
        service->SetDeviceMsgSetting(m_u64Din, settings);
    return S_OK;
}

HRESULT CNEXSettingPage::OnUnbind() {
    if (m_bRefreshing) return S_OK;
    Report(m_u64Din, kReportUnbind);
    plugin::DeviceItemPtr item;
    // A device that cannot be found counts as not owned, so the partner's text is shown.
    const bool owner = plugin::GetDeviceItem(m_u64Din, item) && item && item->m_dwUserType == kUserTypeOwner;
    CComPtr<IRDMessageBox> box;
    if (!CreateRDMessageBox(box) || !box) return S_OK;
    std::wstring text = plugin::LoadPluginText(owner ? L"IDS_NEX_SETTING_Unbind_MSGBOX_TEXT_OWNNER"
                                                     : L"IDS_NEX_SETTING_Unbind_MSGBOX_TEXT_PARTNER");
    // The name comes from the edit field, so the box shows what the user sees there, even if it is
    // not committed yet.
    if (!owner) plugin::ReplaceAll(text, L"$DeviceName$", TextOf(m_editName));
    box->SetText(text.c_str());
    box->SetTitle(plugin::LoadPluginText(L"IDS_NEX_SETTING_Unbind_MSGBOX_TITLE").c_str());
    box->SetStyle(kUnbindBoxStyle);
    // Starting from 0 makes a box that fails to open count as not confirmed.
    int32_t answer = 0;
    box->DoModal(m_page, &answer);
    // Sent whichever way the box was answered; unbinding itself needs OK and an engine.
    Report(m_u64Din, kReportUnbindBoxClosed);
    CComPtr<INEXEngine> engine;
    if (answer == kIdOk && plugin::GetNEXEngine(engine) && engine) engine->UnBindDevice(m_u64Din);
    return S_OK;
}

HRESULT CNEXSettingPage::OnSelectPath() {
    std::wstring folder;
    // A cancelled dialog, an empty folder or one longer than the limit changes neither the field
    // nor the configuration.
    if (!ui::ShowFolderDialog(m_page, L"", L"", &folder) || folder.empty() ||
        folder.size() > kMaxFolderLength) {
        return S_OK;
    }
    if (m_editPath) m_editPath->SetText(folder.c_str());
    plugin::NEXConfig config;
    // Stored under the device's own key, so devices can record to different folders.
    config.SetString(DinKey("NEXCamPath_%llu", m_u64Din).c_str(), folder);
    return S_OK;
}

HRESULT CNEXSettingPage::OnOpenPath() {
    // The stand-in host has no shell to show a folder in; the folder is named in the log instead.
    NEX_LOG(3, kTagW, L"record folder of %llu: %ls", static_cast<unsigned long long>(m_u64Din),
            plugin::GetCameraRecordFolder(m_u64Din).c_str());
    return S_OK;
}

}  // namespace devicewnd
