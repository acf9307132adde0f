/*
 * Writes the product and network-link maps to the common info database and reads the product map
 * back. Tables pair each storage key with a record member, and saving and loading products share
 * one table, so their keys cannot drift apart. A save replaces the whole stored array and then
 * saves the database; a load builds a new map. Nothing is cached here.
 */
#include "core/devices/product_info_store.h"

#include <array>
#include <string_view>

#include "core/devices/bundle_fields.h"
#include "core/devices/product_info.h"
#include "core/storage/info_storage.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.device_mgr";

using P = tag_st_product_info;
using L = tag_st_product_netlink_info;

// The stored values of a product, in the order they are written.
constexpr std::array<BundleField<P>, 29> kProductFields{{
    {"ProdId", &P::dwProductId},
    {"DevType", &P::dwDeviceType},
    {"DevSType", &P::dwDeviceSubType},
    {"SMMType", &P::dwSupportMainMsgType},
    {"SFMType", &P::dwSupportFunctionMsgType},
    {"BindType", &P::dwBindType},
    {"WifiType", &P::dwWifiType},
    {"OSType", &P::dwOSType},
    {"RegType", &P::dwRegType},
    {"BroadKey", &P::bufBroadcastKey},
    {"SoftPrfx", &P::strSoftapPrefix},
    {"SoftPass", &P::strSoftapPass},
    {"SofPType", &P::dwSoftapPassType},
    {"WebUrl", &P::strWebUrl},
    {"WebUser", &P::strWebUser},
    {"WebPass", &P::strWebPass},
    {"SWStart", &P::dwSoundWaveStart},
    {"SWEnd", &P::dwSoundWaveEnd},
    {"SWave0", &P::dwSoundWave0},
    {"SWave1", &P::dwSoundWave1},
    {"SWTrans", &P::dwSoundWaveTransfer},
    {"PPropId", &P::dwPubPropertyId},
    {"TempType", &P::dwTemplateType},
    {"OwnApp", &P::dwHasOwnApp},
    {"H5Url", &P::strH5Url},
    {"OwnAppId", &P::dwOwnAppId},
    {"OAPName", &P::strOwnAppPkgName},
    {"DevName", &P::strDeviceName},
    {"ConnType", &P::dwConnectType},
}};

// The product id is a row of its own because the map's key is not written separately.
constexpr std::array<BundleField<L>, 8> kNetLinkFields{{
    {"ProdId", &L::dwProductId},
    {"LinkRstVoice", &L::strLinkResetVoiceDesc},
    {"VolUpTitle", &L::strVolumeTitle},
    {"VolUpCont", &L::strVolumeContent},
    {"VolUpImg", &L::strVolumeUpImg},
    {"VolUpVoice", &L::strVolumeUpVoiceDesc},
    {"StopSoundDesc1", &L::strStopSoundWaveDesc1},
    {"StopSoundDesc2", &L::strStopSoundWaveDesc2},
}};

// Shared by both saves. The section is edited inside the storage's callback; if the section cannot
// be had, the failure text is logged and the database is not saved.
template <class Record, size_t N>
void SaveList(const std::map<uint32_t, Record>& records, std::string_view section, std::string_view arrayName,
              const std::array<BundleField<Record>, N>& fields, const char* sectionFailed) {
    const bool edited = GetInfoStorage()->GetOrAddCommonSection("Product", section, [&](CBIBundle& list) {
        // The old array goes first, so a product that is no longer in `records` does not stay in
        // the store.
        list.Remove(arrayName);
        CBIBundleArray* array = list.SetArray(arrayName, nullptr);
        for (const auto& [id, record] : records) WriteBundleFields<Record>(*array->Add(), record, fields);
    });
    if (!edited) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s", sectionFailed);
        return;
    }
    GetInfoStorage()->SaveCommonDB();
}

}  // namespace

void SaveProductInfoList(const ProductInfoMap& products) {
    SaveList(products, "PidInfo", "PidArray", kProductFields, "SaveProductInfoList: Get PidInfo Failed");
}

void SaveProductNetLinkInfoList(const ProductNetLinkMap& links) {
    SaveList(links, "NetLinkInfo", "NetLinkArray", kNetLinkFields,
             "SaveProductNetLinkInfoList: Get NetLinkInfo Failed");
}

// A missing section and a missing array are logged differently, but both give an empty map.
ProductInfoMap LoadProductInfoList() {
    ProductInfoMap products;
    // `found` speaks only for the section, so the callback sets this flag to tell whether the
    // array was there too.
    bool hasArray = false;
    const bool found = GetInfoStorage()->GetCommonSection("Product", "PidInfo", [&](const CBIBundle& list) {
        const CBIBundleArray* array = list.GetArray("PidArray");
        if (!array) return;
        hasArray = true;
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "ProductInfoList loaded from local DB: count = %d",
                 static_cast<int>(array->Count()));
        for (size_t i = 0; i < array->Count(); ++i) {
            P record;
            // Members without a row in the table, such as `dwConnectNetType` and
            // `dwWifiConfigType`, keep the values of a new record.
            ReadBundleFields<P>(*array->At(i), record, kProductFields);
            LogProductInfo(kTag, record);
            // The key comes from the stored record itself; if an id occurs twice, the later entry
            // wins.
            products.insert_or_assign(record.dwProductId, record);
        }
    });
    if (!found) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "LoadProductInfoList: Query PidInfo Failed");
    } else if (!hasArray) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "LoadProductInfoList: Get PidArray Failed");
    }
    return products;
}
