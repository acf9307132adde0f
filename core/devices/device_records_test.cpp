/*
 * Checks the values a freshly made record starts with and that copies of records do not share
 * their texts or buffers. One table holds both kinds of check: default rows read untouched
 * records, while copy rows call a helper template with a lambda that picks the member to test. The
 * helpers make their own records, so the rows do not affect one another.
 */
#include "core/devices/device_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/session/sdk_identity.h"

namespace {

// A copy made by construction and one made by assignment, each changed afterwards, must leave the
// source as it was and each other apart.
template <class Record, class Field>
bool CopiesAreDeep(Field field) {
    // The lambda must return a reference, which is why the callers spell out its return type; by
    // value, the write would land on a temporary and the source would stay empty.
    Record source;
    field(source) = "source";
    Record constructed(source);
    // Declared first and assigned on the next line so that the assignment operator runs; an
    // initialiser here would call the copy constructor a second time.
    Record assigned;
    assigned = source;
    // Both copies change before anything is compared, so text shared with the source would show up
    // in it as "source+constructed" or similar.
    field(constructed) += "+constructed";
    field(assigned) += "+assigned";
    return field(source) == "source" && field(constructed) == "source+constructed" &&
           field(assigned) == "source+assigned";
}

template <class Record, class Field>
bool BufferCopiesAreDeep(Field field) {
    Record source;
    // Replaces the whole buffer, so the helper also suits a member that does not start empty, such
    // as the 16-byte VAS flag.
    field(source) = CBIBuffer{1, 2};
    Record constructed(source);
    Record assigned;
    assigned = source;
    // Appending changes the buffer in place: the copy becomes 1, 2, 3 while the source must still
    // read 1, 2.
    field(constructed).Append(uint8_t{3});
    field(assigned) = CBIBuffer{9};
    return field(source) == (CBIBuffer{1, 2}) && field(constructed) == (CBIBuffer{1, 2, 3});
}

TEST(DeviceRecordsTest, DefaultsAndCopyRules) {
    // Created without braces, so the numbers in the device, product and status rows come from the
    // members' own initialisers and not from zeroing done by the test.
    const tag_st_device_info device;
    const tag_st_product_info product;
    const tag_st_device_status status;
    const tag_st_account_info account;
    struct Row {
        const char* rule;
        bool holds;
    };
    // The conditions, copy helpers included, run while this array is built, before the first
    // expectation. Expected numbers are written out instead of using the header's constants, so a
    // changed constant fails its row.
    const Row rows[] = {
        {"device: status 1", device.dwDeviceStatus == 1},
        {"device: user status 20 (offline)", device.dwUserStatus == 20},
        {"device: product version all ones", device.dwProductVersion == 0xFFFFFFFFu},
        {"device: VAS flag is 16 zero bytes", device.bufVasFlag == CBIBuffer(16, 0)},
        {"device: ids and words 0", device.u64Din == 0 && device.dwProductId == 0 && device.dwUserType == 0 &&
                                        device.dwProductType == 0 && device.bSkipBindOnSetup == 0 &&
                                        device.dwSSOBid == 0 && device.dwPlatform == 0 &&
                                        device.u64NfcId == 0 && device.dwNfcVersion == 0},
        {"device: texts and buffers empty",
         device.strSerialNum.empty() && device.strName.empty() && device.strRemark.empty() &&
             device.strType.empty() && device.strLicenseMd5.empty() && device.strSubPlatform.empty() &&
             device.strSSOBid_Version.empty() && device.strSSOBid_SubVersion.empty() &&
             device.bufSetupData.IsEmpty() && device.bufEcdhPubKey.IsEmpty() &&
             device.bufBindToken.IsEmpty()},
        {"product: all 0 or empty", product.dwProductId == 0 && product.dwBindType == 0 &&
                                        product.dwConnectNetType == 0 && product.dwWifiConfigType == 0 &&
                                        product.dwMatchVerFlag == 0 && product.strDeviceName.empty() &&
                                        product.bufBroadcastKey.IsEmpty() && product.strLinkDescImg.empty()},
        {"status entry: 20 (offline), version 0", status.dwStatus == 20 && status.dwProductVersion == 0 &&
                                                      status.u64Din == 0 && status.bufStatusExtra.IsEmpty()},
        {"account: value 0, buffers empty", account.u64Din == 0 && account.bufAccountToken.IsEmpty() &&
                                                account.bufSessionKey.IsEmpty() &&
                                                account.bufLoginExtra.IsEmpty()},
        {"device: name copies deep",
         CopiesAreDeep<tag_st_device_info>([](tag_st_device_info& r) -> bi_str_utf8& { return r.strName; })},
        {"device: remark copies deep",
         CopiesAreDeep<tag_st_device_info>(
             [](tag_st_device_info& r) -> bi_str_utf8& { return r.strRemark; })},
        {"device: bind token copies deep",
         BufferCopiesAreDeep<tag_st_device_info>(
             [](tag_st_device_info& r) -> tag_bi_buf& { return r.bufBindToken; })},
        {"device: VAS flag copies deep",
         BufferCopiesAreDeep<tag_st_device_info>(
             [](tag_st_device_info& r) -> tag_bi_buf& { return r.bufVasFlag; })},
        {"product: web password copies deep",
         CopiesAreDeep<tag_st_product_info>(
             [](tag_st_product_info& r) -> bi_str_utf8& { return r.strWebPass; })},
        {"product: broadcast key copies deep",
         BufferCopiesAreDeep<tag_st_product_info>(
             [](tag_st_product_info& r) -> tag_bi_buf& { return r.bufBroadcastKey; })},
        {"netlink: texts copy deep",
         CopiesAreDeep<tag_st_product_netlink_info>(
             [](tag_st_product_netlink_info& r) -> bi_str_utf8& { return r.strStopSoundWaveDesc2; })},
        {"account: token copies deep",
         BufferCopiesAreDeep<tag_st_account_info>(
             [](tag_st_account_info& r) -> tag_bi_buf& { return r.bufAccountToken; })},
    };
    // A failed expectation does not end the loop, so one run reports every broken rule; the rule
    // text is printed because the condition alone would show only false.
    for (const Row& row : rows) EXPECT_TRUE(row.holds) << row.rule;
}

}  // namespace
