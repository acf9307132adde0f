/*
 * Holds the account's device list and turns the outcomes of list, status, binding, product and
 * print requests into application events. Requests leave through helper objects, and their results
 * return to the handlers here, which update the maps, save where needed, announce the change and
 * report the operation. A fetched list replaces the old one and then starts a status query, whose
 * answers fill in further fields of the same records. The handlers that change the server list
 * check for the main task, while reads from elsewhere rely on the locks of the maps, the product
 * tables and the pending bind record.
 */
#include "core/devices/device_mgr.h"

#include <cstdio>
#include <set>

#include "core/hub.h"
#include "core/im_engine.h"
#include "core/im_notify.h"
#include "core/session/app_info.h"
#include "platform/base/log.h"
#include "platform/base/timer.h"

namespace {

constexpr const char* kTag = "smartdevice.device_mgr";
constexpr const char* kTagBind = "smartdevice.device_mgr.bind";
constexpr const char* kTagUnbind = "smartdevice.device_mgr.unbind";
constexpr const char* kTagErase = "smartdevice.device_mgr.erase";
constexpr const char* kTagBinderList = "smartdevice.device_mgr.binder_list";
constexpr const char* kTagStatus = "smartdevice.device_mgr.status_list";

constexpr uint32_t kUserTypeAdmin = 1;
constexpr uint32_t kUserTypeInvited = 2;  // the flat API binds only these

// Bind-notice types and the operation codes they report.
constexpr uint32_t kNoticeFirstAdminUnBind = 1;
constexpr uint32_t kNoticeLastAdminUnBind = 3;
constexpr uint32_t kNoticeListChanged = 4;
constexpr uint32_t kNoticeFirstMember = 5;
constexpr uint32_t kNoticeLastMember = 7;
constexpr uint32_t kNoticeAdminChanged = 8;
// The offset from type 5 is added to this base, so type 5 reports operation 15, type 6 reports 16
// and type 7 reports 17.
constexpr uint32_t kOpFirstMemberNotice = 15;  // for types 5 to 7
constexpr uint32_t kOpAdminChanged = 18;

// The all-products queries run once per process, across accounts too.
std::atomic<bool> g_bProductInfoRequested{false};
std::atomic<bool> g_bNetLinkRequested{false};

using ULL = unsigned long long;

// `Low` and `High` split a 64-bit id for events that carry 32-bit words. For example 0x100000002
// gives 2 and 1, and the receiver rebuilds it as `High << 32 | Low`.
uint32_t Low(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t High(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// Takes the event as a member pointer so that one null check serves each parameterless
// announcement; with no listener set, nothing happens.
void Announce(void (IIMNotify::*event)()) {
    if (IIMNotify* notify = GetAppNotify()) (notify->*event)();
}

// Callers pass din 0 when the result concerns the whole list, and `OnFetchProductInfo` passes a
// product id in its place. A listener therefore has to look at `operation` before it reads the
// first argument.
void ReportOperation(uint64_t din, uint32_t operation, uint32_t result, uint64_t account = 0) {
    if (IIMNotify* notify = GetAppNotify()) notify->OnDeviceOperationRst(din, operation, result, account);
}

std::string UpperHex(const CBIBuffer& bytes) {
    std::string text;
    // Room for two digits and the terminating zero. Byte 0x0A becomes "0A", so the text is twice
    // as long as the buffer and keeps its leading zeros.
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

void PrintProductInfo(const tag_st_product_info& r) {
    // The soft-AP and web passwords are never written to the log.
    vxsyslog(
        VXLOG_INFO, kTag, __LINE__,
        "[CDeviceMgr::PrintProductInfo] ProductInfo: pid:%u, name:%s, devicetype:%u, devicesubtype:%u, "
        "mainmsg:%u, funcmsg:%u, bindtype:%u, wifitype:%u, broadcastkey len:%zu, softapprefix:%s, "
        "softappasstype:%u, weburl:%s, webuser:%s, soundwavestart:%u, soundwaveend:%u, soundwave0:%u, "
        "soundwave1:%u, soundwavetransfer:%u, pubpropertyid:%u, templatetype:%u, hasownapp:%u, h5url:%s, "
        "ownappid:%u, ownapppkgname:%s, connectnettype:%u, wificonfigtype:%u, connecttype:%u, ostype:%u, "
        "regtype:%u, matchverflag:%u, field33:%s, field34:%s, linkdescimg:%s",
        r.dwProductId, r.strDeviceName.c_str(), r.dwDeviceType, r.dwDeviceSubType, r.dwSupportMainMsgType,
        r.dwSupportFunctionMsgType, r.dwBindType, r.dwWifiType, r.bufBroadcastKey.GetSize(),
        r.strSoftapPrefix.c_str(), r.dwSoftapPassType, r.strWebUrl.c_str(), r.strWebUser.c_str(),
        r.dwSoundWaveStart, r.dwSoundWaveEnd, r.dwSoundWave0, r.dwSoundWave1, r.dwSoundWaveTransfer,
        r.dwPubPropertyId, r.dwTemplateType, r.dwHasOwnApp, r.strH5Url.c_str(), r.dwOwnAppId,
        r.strOwnAppPkgName.c_str(), r.dwConnectNetType, r.dwWifiConfigType, r.dwConnectType, r.dwOSType,
        r.dwRegType, r.dwMatchVerFlag, r.strReplyField33.c_str(), r.strReplyField34.c_str(),
        r.strLinkDescImg.c_str());
}

}  // namespace

// Forwards timer ticks to the manager on the main task, where `OnTimer` expects to run. It keeps a
// plain reference, so it must not outlive the manager, which owns it through `m_pStatusTimer`.
class CDeviceMgr::StatusTimer : public CVXTimer {
public:
    explicit StatusTimer(CDeviceMgr& owner) : CVXTimer(0, GetMainTask()), m_owner(owner) {}
    void OnTimer(uint32_t id) override { m_owner.OnTimer(id); }

private:
    CDeviceMgr& m_owner;
};

CDeviceMgr::CDeviceMgr()
    : m_pDeviceBind(std::make_unique<CDeviceBind>(m_mapServerDevice)),
      m_pDeviceUsingState(std::make_unique<CDeviceUsingState>(this)),
      m_pDeviceStatus(std::make_unique<CDeviceStatus>()) {
    // The sinks are set in the body, once all three helpers exist, because results can enter this
    // object from here on. The bind helper also keeps a reference to `m_mapServerDevice`, so the
    // map has to live as long as that helper is in use.
    m_pDeviceBind->SetSink(this);
    m_pDeviceStatus->SetSink(this);
    GetProductInfoQuery()->SetSink(this);
    GetCloudDeviceMgr()->SetPrintSink(this);
}

CDeviceMgr::~CDeviceMgr() { DetachCalls(); }

// ---- Device list ----

bool CDeviceMgr::FetchDeviceList() {
    CheckOnMainTask("CDeviceMgr::FetchDeviceList");
    // Set before the request goes out. A local failure, such as result 5 for tiny id 0, is
    // reported to `OnFetchDeviceList`, which sets the state back to `kNeverFetched`; storing
    // `kFetching` after that would keep later reads from starting a fetch.
    m_dwFetchState = kFetching;
    return m_pDeviceBind->FetchDeviceList(GetTinyId());
}

void CDeviceMgr::GetDeviceList(std::vector<tag_st_device_info>* out) {
    // The caller gets what is held now, possibly nothing, and does not wait for the server. A
    // fresh list is made known later by `OnSvrDeviceListChange`.
    CopyDeviceList(out);
    // Marked here, not when "Main" gets to it, so a second read before then starts no second fetch.
    uint32_t expected = kNeverFetched;
    // Of several concurrent readers, only the one that moves the state from `kNeverFetched` to
    // `kFetching` posts the fetch. A failed fetch moves the state back, so the next read tries
    // again.
    if (m_dwFetchState.compare_exchange_strong(expected, kFetching)) {
        vxsyslog(VXLOG_WARNING, "smartdevice", __LINE__, "FetchDeviceList when UnFetched");
        core::PostToMain<&CDeviceMgr::FetchForRead>("FetchDeviceList", this);
    }
}

bool CDeviceMgr::FetchForRead() {
    // Refused before it reached the manager (no tiny id): no fetch is under way.
    if (GetIMEngine()->FetchDeviceList()) return true;
    uint32_t expected = kFetching;
    // Undone only while the state is still `kFetching`. If a result has arrived in the meantime it
    // has set its own state, and a plain store could wipe out `kFetched`.
    m_dwFetchState.compare_exchange_strong(expected, kNeverFetched);
    return false;
}

void CDeviceMgr::CopyDeviceList(std::vector<tag_st_device_info>* out) const {
    m_mapServerDevice.AppendTo(out);
}

bool CDeviceMgr::GetDeviceInfo(uint64_t din, tag_st_device_info* out) const {
    return m_mapServerDevice.FindByDin(din, out);
}

void CDeviceMgr::UpdateDeviceInfo(const tag_st_device_info& record) { m_mapServerDevice.AddOrUpdate(record); }

bool CDeviceMgr::LoadLocalDeviceData() {
    // In order with the saves on "Main": a load that read the store before a save and put its list
    // in place after it would bring the stale stored list back over the fresh one.
    if (!IsOnMainTask() && GetMainTask()) {
        // Runs the same method again on the main task and returns its result, so the caller waits
        // for the load. Without a main task the load runs on the calling thread.
        return core::SyncOnMain<&CDeviceMgr::LoadLocalDeviceData>("LoadLocalDeviceData", this);
    }
    m_ListStore.Load();
    CDeviceInfoMap::Map stored;
    m_ListStore.CopyTo(&stored);
    // Replaces the whole list and does not merge. If the database had no stored list, the store's
    // held map was left as it was, and that map is what goes in here.
    m_mapServerDevice.Replace(stored);
    return true;
}

bool CDeviceMgr::QueryDeviceStatus(const std::vector<uint64_t>& dins) {
    CheckOnMainTask("CDeviceMgr::QueryDeviceStatus");
    return m_pDeviceStatus->QueryDeviceStatus(dins);
}

bool CDeviceMgr::SetDeviceVasFlag(const std::array<uint32_t, 5>&) { return false; }

void CDeviceMgr::SaveDeviceList() {
    // Works on a copy, so the map's lock is free again before the database is touched and readers
    // on other threads need not wait for the write.
    CDeviceInfoMap::Map content;
    m_mapServerDevice.CopyTo(&content);
    m_ListStore.Save(content);
}

// Joins the products of the listed devices with those already in `products`. The set removes
// duplicates and sorts: devices with products 7, 7 and 0 and a known product 3 give 3, 7. The zero
// is skipped as a device without a product. The caller must hold `m_lockProduct`, because
// `products` is the live map and not a copy.
template <class M>
std::vector<uint32_t> CDeviceMgr::ProductIdsToQuery(const std::vector<tag_st_device_info>& list,
                                                    const M& products) {
    std::set<uint32_t> ids;
    for (const tag_st_device_info& record : list) {
        if (record.dwProductId != 0) ids.insert(record.dwProductId);
    }
    for (const auto& [id, product] : products) ids.insert(id);
    return {ids.begin(), ids.end()};
}

void CDeviceMgr::OnFetchDeviceList(std::vector<tag_st_device_info> list, uint32_t result) {
    CheckOnMainTask("CDeviceMgr::OnFetchDeviceList");
    // A failure leaves the old list in place and reopens the state, so that the next
    // `GetDeviceList` starts another fetch.
    m_dwFetchState = result == 0 ? kFetched : kNeverFetched;
    if (result != 0) {
        ReportOperation(0, kDeviceOpFetchList, result);
        return;
    }
    CDeviceInfoMap::Map old, fresh;
    // Taken before the loop because `Replace` below discards every old record, including fields
    // that the new list does not supply.
    m_mapServerDevice.CopyTo(&old);
    std::vector<uint64_t> dins;
    dins.reserve(list.size());
    for (tag_st_device_info& record : list) {
        if (record.strSerialNum.empty()) {
            vxsyslog(VXLOG_INFO, kTag, __LINE__,
                     "[CDeviceMgr::OnFetchDeviceList]error, null device serial no\n");
            continue;
        }
        const std::string key = CDeviceInfoMap::KeyOf(record);
        // What only the status query supplies survives the new list.
        if (auto known = old.find(key); known != old.end()) {
            const tag_st_device_info& before = known->second;
            record.dwSSOBid = before.dwSSOBid;
            record.dwPlatform = before.dwPlatform;
            record.strSubPlatform = before.strSubPlatform;
            record.strSSOBid_Version = before.strSSOBid_Version;
            record.strSSOBid_SubVersion = before.strSSOBid_SubVersion;
            record.dwProductVersion = before.dwProductVersion;
        }
        // `emplace` keeps the first of two records with the same key, and only that one's din goes
        // into the status query. The queried ids thus match the records that end up in the map.
        if (fresh.emplace(key, record).second) dins.push_back(record.u64Din);
    }
    // The new map must be in place before the announcement, so that a listener reading the list
    // back sees the new content. The status query comes after it too, since `OnDeviceStatus` looks
    // its records up in this map.
    m_mapServerDevice.Replace(fresh);
    SaveDeviceList();
    ReportOperation(0, kDeviceOpFetchList, 0);
    Announce(&IIMNotify::OnSvrDeviceListChange);
    QueryDeviceStatus(dins);

    // `exchange` returns the previous value, so only the first successful list in the process gets
    // in. `list` still contains the records skipped above for an empty serial number, so their
    // products are asked for as well.
    if (!g_bProductInfoRequested.exchange(true)) {
        std::vector<uint32_t> ids;
        {
            std::lock_guard lock(m_lockProduct);
            ids = ProductIdsToQuery(list, m_mapProductInfo);
        }
        // Sent after the lock is released, because `OnFetchProductInfo` takes the same lock to
        // store its result.
        for (uint32_t id : ids) ::FetchProductInfo(id);
    }
    if (!g_bNetLinkRequested.exchange(true)) {
        std::vector<uint32_t> ids;
        {
            std::lock_guard lock(m_lockProduct);
            ids = ProductIdsToQuery(list, m_mapProductNetLink);
        }
        for (uint32_t id : ids) ::QueryProductNetLinkInfo(id);
    }
}

void CDeviceMgr::OnDeviceList(const tag_st_nfc_device_list* list) {
    // A null list counts as an empty one and therefore clears the NFC devices.
    const size_t count = list ? list->vecDevices.size() : 0;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "[CDeviceMgr::OnDeviceList] list size:%u\n",
             static_cast<unsigned>(count));
    CDeviceInfoMap::Map found;
    for (size_t i = 0; i < count; ++i) {
        const tag_st_nfc_device& entry = list->vecDevices[i];
        vxsyslog(
            VXLOG_INFO, kTag, __LINE__,
            "[CDeviceMgr::OnDeviceList]serialNum:%s, name:%s, nfcid:%llu, nfcversion:%d, ecdhpubkey len:%d, "
            "license md5 len:%d",
            entry.strSerialNum.c_str(), entry.strName.c_str(), static_cast<ULL>(entry.u64NfcId),
            static_cast<int>(entry.dwNfcVersion), static_cast<int>(entry.bufEcdhPubKey.GetSize()),
            static_cast<int>(entry.bufLicenseMd5.GetSize()));
        if (entry.strSerialNum.empty()) {
            vxsyslog(VXLOG_INFO, kTag, __LINE__, "[CDeviceMgr::OnDeviceList]error:null device serial no\n");
            continue;
        }
        tag_st_device_info record;
        record.u64Din = entry.u64Din;
        record.u64NfcId = entry.u64NfcId;
        record.dwNfcVersion = entry.dwNfcVersion;
        record.strName = entry.strName;
        record.strType = entry.strType;
        record.dwProductId = entry.dwProductId;
        record.strSerialNum = entry.strSerialNum;
        record.bufSetupData = entry.bufSetupData;
        record.bufBindToken = entry.bufBindToken;
        record.bufEcdhPubKey = entry.bufEcdhPubKey;
        if (!entry.bufLicenseMd5.IsEmpty()) record.strLicenseMd5 = UpperHex(entry.bufLicenseMd5);
        // A later entry with the same key replaces an earlier one here, whereas
        // `OnFetchDeviceList` keeps the first.
        found.insert_or_assign(CDeviceInfoMap::KeyOf(record), record);
    }
    // The whole map is replaced, so a device missing from this list disappears. These records stay
    // apart from the server list until a bind succeeds.
    m_mapNfcDevice.Replace(found);
    Announce(&IIMNotify::OnNfcDeviceListChange);
}

void CDeviceMgr::OnTimer(uint32_t id) {
    CheckOnMainTask("CDeviceMgr::OnTimer");
    if (id != kStatusTimerId) return;
    // The ids are read at each tick, so devices added or removed since the timer was set are taken
    // into account.
    QueryDeviceStatus(m_mapServerDevice.Dins());
}

void CDeviceMgr::StartStatusTimer() {
    // The timer object is made on first use and then kept, so a later bind sets the same timer id
    // again and does not add a second timer.
    if (!m_pStatusTimer) m_pStatusTimer = std::make_unique<StatusTimer>(*this);
    m_pStatusTimer->SetTimer(kStatusTimerMs, kStatusTimerId, 1);
}

// ---- Status ----

void CDeviceMgr::OnDeviceStatus(std::vector<tag_st_device_status> list, uint32_t result) {
    CheckOnMainTask("CDeviceMgr::OnDeviceStatus");
    vxsyslog(VXLOG_INFO, kTagStatus, __LINE__,
             "[CDeviceMgr::OnDeviceStatus] result %d {0: OK, others: fail}, list size:%u",
             static_cast<int>(result), static_cast<unsigned>(list.size()));
    if (result != 0) {
        ReportOperation(0, kDeviceOpQueryStatus, result);
        return;
    }
    for (const tag_st_device_status& status : list) {
        // `FindByDin` hands out a copy, so the changes below reach the list only through
        // `AddOrUpdate` at the end of the loop body.
        tag_st_device_info record;
        if (!m_mapServerDevice.FindByDin(status.u64Din, &record)) {
            vxsyslog(VXLOG_ERROR, kTagStatus, __LINE__,
                     "[CDeviceMgr::OnDeviceStatus],QueryDeviceInfoByDin failed,din:%llu",
                     static_cast<ULL>(status.u64Din));
            continue;
        }
        vxsyslog(VXLOG_INFO, kTagStatus, __LINE__,
                 "[CDeviceMgr::OnDeviceStatus] device[%s,%llu] change status from %d to %d",
                 record.strName.c_str(), static_cast<ULL>(record.u64Din),
                 static_cast<int>(record.dwUserStatus), static_cast<int>(status.dwStatus));
        record.dwUserStatus = status.dwStatus;
        // A zero or an empty string is taken as "not supplied" and the known value stays: a stored
        // platform of 5 survives a status with platform 0. The user status above is different and
        // is overwritten whatever its value.
        if (status.dwSSOBid != 0) record.dwSSOBid = status.dwSSOBid;
        if (status.dwPlatform != 0) record.dwPlatform = status.dwPlatform;
        if (!status.strSubPlatform.empty()) record.strSubPlatform = status.strSubPlatform;
        if (!status.strVersion.empty()) record.strSSOBid_Version = status.strVersion;
        if (!status.strSubVersion.empty()) record.strSSOBid_SubVersion = status.strSubVersion;
        // The version is taken only from a device that is online, and then even a 0 replaces the
        // old value.
        if (status.dwStatus == kUserStatusOnline) record.dwProductVersion = status.dwProductVersion;
        m_mapServerDevice.AddOrUpdate(record);
    }
    // One save and one announcement after the loop cover all the updated records, so the database
    // is not written once per device.
    SaveDeviceList();
    ReportOperation(0, kDeviceOpQueryStatus, 0);
    Announce(&IIMNotify::OnSvrDeviceListChange);
}

// ---- Binding ----

tag_st_device_info CDeviceMgr::PendingBindDevice() const {
    // Returns a copy made under the lock, so the caller can use the record without holding it.
    std::lock_guard lock(m_lockPending);
    return m_PendingBindDevice;
}

bool CDeviceMgr::Bind(uint64_t din, tag_bi_buf bindToken, uint32_t userType) {
    vxsyslog(VXLOG_INFO, kTagBind, __LINE__, "[CDeviceMgr::Bind] Bind din:%llu is_admin:%d, bindtoken len:%d",
             static_cast<ULL>(din), static_cast<int>(userType), static_cast<int>(bindToken.GetSize()));
    // For an invited user the device data comes from the list, and `OnBindResult` later picks it
    // up from the pending record. Other user types leave the pending record as it is, as does a
    // din that is not listed; `OnBindResult` then compares the ids before it uses it.
    if (userType == kUserTypeInvited) {
        tag_st_device_info listed;
        if (m_mapServerDevice.FindByDin(din, &listed)) {
            std::lock_guard lock(m_lockPending);
            m_PendingBindDevice = listed;
        }
    }
    // Waits for the main task. The value returned says whether the request was handed on, not
    // whether the device was bound, which `OnBindResult` reports later.
    return core::SyncOnMain<&CDeviceMgr::SendBind>("Bind", this, din, bindToken, userType);
}

bool CDeviceMgr::SendBind(uint64_t din, tag_bi_buf bindToken, uint32_t userType) {
    return m_pDeviceBind->Bind(GetTinyId(), din, bindToken, GetIndepAppInfo()->GetAppInfo().bufA2, userType);
}

bool CDeviceMgr::UnBind(uint64_t din) {
    CheckOnMainTask("CDeviceMgr::UnBind");
    tag_st_device_info record;
    m_mapServerDevice.FindByDin(din, &record);
    // The role in the local list decides the request: an admin record sends an erase, anything
    // else an unbind. Their results arrive in separate handlers that both end in `OnDeviceGone`,
    // with the operation code telling them apart.
    if (record.dwUserType == kUserTypeAdmin) {
        vxsyslog(VXLOG_INFO, kTagErase, __LINE__, "[CDeviceMgr::Erase] Erase din:%llu",
                 static_cast<ULL>(din));
        return m_pDeviceBind->Erase(GetTinyId(), din);
    }
    vxsyslog(VXLOG_INFO, kTagUnbind, __LINE__, "[CDeviceMgr::UnBind] UnBind din:%llu", static_cast<ULL>(din));
    return m_pDeviceBind->UnBind(GetTinyId(), din);
}

bool CDeviceMgr::SetRemark(uint64_t din, const bi_str_utf8& remark) {
    CheckOnMainTask("CDeviceMgr::SetRemark");
    // The list is not touched yet; the new remark goes in once `OnSetRemarkResult` reports
    // success.
    return m_pDeviceBind->SetRemark(GetTinyId(), din, remark);
}

bool CDeviceMgr::QueryIsDeviceHasBeenBinded(uint32_t productId, const bi_str_utf8& serialNum) {
    CheckOnMainTask("CDeviceMgr::QueryIsDeviceHasBeenBinded");
    return m_pDeviceBind->QueryIsDeviceHasBeenBinded(productId, serialNum);
}

bool CDeviceMgr::FetchBinderListImpl(uint64_t din, uint64_t sequence, uint32_t startIndex, uint32_t count) {
    CheckOnMainTask("CDeviceMgr::FetchBinderListImpl");
    vxsyslog(VXLOG_WARNING, "smartdevice", __LINE__, "FetchBinderListImpl");
    return m_pDeviceBind->FetchBinderList(din, sequence, startIndex, count);
}

bool CDeviceMgr::FetchBinderList(const std::array<uint32_t, 6>& w) {
    // The words are din low, din high, sequence low, sequence high, start index and count. The
    // widening cast must come before the shift, since shifting a 32-bit value by 32 is undefined.
    // Words 2 and 1 give 0x100000002.
    const uint64_t din = w[0] | (static_cast<uint64_t>(w[1]) << 32);
    const uint64_t sequence = w[2] | (static_cast<uint64_t>(w[3]) << 32);
    return FetchBinderListImpl(din, sequence, w[4], w[5]);
}

void CDeviceMgr::OnBindResult(uint64_t din, uint32_t userType, uint32_t result) {
    CheckOnMainTask("CDeviceMgr::OnBindResult");
    vxsyslog(VXLOG_INFO, kTagBind, __LINE__, "[CDeviceMgr::OnBindResult1]  din:%llu is_admin:%d nResult:%d",
             static_cast<ULL>(din), static_cast<int>(userType), static_cast<int>(result));
    if (result == 0) {
        // `device` and `prepared` carry the outcome out of the locked block, so the list update,
        // the save and the announcements run without `m_lockPending`.
        tag_st_device_info device;
        bool prepared = false;
        {
            std::lock_guard lock(m_lockPending);
            // The pending record belongs to this bind only when it names this device (or, from a
            // set-up, a device without an id yet): one left from an earlier bind would overwrite
            // that other device's entry, and an empty one would list a device without a key.
            prepared = !m_PendingBindDevice.strSerialNum.empty() &&
                       (m_PendingBindDevice.u64Din == din || m_PendingBindDevice.u64Din == 0);
            if (prepared) {
                // With product type 0 the device also leaves the NFC map, so it does not appear in
                // both lists. `Remove` goes by product id and serial number, so a pending din that
                // is still 0 does not matter, and a key that is not there changes nothing.
                if (m_PendingBindDevice.dwProductType == 0) {
                    m_mapNfcDevice.Remove(m_PendingBindDevice.dwProductId, m_PendingBindDevice);
                }
                // Writing the din into the pending record itself ties it to this device: a later
                // result for another din no longer passes the check above.
                m_PendingBindDevice.u64Din = din;
                m_PendingBindDevice.dwUserType = userType;
                // Without this status `CDeviceListStore::Save` would leave the new device out of
                // the database, and it would be missing after the next load.
                m_PendingBindDevice.dwDeviceStatus = kDeviceStatusListed;
                m_PendingBindDevice.dwUserStatus = kUserStatusOnline;
                device = m_PendingBindDevice;
            }
        }
        if (prepared) {
            m_mapServerDevice.AddOrUpdate(device);
        } else {
            vxsyslog(VXLOG_WARNING, kTagBind, __LINE__,
                     "[CDeviceMgr::OnBindResult] din:%llu has no pending record: fetching the list",
                     static_cast<ULL>(din));
            GetIMEngine()->FetchDeviceList();
        }
        SaveDeviceList();
        Announce(&IIMNotify::OnSvrDeviceListChange);
        Announce(&IIMNotify::OnNfcDeviceListChange);
        StartStatusTimer();
        ::FetchProductInfo(device.dwProductId);
        ::QueryProductNetLinkInfo(device.dwProductId);
    }
    // Comes last, so that on success a listener reacting to the result finds a prepared device
    // already listed and saved. A failure skips everything above and is only reported.
    ReportOperation(din, kDeviceOpBind, result);
}

void CDeviceMgr::OnUnBindResult(uint64_t din, uint32_t result) {
    CheckOnMainTask("CDeviceMgr::OnUnBindResult");
    vxsyslog(VXLOG_INFO, kTagUnbind, __LINE__, "[CDeviceMgr::OnUnBindResult] din:%llu result:%d",
             static_cast<ULL>(din), static_cast<int>(result));
    OnDeviceGone(din, kDeviceOpUnBind, result);
}

void CDeviceMgr::OnEraseResult(uint64_t din, uint32_t result) {
    CheckOnMainTask("CDeviceMgr::OnEraseResult");
    vxsyslog(VXLOG_INFO, kTagErase, __LINE__, "[CDeviceMgr::OnEraseResult] din:%llu result:%d",
             static_cast<ULL>(din), static_cast<int>(result));
    OnDeviceGone(din, kDeviceOpErase, result);
}

void CDeviceMgr::OnDeviceGone(uint64_t din, uint32_t operation, uint32_t result) {
    // Common end of unbind and erase; a failure leaves the list unchanged. The record is looked up
    // first because `Remove` needs its product id and serial number, not its din. A device that is
    // already gone is no error: the save, the announcement and the report still follow.
    if (result == 0) {
        tag_st_device_info record;
        if (m_mapServerDevice.FindByDin(din, &record)) m_mapServerDevice.Remove(record.dwProductId, record);
        SaveDeviceList();
        Announce(&IIMNotify::OnSvrDeviceListChange);
    }
    ReportOperation(din, operation, result);
}

void CDeviceMgr::OnSetRemarkResult(uint64_t din, uint32_t result, bi_str_utf8 remark) {
    CheckOnMainTask("CDeviceMgr::OnSetRemarkResult");
    if (result == 0) {
        tag_st_device_info record;
        // A device that has left the list since the request is not added again; the result is
        // still reported below.
        if (m_mapServerDevice.FindByDin(din, &record)) {
            record.strRemark = remark;
            m_mapServerDevice.AddOrUpdate(record);  // stored with the next save
        }
        Announce(&IIMNotify::OnSvrDeviceListChange);
    }
    ReportOperation(din, kDeviceOpSetRemark, result);
}

void CDeviceMgr::OnDeviceBindNotify(uint64_t din, uint32_t type, bi_str_utf8 message, uint64_t account) {
    CheckOnMainTask("CDeviceMgr::OnDeviceBindNotify");
    vxsyslog(VXLOG_INFO, kTagUnbind, __LINE__,
             "[CDeviceMgr::OnDeviceBindNotify] din: %llu type:%d msg:%s uin:%llu", static_cast<ULL>(din),
             static_cast<int>(type), message.c_str(), static_cast<ULL>(account));
    if (type >= kNoticeFirstAdminUnBind && type <= kNoticeLastAdminUnBind) {
        if (IIMNotify* notify = GetAppNotify()) notify->OnAdminUnBind(din, type, &message);
        // The list is not edited here. Whatever the notice changed shows up when the fetched list
        // replaces the map in `OnFetchDeviceList`.
        GetIMEngine()->FetchDeviceList();
    } else if (type == kNoticeListChanged) {
        GetIMEngine()->FetchDeviceList();
    } else if (type >= kNoticeFirstMember && type <= kNoticeLastMember) {
        ReportOperation(din, kOpFirstMemberNotice + (type - kNoticeFirstMember), 0, account);
    } else if (type == kNoticeAdminChanged) {
        tag_st_device_info record;
        if (!m_mapServerDevice.FindByDin(din, &record)) {
            // Without a record there is no role to adjust, so the list is fetched and result 0
            // goes out at once, before the new list has arrived.
            GetIMEngine()->FetchDeviceList();
            ReportOperation(din, kOpAdminChanged, 0, account);
            return;
        }
        // `account` is treated as the new admin. If it is the logged-in user, the record becomes
        // an admin's; otherwise a record that was an admin's drops to user type 0. The reported
        // result is 2 in the first case and 1 in the second, so it is not an error code here.
        const bool self = account == GetIndepAppInfo()->GetAppInfo().u64Uin;
        if (self && record.dwUserType != kUserTypeAdmin) {
            record.dwUserType = kUserTypeAdmin;
            m_mapServerDevice.AddOrUpdate(record);
        } else if (!self && record.dwUserType == kUserTypeAdmin) {
            record.dwUserType = 0;
            m_mapServerDevice.AddOrUpdate(record);
        }
        Announce(&IIMNotify::OnSvrDeviceListChange);
        ReportOperation(din, kOpAdminChanged, self ? 2 : 1, account);
    }
}

void CDeviceMgr::OnQueryIsDeviceHasBeenBinded(const bi_str_utf8& serialNum, uint32_t result, uint32_t bound,
                                              uint64_t account, uint64_t din, uint32_t attribute,
                                              const bi_str_utf8& publicName) {
    vxsyslog(VXLOG_INFO, kTagBind, __LINE__,
             "[CDeviceMgr::OnQueryIsDeviceHasBeenBinded] serialnum:%s, result:%d, isbined:%d",
             serialNum.c_str(), static_cast<int>(result), static_cast<int>(bound));
    // The two 64-bit ids travel as low and high words, which makes the order of the six words
    // bound, account low, account high, din low, din high, attribute.
    if (IIMNotify* notify = GetAppNotify()) {
        notify->OnQueryIsDeviceHasBeenBinded(
            serialNum, result, {bound, Low(account), High(account), Low(din), High(din), attribute},
            publicName);
    }
}

void CDeviceMgr::OnAuthReqResult(uint64_t din, uint32_t result, const std::string& message) {
    if (IIMNotify* notify = GetAppNotify()) notify->OnDeviceMgrEvent33(Low(din), High(din), result, message);
}

void CDeviceMgr::OnTransferResult(uint64_t din, uint32_t result, const std::string&) {
    // The message is not passed on, and the fourth word is a constant 0.
    if (IIMNotify* notify = GetAppNotify()) notify->OnDeviceMgrEvent34({Low(din), High(din), result, 0});
}

void CDeviceMgr::OnUsingStateResult(uint32_t word1, std::string text, uint32_t word2) {
    if (IIMNotify* notify = GetAppNotify()) notify->OnDeviceMgrEvent8(word1, std::move(text), word2);
}

void CDeviceMgr::OnUsingStateResultEx(uint32_t word1, std::string text1, std::string text2, uint32_t word2,
                                      uint32_t word3) {
    if (IIMNotify* notify = GetAppNotify()) {
        notify->OnDeviceMgrEvent9(word1, std::move(text1), std::move(text2), word2, word3);
    }
}

void CDeviceMgr::OnFetchBinderList(uint64_t din, uint32_t result, uint64_t sequence, uint32_t indexWord,
                                   const std::vector<tag_st_binder>& binders) {
    vxsyslog(VXLOG_INFO, kTagBinderList, __LINE__,
             "[CDeviceBind::OnReply(FetchBinderList)] CDeviceMgr::OnFetchBinderList");
    if (IIMNotify* notify = GetAppNotify()) {
        // Only the number of binders goes into the event, as its last word, not the entries
        // themselves. The cast is needed because a braced list does not accept the narrowing from
        // `size_t`.
        notify->OnFetchBinderList({Low(din), High(din), result, Low(sequence), High(sequence), indexWord,
                                   static_cast<uint32_t>(binders.size())});
    }
}

void CDeviceMgr::OnSetupComplete(uint64_t din, uint32_t error) {
    // One copy serves the log line, the skip flag and the token, so all three come from the same
    // record even if another thread replaces the pending one.
    const tag_st_device_info pending = PendingBindDevice();
    vxsyslog(VXLOG_INFO, kTagBind, __LINE__,
             "[CDeviceMgr::OnSetupComplete] id is:%llu, error:%d, bindtoken len:%d", static_cast<ULL>(din),
             static_cast<int>(error), static_cast<int>(pending.bufBindToken.GetSize()));
    // A successful set-up normally goes on to an admin bind and returns, leaving the report to
    // `OnBindResult`, so the operation is not reported twice here. With `bSkipBindOnSetup` equal
    // to 1 no bind is sent and the operation is reported at once with result 0. A failed set-up is
    // reported as a failed bind with its own error code.
    if (pending.bSkipBindOnSetup != 1 && error == 0) {
        Bind(din, pending.bufBindToken, kUserTypeAdmin);
        return;
    }
    if (error != 0) {
        vxsyslog(
            VXLOG_ERROR, kTagBind, __LINE__,
            "[CDeviceMgr::OnSetupComplete] device register failed, setup device through nfc failed,error:%d",
            static_cast<int>(error));
    }
    ReportOperation(din, kDeviceOpBind, error);
}

// ---- Products ----

bool CDeviceMgr::FetchProductInfo(uint32_t productId) {
    CheckOnMainTask("CDeviceMgr::FetchProductInfo");
    ::QueryProductNetLinkInfo(productId);
    // The leading `::` selects the global function; without it the method would call itself. The
    // return value speaks only for this request, not for the net-link query sent before it.
    return ::FetchProductInfo(productId);
}

bool CDeviceMgr::GetProductInfo(uint32_t productId, tag_st_product_info* out) const {
    std::lock_guard lock(m_lockProduct);
    auto it = m_mapProductInfo.find(productId);
    if (it == m_mapProductInfo.end()) return false;
    // Copied while the lock is held, since a result arriving on the main task may overwrite the
    // entry. A null `out` turns the call into a test for presence.
    if (out) *out = it->second;
    return true;
}

void CDeviceMgr::LoadProductInfoList() {
    // The store is read before the lock is taken, so readers are not held up by it. The records
    // are then merged in, and products known only in memory stay.
    const ProductInfoMap stored = ::LoadProductInfoList();
    std::lock_guard lock(m_lockProduct);
    for (const auto& [id, record] : stored) m_mapProductInfo.insert_or_assign(id, record);
}

void CDeviceMgr::OnFetchProductInfo(uint32_t result, const tag_st_product_info& record) {
    CheckOnMainTask("CDeviceMgr::OnFetchProductInfo");
    if (result == 0) {
        ProductInfoMap products;
        {
            std::lock_guard lock(m_lockProduct);
            m_mapProductInfo.insert_or_assign(record.dwProductId, record);
            // The save takes the full table, so a copy is made under the lock, and the logging and
            // writing happen after its release.
            products = m_mapProductInfo;
        }
        PrintProductInfo(record);
        SaveProductInfoList(products);
    }
    // Also sent on failure, so `record` must name its product even when the rest of it was not
    // filled.
    ReportOperation(record.dwProductId, kDeviceOpProductInfo, result);
}

void CDeviceMgr::OnProductNetLinkInfo(uint32_t result, const tag_st_product_netlink_info& r) {
    CheckOnMainTask("CDeviceMgr::OnProductNetLinkInfo");
    vxsyslog(VXLOG_INFO, kTag, __LINE__,
             "[CDeviceMgr::OnProductNetLinkInfo] Query Device Productid %d result %d end==================",
             static_cast<int>(r.dwProductId), static_cast<int>(result));
    // A failure ends here with just the log line: no operation is reported, and a record from an
    // earlier answer stays in use.
    if (result != 0) return;
    ProductNetLinkMap links;
    {
        std::lock_guard lock(m_lockProduct);
        m_mapProductNetLink.insert_or_assign(r.dwProductId, r);
        // Copied for the same reason as the product table: the save below runs without the lock.
        links = m_mapProductNetLink;
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__,
             "[CDeviceMgr::PrintProductNetLinkInfo], pid:%u,linkResetVoiceDesc[%s],volumetitle[%s] "
             "volumecontent[%s],volumeupImg[%s], volumeupVoiceDesc[%s], "
             "stopSoundWaveDesc1[%s],stopSoundWaveDesc2[%s]",
             r.dwProductId, r.strLinkResetVoiceDesc.c_str(), r.strVolumeTitle.c_str(),
             r.strVolumeContent.c_str(), r.strVolumeUpImg.c_str(), r.strVolumeUpVoiceDesc.c_str(),
             r.strStopSoundWaveDesc1.c_str(), r.strStopSoundWaveDesc2.c_str());
    SaveProductNetLinkInfoList(links);
}

// ---- Cloud print ----

bool CDeviceMgr::SendCloudPrintCmd(const bi_str_utf8& serialNum, uint32_t productId, uint64_t din,
                                   const bi_str_utf8& text1, const bi_str_utf8& text2,
                                   const bi_str_utf8& text3, const std::array<uint32_t, 9>& words) {
    vxsyslog(VXLOG_INFO, "smartdevice.device_mgr.clouddevice", __LINE__,
             "[CDeviceMgr::SendCloudPrintCmd]sn:%s,pid:%u", serialNum.c_str(), productId);
    return GetCloudDeviceMgr()->SendCloudPrintCmd(serialNum, productId, din, text1, text2, text3, words);
}

void CDeviceMgr::OnPrintJobNotify(uint32_t eventType, bi_str_utf8 jobId, uint64_t din, uint32_t eventValue) {
    vxsyslog(VXLOG_INFO, "smartdevice.device_mgr.clouddevice", __LINE__,
             "[CDeviceMgr::OnPrintJobNotify] eventType:%d jobId:%s din:%llu eventValue:%d",
             static_cast<int>(eventType), jobId.c_str(), static_cast<unsigned long long>(din),
             static_cast<int>(eventValue));
    if (IIMNotify* notify = GetAppNotify()) notify->OnPrintJobNotify(eventType, jobId, din, eventValue);
}

// The constructor hands `this` to several sinks. As the object is never deleted, those pointers
// stay valid even while other statics are being destroyed at exit.
CDeviceMgr* GetDeviceMgr() {
    // A function-local static is made once, under the initialisation lock the language gives it.
    static CDeviceMgr* mgr = new CDeviceMgr;  // lives until the process ends
    return mgr;
}
