/*
 * Writes the account's listed devices into a bundle array in its database and reads them back,
 * with one field table driving both directions. Saving filters the records on their way to the
 * database but keeps the full map in memory, so the held copy can contain more after a save than a
 * later load restores. Loading fills a separate map and puts it in place only if the section was
 * found.
 */
#include "core/devices/device_list_store.h"

#include <array>
#include <memory>

#include "core/devices/bundle_fields.h"
#include "core/session/app_info.h"
#include "core/storage/info_storage.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.device_mgr.device_list_data";

using Field = BundleField<tag_st_device_info>;
using R = tag_st_device_info;
// The stored values, in the order they are written.
constexpr std::array<Field, 14> kFields{{
    {"Din", &R::u64Din},
    {"Admin", &R::dwUserType},
    {"Stat", &R::dwDeviceStatus},
    {"PID", &R::dwProductId},
    {"Name", &R::strName},
    {"Remark", &R::strRemark},
    {"SeriaNum", &R::strSerialNum},
    {"VasFlag", &R::bufVasFlag},
    {"ssobid", &R::dwSSOBid},
    {"sbplat", &R::dwPlatform},
    {"ssbsplat", &R::strSubPlatform},
    {"prdver", &R::dwProductVersion},
    {"sbver", &R::strSSOBid_Version},
    {"sbsver", &R::strSSOBid_SubVersion},
}};

bi_str_utf8 AccountStore() { return GetIndepAppInfo()->GetAppInfo().StoreName(); }

}  // namespace

bool CDeviceListStore::Save(const CDeviceInfoMap::Map& content) {
    // Read once, so that the section edited and the database saved below belong to the same
    // account.
    const bi_str_utf8 account = AccountStore();
    const bool edited =
        GetInfoStorage()->GetOrAddUserSection(account, "DevInfo", "DevList", [&](CBIBundle& list) {
            // The array is built anew from `content` rather than patched, so a device that has
            // left the list also leaves the stored section.
            auto array = bi_create_array();
            for (const auto& [key, record] : content) {
                if (record.dwDeviceStatus != kDeviceStatusListed) continue;
                WriteBundleFields<R>(*array->Add(), record, kFields);
            }
            list.Remove("idInfo");
            list.SetArray("idInfo", std::move(array));
        });
    // The database is saved only if the section could be edited; the held map is replaced either
    // way.
    if (edited) GetInfoStorage()->SaveUserDB(account);
    m_held.Replace(content);
    return true;
}

bool CDeviceListStore::Load() {
    CDeviceInfoMap::Map loaded;
    const bool found =
        GetInfoStorage()->GetUserSection(AccountStore(), "DevInfo", "DevList", [&](const CBIBundle& list) {
            const CBIBundleArray* array = list.GetArray("idInfo");
            // A section without the array counts as zero devices, and the empty result then
            // replaces the held map. A missing section differs: it returns early below and the
            // held map stays.
            const size_t count = array ? array->Count() : 0;
            vxsyslog(VXLOG_INFO, kTag, __LINE__, "device loaded from local DB: count = %d",
                     static_cast<int>(count));
            for (size_t i = 0; i < count; ++i) {
                R d;
                ReadBundleFields<R>(*array->At(i), d, kFields);
                vxsyslog(
                    VXLOG_INFO, kTag, __LINE__,
                    "load devicelist info from cache, deviceInfo: Din = %llu Admin = %u Stat = %u "
                    "ProductID=%u "
                    "Name = %s Remark = %s SerialNum = %s bid=%u platform=%u subplatform=%s productver=%u "
                    "ssobid_ver:%s ssobid_subver:%s",
                    static_cast<unsigned long long>(d.u64Din), d.dwUserType, d.dwDeviceStatus, d.dwProductId,
                    d.strName.c_str(), d.strRemark.c_str(), d.strSerialNum.c_str(), d.dwSSOBid, d.dwPlatform,
                    d.strSubPlatform.c_str(), d.dwProductVersion, d.strSSOBid_Version.c_str(),
                    d.strSSOBid_SubVersion.c_str());
                // A later record under the same key replaces an earlier one.
                loaded.insert_or_assign(CDeviceInfoMap::KeyOf(d), d);
            }
        });
    if (!found) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "no device stored in local DB");
        return true;
    }
    m_held.Replace(loaded);
    return true;
}

void CDeviceListStore::CopyTo(CDeviceInfoMap::Map* out) const { m_held.CopyTo(out); }
