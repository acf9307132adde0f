/*
 * Drives one share card as a small state machine: a click either accepts the share or opens the
 * device, and later answers from the engine or the back end move the state on. Accepting binds at
 * once when the engine lists the device and otherwise waits for one list refresh. Changes of the
 * share result meet in SetShareResult, which updates the card first and stores a changed state
 * after. A public share starts as accepted and waits for its device information instead, with an
 * early click kept in m_bOpenPending.
 */
#include "devicewnd/device_share_actions.h"

#include <algorithm>

#include "platform/base/log.h"
#include "platform/host/host_identity.h"
#include "platform/host/mv_string.h"
#include "platform/host/string_table.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_helpers.h"

namespace devicewnd {
namespace {

constexpr const char* kTag = "DeviceShare";
constexpr uint32_t kReportShown = 134239945;
constexpr uint32_t kReportAccept = 134239943;
constexpr uint32_t kReportOpen = 134239703;
constexpr uint32_t kReportCheck = 134239944;
constexpr int32_t kOperationBind = 2;
constexpr int32_t kOperationListUpdated = 10;
constexpr int32_t kUnbindTypeShared = 4;
constexpr uint32_t kStorageProductExcluded = 1000000291;

std::wstring Text(const wchar_t* name) {
    return MVLoadString(name, plugin::GetPluginModuleName().c_str()).str();
}

void Report(uint64_t din, uint32_t operation) { plugin::ReportDeviceEvent(din, operation, 0, CMVBSTR(L"")); }

}  // namespace

// A non-zero public flag overrides the stored result with 2, so a public share stored as 0 still
// starts as one to open.
DeviceShareActions::DeviceShareActions(const DeviceShareRecord& share, bool selfIsSender,
                                       CComPtr<INEXEngine> engine, CComPtr<INEXWndMgr> wndMgr,
                                       DeviceShareCardSurface& surface)
    : m_u64Din(share.deviceId),
      m_nPublic(share.publicFlag),
      m_bSelfIsSender(selfIsSender),
      m_pEngine(std::move(engine)),
      m_pWndMgr(std::move(wndMgr)),
      m_surface(surface),
      m_nShareResult(share.publicFlag ? 2 : share.shareResult) {
    m_bDeviceSupported = IsDeviceSupported();
    // A public device is open to everyone: what it is comes from the back end before any click.
    if (m_nPublic) RequestDeviceInfo();
}

DeviceShareActions::~DeviceShareActions() = default;

void DeviceShareActions::InitLink() {
    plugin::CheckOnMainThread(kTag, "InitLink");
    m_surface.SetLinkText(Text(m_nShareResult == 2 ? L"IDS_NEX_DEVICESHARE_CHECK" : L"IDS_NEX_DEVICESHARE_ACCEPT"));
    if (m_nShareResult != 2) Report(m_u64Din, kReportShown);
}

void DeviceShareActions::OnAction(uint32_t action) {
    plugin::CheckOnMainThread(kTag, "OnAction");
    if (action == kAccept) Accept();
    if (action == kCheck) Check();
}

// Null when there is no engine, the id is 0 or the lookup fails, so callers need just one test.
CComPtr<IMVData> DeviceShareActions::DeviceBag() const {
    CComPtr<IMVData> device;
    if (m_pEngine && m_u64Din && FAILED(m_pEngine->GetDeviceInfo(m_u64Din, &device))) device = nullptr;
    return device;
}

void DeviceShareActions::Accept() {
    if (!m_pEngine || !m_u64Din) return;
    if (const CComPtr<IMVData> device = DeviceBag()) {
        m_bDeviceSupported = IsDeviceSupported();
        uint16_t status = 0;
        uint32_t userType = 0;
        device->GetWord("shDeviceStatus", &status);
        device->GetDWord("dwUserType", &userType);
        // Status 3 with a user type other than 2 counts as accepted without a bind. Status 1 with
        // type 2, for example, goes to BindDevice, and the state stays as it is until
        // OnDeviceOperationRst.
        if (status == 3 && userType != 2) {
            SetShareResult(2, true);
        } else {
            m_pEngine->BindDevice(m_u64Din);
        }
    } else {
        // Set before the refresh is asked for, so that an answer arriving during the call is not
        // dropped by OnDeviceListUpdated.
        m_bWaitingForList = true;
        m_pEngine->UpdateDeviceList();
    }
    Report(m_u64Din, kReportAccept);
}

void DeviceShareActions::Check() {
    if (m_nPublic) {
        // In state 1 further clicks set the same flag again, so several clicks end in one opening.
        switch (m_nDeviceInfoState) {
            case 3: OpenPublicDevice(); break;
            case 1: m_bOpenPending = true; break;
            case 2: m_surface.WriteTip(Text(L"IDS_NEX_DEVICESHARE_UnSupport"), false); break;
            default:
                m_bOpenPending = true;
                RequestDeviceInfo();
        }
        return;
    }
    // Looked up at click time, since a stored result of 2 does not say whether the device is still
    // bound.
    if (!IsDeviceBound()) {
        m_surface.WriteTip(Text(L"IDS_NEX_DEVICESHARE_Unbind"), false);
        return;
    }
    if (!m_bDeviceSupported) {
        m_surface.WriteTip(Text(L"IDS_NEX_DEVICESHARE_UnSupport"), false);
        return;
    }
    if (!m_pWndMgr) return;
    CComPtr<IMVData> tab;
    if (FAILED(Util::Data::CreateMVData(&tab))) return;
    const uint32_t type = plugin::GetDeviceTypeOfDevice(m_u64Din);
    // Types 2 and 9 each add a key of their own; for another type the bag stays empty.
    if (type == 2) tab->SetDWord("nTabBtnType", 1);
    if (type == 9) tab->SetDWord("nNASTabType", 0);
    m_pWndMgr->OpenWindow(m_u64Din, tab.get(), 0);
    Report(m_u64Din, kReportOpen);
    Report(m_u64Din, kReportCheck);
}

bool DeviceShareActions::IsDeviceBound() const {
    const CComPtr<IMVData> device = DeviceBag();
    uint16_t status = 0;
    return device && SUCCEEDED(device->GetWord("shDeviceStatus", &status)) && status == 3;
}

// Answers true while the engine cannot tell, that is without a device record, a product id or a
// product, so a device not listed yet is not refused early. Accept and OnDeviceListUpdated ask
// again once the record is there. A known product passes with type 2, or with type 9 when control
// bit 155 is on and it is not the excluded one.
bool DeviceShareActions::IsDeviceSupported() const {
    const CComPtr<IMVData> device = DeviceBag();
    if (!device) return true;
    uint32_t productId = 0;
    CComPtr<IMVData> product;
    if (FAILED(device->GetDWord("dwPruductId", &productId)) ||
        FAILED(m_pEngine->GetProductInfo(productId, &product)) || !product) {
        return true;
    }
    uint32_t type = 0;
    product->GetDWord("dwDeviceType", &type);
    if (type == 2) return true;
    return type == 9 && Util::Misc::IsRichServerControlBitOn(155, 0) && productId != kStorageProductExcluded;
}

void DeviceShareActions::OnDeviceOperationRst(uint64_t din, int32_t operation, int32_t result, uint64_t) {
    plugin::CheckOnMainThread(kTag, "OnDeviceOperationRst");
    if (m_bSelfIsSender) return;
    if (operation == kOperationBind && din == m_u64Din) {
        m_surface.StopDeviceEvents();
        SetShareResult(result != 0 ? 3 : 2, false);
    } else if (operation == kOperationListUpdated) {
        // A refresh concerns the whole list, so `din` is not compared here.
        OnDeviceListUpdated(result);
    }
}

void DeviceShareActions::OnDeviceListUpdated(int32_t result) {
    if (!m_bWaitingForList) return;
    m_bWaitingForList = false;
    // A failed refresh ends the wait without changing the state, so the next click can start over.
    if (result != 0 || !m_pEngine || !m_u64Din) return;
    if (DeviceBag()) {
        m_bDeviceSupported = IsDeviceSupported();
        m_pEngine->BindDevice(m_u64Din);
    } else {
        SetShareResult(4, false);
    }
}

void DeviceShareActions::OnAdminUnBind(uint64_t din, int32_t type) {
    plugin::CheckOnMainThread(kTag, "OnAdminUnBind");
    // Just state 1 moves on here; in 0, 3 or 4 the event is ignored.
    if (type != kUnbindTypeShared || din != m_u64Din || m_nShareResult != 1) return;
    SetShareResult(2, true);
    m_surface.StopDeviceEvents();
}

// Two refused binds in a row write the failure tip twice but store state 3 once, because the tip
// follows the event and the store follows the change.
void DeviceShareActions::SetShareResult(uint32_t state, bool silent) {
    const uint32_t old = std::exchange(m_nShareResult, state);
    UpdateLink(state, silent);
    if (old != state) m_surface.StoreShareResult(state);
}

void DeviceShareActions::UpdateLink(uint32_t state, bool silent) {
    if (state == 2) m_surface.SetLinkText(Text(L"IDS_NEX_DEVICESHARE_CHECK"));
    if (state == 4) m_surface.DisableLink(kDisabledColour);
    if (state >= 2 && state <= 4 && !silent) AddResultTip(state);
}

void DeviceShareActions::AddResultTip(uint32_t state) {
    if (state == 2) {
        // An accepted device that cannot be opened here turns to state 2 without the success tip.
        if (m_bDeviceSupported) m_surface.WriteTip(Text(L"IDS_NEX_DEVICESHARE_AcceptSuccess"), false);
        return;
    }
    m_surface.WriteTip(Text(state == 4 ? L"IDS_NEX_DEVICESHARE_Timeout" : L"IDS_NEX_DEVICESHARE_AcceptFailed"), true);
}

void DeviceShareActions::RequestDeviceInfo() {
    const std::wstring text = MakeDeviceInfoRequest(m_u64Din);
    auto fetcher = std::make_unique<BigDataFecher>();
    fetcher->SetResultSink(this);
    BigDataFecher* const raw = fetcher.get();
    // Listed before the request goes out, because OnBigDataResult takes a result just from a
    // fetcher it finds in m_pending.
    m_pending.push_back(std::move(fetcher));
    if (raw->Request(text.c_str(), 0)) {
        m_nDeviceInfoState = 1;
        return;
    }
    // No answer will ever come for it.
    m_pending.pop_back();
    m_nDeviceInfoState = 2;
}

void DeviceShareActions::OnBigDataResult(bool success, IMVData* reply, BigDataFecher* fetcher) {
    plugin::CheckOnMainThread(kTag, "OnBigDataResult");
    const auto entry = std::find_if(m_pending.begin(), m_pending.end(),
                                    [fetcher](const auto& pending) { return pending.get() == fetcher; });
    if (entry == m_pending.end()) return;
    // The fetcher touches nothing of itself after this call, so it may go when the call ends.
    const std::unique_ptr<BigDataFecher> done = std::move(*entry);
    m_pending.erase(entry);
    // Failed until shown otherwise: the early returns below leave state 2, and the next click then
    // gets the unsupported tip.
    m_nDeviceInfoState = 2;
    if (!success) return;
    m_info = ReadDeviceInfoReply(m_u64Din, reply, L"DeviceShare");
    if (!m_info) return;
    m_nDeviceInfoState = 3;
    if (std::exchange(m_bOpenPending, false)) OpenPublicDevice();
}

void DeviceShareActions::OpenPublicDevice() {
    // Having the information is not enough: a device of another type gets the tip too.
    if (m_nDeviceInfoState != 3 || !m_info || m_info->deviceType != kPublicCameraType) {
        m_surface.WriteTip(Text(L"IDS_NEX_DEVICESHARE_UnSupport"), false);
        return;
    }
    if (!m_pWndMgr) return;
    if (CComPtr<IMVData> info = MakePublicCameraInfo(*m_info)) m_pWndMgr->OpenWindow(m_u64Din, info.get(), 2);
}

}  // namespace devicewnd
