// The value records the device manager keeps and hands out: the device and product records the
// flat API copies to the plug-in, the status entry, the product's network-link texts, the set-up
// entry, and the contexts the binding requests carry. Plain values: every copy is deep, and a
// record is never shared between threads (readers get copies).
#pragma once

#include <cstdint>
#include <vector>

#include "core/transport/cs_records.h"
#include "platform/base/buffer.h"

// Values of `tag_st_device_info::dwDeviceStatus` and `dwUserStatus`.
inline constexpr uint32_t kDeviceStatusNew = 1;
inline constexpr uint32_t kDeviceStatusListed = 3;  // delivered by the server list or a bind result
inline constexpr uint32_t kUserStatusOffline = 20;
inline constexpr uint32_t kUserStatusOnline = 10;
inline constexpr size_t kVasFlagSize = 16;

// One device of the account. The serial number and product id key it in the manager's maps.
struct tag_st_device_info {
    bi_str_utf8 strSerialNum;
    tag_bi_buf bufSetupData;
    tag_bi_buf bufReserved1;
    uint32_t dwProductId = 0;
    uint64_t u64Din = 0;
    uint32_t dwUserType = 0;  // 1: the account administers the device
    bi_str_utf8 strName;
    bi_str_utf8 strRemark;
    bi_str_utf8 strType;
    bi_str_utf8 strLicenseMd5;  // upper-case hex
    uint32_t dwDeviceStatus = kDeviceStatusNew;
    uint32_t dwUserStatus = kUserStatusOffline;
    uint32_t dwProductType = 0;
    uint8_t bSkipBindOnSetup = 0;
    uint32_t dwSSOBid = 0;
    uint32_t dwPlatform = 0;
    bi_str_utf8 strSubPlatform;
    bi_str_utf8 strSSOBid_Version;
    bi_str_utf8 strSSOBid_SubVersion;
    uint32_t dwProductVersion = 0xFFFFFFFF;
    uint64_t u64NfcId = 0;
    uint32_t dwNfcVersion = 0;
    tag_bi_buf bufEcdhPubKey;
    tag_bi_buf bufReserved2;
    tag_bi_buf bufBindToken;
    tag_bi_buf bufReserved3;
    tag_bi_buf bufReserved4;
    tag_bi_buf bufReserved5;
    tag_bi_buf bufVasFlag = tag_bi_buf(kVasFlagSize, 0);
};

// One product; the comments give the field of the product-information reply that fills it.
struct tag_st_product_info {
    uint32_t dwProductId = 0;
    bi_str_utf8 strDeviceName;              // 25
    uint32_t dwDeviceType = 0;              // 1
    uint32_t dwDeviceSubType = 0;           // 2
    uint32_t dwSupportMainMsgType = 0;      // 23
    uint32_t dwSupportFunctionMsgType = 0;  // 24
    uint32_t dwBindType = 0;                // 3
    uint32_t dwWifiType = 0;                // 4
    tag_bi_buf bufBroadcastKey;             // 5
    bi_str_utf8 strSoftapPrefix;            // 6
    bi_str_utf8 strSoftapPass;              // 7
    uint32_t dwSoftapPassType = 0;          // 8
    bi_str_utf8 strWebUrl;                  // 9
    bi_str_utf8 strWebUser;                 // 10
    bi_str_utf8 strWebPass;                 // 11
    uint32_t dwSoundWaveStart = 0;          // 12
    uint32_t dwSoundWaveEnd = 0;            // 13
    uint32_t dwSoundWave0 = 0;              // 14
    uint32_t dwSoundWave1 = 0;              // 15
    uint32_t dwSoundWaveTransfer = 0;       // 16
    uint32_t dwPubPropertyId = 0;           // 17
    uint32_t dwTemplateType = 0;            // 18
    uint32_t dwHasOwnApp = 0;               // 19
    bi_str_utf8 strH5Url;                   // 20
    uint32_t dwOwnAppId = 0;                // 21
    bi_str_utf8 strOwnAppPkgName;           // 22
    uint32_t dwConnectNetType = 0;          // 29, else derived from the bind type
    uint32_t dwWifiConfigType = 0;          // 30, else derived from the bind type
    uint32_t dwConnectType = 0;             // 26
    uint32_t dwOSType = 0;                  // 27
    uint32_t dwRegType = 0;                 // 28
    uint32_t dwMatchVerFlag = 0;            // 32
    bi_str_utf8 strReplyField33;            // 33
    bi_str_utf8 strReplyField34;            // 34
    bi_str_utf8 strLinkDescImg;             // 35
};

// The network-link texts of a product.
struct tag_st_product_netlink_info {
    uint32_t dwProductId = 0;
    bi_str_utf8 strLinkResetVoiceDesc;
    bi_str_utf8 strVolumeTitle;
    bi_str_utf8 strVolumeContent;
    bi_str_utf8 strVolumeUpImg;
    bi_str_utf8 strVolumeUpVoiceDesc;
    bi_str_utf8 strStopSoundWaveDesc1;
    bi_str_utf8 strStopSoundWaveDesc2;
};

// One entry of a status answer.
struct tag_st_device_status {
    uint64_t u64Din = 0;
    tag_bi_buf bufStatusExtra;
    uint32_t dwStatus = kUserStatusOffline;
    uint32_t dwSSOBid = 0;
    uint32_t dwPlatform = 0;
    bi_str_utf8 strSubPlatform;
    bi_str_utf8 strVersion;
    bi_str_utf8 strSubVersion;
    uint32_t dwProductVersion = 0;
};

// One device found by a local set-up; fills the device-record members of the same names
// (`bufLicenseMd5` becomes `strLicenseMd5`).
struct tag_st_nfc_device {
    uint64_t u64Din = 0;
    uint64_t u64NfcId = 0;
    uint32_t dwNfcVersion = 0;
    bi_str_utf8 strName;
    bi_str_utf8 strType;
    uint32_t dwProductId = 0;
    bi_str_utf8 strSerialNum;
    tag_bi_buf bufSetupData;
    tag_bi_buf bufBindToken;
    tag_bi_buf bufEcdhPubKey;
    tag_bi_buf bufLicenseMd5;
};

// Contexts of the binding requests, attached as a request's `pContext`.
struct tag_pt_bind_info : tag_pt_obj {  // bind, unbind and erase
    uint64_t u64Din = 0;
};
struct tag_pt_remark_info : tag_pt_obj {
    uint64_t u64Din = 0;
    bi_str_utf8 strRemark;
};
struct tag_pt_is_device_binded_info : tag_pt_obj {
    bi_str_utf8 strSerialNum;
};
struct tag_pt_auth_info : tag_pt_obj {  // binder list
    uint64_t u64Din = 0;
};

// The set-up list handed to the device manager with `IIMNotify::OnDeviceList`.
struct tag_st_nfc_device_list {
    std::vector<tag_st_nfc_device> vecDevices;
};

// One entry of a device's binder list.
struct tag_st_binder {
    uint64_t u64Uin = 0;
    uint32_t dwValue = 0;
};
