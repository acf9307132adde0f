/*
 * Sends two kinds of query for a product, one for its record and one for its network-link texts,
 * and turns the answers into records for the sink. A query passes the id check in a free function,
 * is built by the process-wide object and leaves through SendQuery. The wrapper later calls a
 * plain callback, which hands the answer back to the same object. No list of open queries is kept,
 * because the product id comes back in the head. A sink must be set before the first query, since
 * results are delivered without checking for one.
 */
#include "core/devices/product_info.h"

#include <string>

#include "core/devices/device_bind.h"
#include "core/hub.h"
#include "core/messaging/message_field_store.h"
#include "core/messaging/simple_msg_center_wraper.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.device_mgr.product_info";
constexpr const char* kProductCmd = "im_msg.openserver_req";
constexpr const char* kNetLinkCmd = "im_msg.open_smart_c2s";
constexpr uint32_t kProductCSWord = 5;
constexpr int32_t kNetLinkCommand = 305;

using P = tag_st_product_info;

// The answer's product block: integers and texts by field number.
constexpr struct {
    uint32_t dwField;
    // The pointer to member lets ReadProduct fill the integers in one loop; a further integer
    // field needs only a row here.
    uint32_t P::*member;
} kIntFields[] = {
    {1, &P::dwDeviceType},
    {2, &P::dwDeviceSubType},
    {3, &P::dwBindType},
    {4, &P::dwWifiType},
    {8, &P::dwSoftapPassType},
    {12, &P::dwSoundWaveStart},
    {13, &P::dwSoundWaveEnd},
    {14, &P::dwSoundWave0},
    {15, &P::dwSoundWave1},
    {16, &P::dwSoundWaveTransfer},
    {17, &P::dwPubPropertyId},
    {18, &P::dwTemplateType},
    {19, &P::dwHasOwnApp},
    {21, &P::dwOwnAppId},
    {23, &P::dwSupportMainMsgType},
    {24, &P::dwSupportFunctionMsgType},
    {26, &P::dwConnectType},
    {27, &P::dwOSType},
    {28, &P::dwRegType},
    {29, &P::dwConnectNetType},
    {30, &P::dwWifiConfigType},
    {32, &P::dwMatchVerFlag},
};
constexpr struct {
    uint32_t dwField;
    bi_str_utf8 P::*member;
} kTextFields[] = {
    {6, &P::strSoftapPrefix},  {7, &P::strSoftapPass},    {9, &P::strWebUrl},         {10, &P::strWebUser},
    {11, &P::strWebPass},      {20, &P::strH5Url},        {22, &P::strOwnAppPkgName}, {25, &P::strDeviceName},
    {33, &P::strReplyField33}, {34, &P::strReplyField34}, {35, &P::strLinkDescImg},
};
// These fields are named apart from the tables: the key is a buffer and not a text, and the other
// two are also tested for presence.
constexpr uint32_t kBroadcastKeyField = 5;
constexpr uint32_t kConnectNetTypeField = 29;
constexpr uint32_t kWifiConfigTypeField = 30;

// Overwrites each member listed in the tables with the block's value. `dwProductId` is in neither
// table, so the caller must set it.
void ReadProduct(MessageFieldStore& block, P& record) {
    for (const auto& f : kIntFields) record.*f.member = block.GetUInt32(f.dwField);
    for (const auto& f : kTextFields) record.*f.member = block.GetBytes(f.dwField);
    // The key is handed over with its length, so a zero byte inside it does not end it.
    const std::string& key = block.GetBytes(kBroadcastKeyField);
    record.bufBroadcastKey.Assign(key.data(), key.size());
    // Presence is tested, not the value, so a 0 that was sent stays 0. Only a missing field is
    // derived from the bind type: 4 gives 1, 5 gives 2, anything else 0. This must follow the
    // integer loop, which reads the bind type.
    if (!block.Has(kConnectNetTypeField)) {
        record.dwConnectNetType = record.dwBindType == 4 ? 1 : record.dwBindType == 5 ? 2 : 0;
    }
    // The same fallback for the Wi-Fi configuration type: bind types 3, 8 and 9 give 1, the others
    // 0.
    if (!block.Has(kWifiConfigTypeField)) {
        const uint32_t bind = record.dwBindType;
        record.dwWifiConfigType = (bind == 3 || bind == 8 || bind == 9) ? 1 : 0;
    }
}

// The product id a query put into its head's user data.
uint32_t QueriedProduct(const DEVMSG::tagMsgHead* head) {
    // The cast loses nothing, because SendQuery stored a 32-bit id there. Without a head the
    // product is 0.
    return head ? static_cast<uint32_t>(head->ddwUserData) : 0;
}

// The callback is given no owner, so it finds the object through GetProductInfoQuery. The text
// argument is not used.
void OnProductInfoResult(uint32_t error, const uint8_t* data, uint32_t len, bi_str_utf8,
                         const DEVMSG::tagMsgHead* head) {
    GetProductInfoQuery()->OnProductInfoAnswer(error, data, len, head);
}

void OnNetLinkResult(uint32_t error, const uint8_t* data, uint32_t len, bi_str_utf8,
                     const DEVMSG::tagMsgHead* head) {
    GetProductInfoQuery()->OnNetLinkAnswer(error, data, len, head);
}

// Sends `body` as a raw CS message from the account's tiny id; false means that the wrapper
// refused it and no answer will be reported by this path. The head points into `body` and does not
// copy it, so `body` must stay unchanged until SendSimpleCSMsg returns.
bool SendQuery(const char* serviceCmd, uint32_t csWord, uint32_t productId, const std::string& body,
               PfnCSMsgResult callback) {
    DEVMSG::tagMsgHead head;
    head.dwFromUin = GetTinyId();
    head.pBody = reinterpret_cast<const uint8_t*>(body.data());
    head.dwBodyLen = static_cast<uint32_t>(body.size());
    head.dwCSWord = csWord;
    head.ddwUserData = productId;
    return GetSimpleMsgCenterWraper()->SendSimpleCSMsg(serviceCmd, &head, callback);
}

}  // namespace

// The body is the message {1: productId}. On a refusal the sink is called from inside this method,
// before it returns false, with a record that holds only the product id.
bool CProductInfo::QueryProductInfo(uint32_t productId) {
    CheckOnMainTask("CProductInfo::QueryProductInfo");
    P failed;
    failed.dwProductId = productId;
    MessageFieldStore query;
    query.SetUInt32(1, productId);
    std::string body;
    query.SerializeToString(&body, false);
    if (!SendQuery(kProductCmd, kProductCSWord, productId, body, &OnProductInfoResult)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CProductInfo]Query Device Productid send failed");
        m_pSink->OnFetchProductInfo(kDeviceResultNoSender, failed);
        return false;
    }
    return true;
}

bool CProductInfo::QueryProductNetLinkInfo(uint32_t productId) {
    CheckOnMainTask("CProductInfo::QueryProductNetLinkInfo");
    vxsyslog(VXLOG_INFO, kTag, __LINE__,
             "CProductInfo::QueryProductNetLinkInfo %d start==================", static_cast<int>(productId));
    vxsyslog(VXLOG_INFO, kTag, __LINE__,
             "CProductInfo::QueryProductNetLinkInfo %llu tinyId, cmd1: [%d]==================",
             static_cast<unsigned long long>(GetTinyId()), kNetLinkCommand);
    // The request is nested: the inner message is serialized first and travels as bytes in field 2
    // of the outer one. For product 1000000001 the body is {1: 305, 2: {1: 1000000001}}.
    MessageFieldStore inner;
    inner.SetUInt32(1, productId);
    std::string innerBytes;
    inner.SerializeToString(&innerBytes, false);
    MessageFieldStore query;
    query.SetInt32(1, kNetLinkCommand);
    query.SetBytes(2, innerBytes);
    std::string body;
    query.SerializeToString(&body, false);
    if (!SendQuery(kNetLinkCmd, 0, productId, body, &OnNetLinkResult)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "CProductInfo::QueryProductNetLinkInfo failed,send data failed");
        return false;
    }
    return true;
}

// Ends in exactly one sink call: time-out for a non-zero error, send-failed for an unusable
// answer, otherwise the answer's own result with the full record.
void CProductInfo::OnProductInfoAnswer(uint32_t error, const uint8_t* data, uint32_t len,
                                       const DEVMSG::tagMsgHead* head) {
    CheckOnMainTask("CProductInfo::OnProductInfoAnswer");
    P record;
    // The queried id is set before the checks, so that the failure reports also name their
    // product.
    record.dwProductId = QueriedProduct(head);
    if (error != 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CProductInfo]Query Device Productid timeout");
        m_pSink->OnFetchProductInfo(kDeviceResultTimeOut, record);
        return;
    }
    MessageFieldStore answer;
    // Whether the answer is usable is decided below: it needs a product block in field 3 and a
    // non-zero product id in field 2.
    if (data && len) answer.ParseFromArray(data, len);
    MessageFieldStore* block = answer.GetMessage(3);
    if (!block || answer.GetUInt32(2) == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CProductInfo]Query Device Productid failed");
        m_pSink->OnFetchProductInfo(kDeviceResultSendFailed, record);
        return;
    }
    // From here on the id in the answer replaces the one that was queried.
    record.dwProductId = answer.GetUInt32(2);
    ReadProduct(*block, record);
    LogProductInfo(kTag, record);
    // Field 1 is passed on unchanged as the result, so a filled record can arrive with a non-zero
    // result.
    m_pSink->OnFetchProductInfo(answer.GetUInt32(1), record);
}

// Unlike the product answer, a failed or empty one is only logged and the sink hears nothing.
// Otherwise field 2 is the result and field 3 holds the texts as a serialized message.
void CProductInfo::OnNetLinkAnswer(uint32_t error, const uint8_t* data, uint32_t len,
                                   const DEVMSG::tagMsgHead* head) {
    CheckOnMainTask("CProductInfo::OnNetLinkAnswer");
    if (error != 0 || !data || len == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "CProductInfo::OnRecvNetLinkCSReply error_code = %d dwDataLen = %u", static_cast<int>(error),
                 len);
        return;
    }
    MessageFieldStore answer;
    answer.ParseFromArray(data, len);
    const uint32_t cmd = answer.GetUInt32(1);
    const uint32_t code = answer.GetUInt32(2);
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "CProductInfo::OnRecvNetLinkCSReply nCmd = %d nErrorCode = %d",
             static_cast<int>(cmd), static_cast<int>(code));
    MessageFieldStore inner;
    const std::string& innerBytes = answer.GetBytes(3);
    // Without inner bytes there is nothing to parse, but the sink is still called with the
    // answer's code.
    if (!innerBytes.empty()) {
        inner.ParseFromArray(reinterpret_cast<const uint8_t*>(innerBytes.data()),
                             static_cast<uint32_t>(innerBytes.size()));
    }
    tag_st_product_netlink_info record;
    record.dwProductId = QueriedProduct(head);
    // The order of this array is the wire order: entry i takes field 4 + i, so the first text is
    // field 4 and the last of the seven is field 10. Moving an entry would swap texts.
    bi_str_utf8* texts[] = {&record.strLinkResetVoiceDesc, &record.strVolumeTitle,
                            &record.strVolumeContent,      &record.strVolumeUpImg,
                            &record.strVolumeUpVoiceDesc,  &record.strStopSoundWaveDesc1,
                            &record.strStopSoundWaveDesc2};
    uint32_t field = 4;
    for (bi_str_utf8* text : texts) *text = inner.GetBytes(field++);
    vxsyslog(VXLOG_INFO, kTag, __LINE__,
             "[CProductInfo]OnRecvNetLinkCSReply, pid:%u,linkResetVoiceDesc[%s],volumetitle[%s] "
             "volumecontent[%s],volumeupImg[%s], volumeupVoiceDesc[%s], "
             "stopSoundWaveDesc1[%s],stopSoundWaveDesc2[%s]",
             record.dwProductId, record.strLinkResetVoiceDesc.c_str(), record.strVolumeTitle.c_str(),
             record.strVolumeContent.c_str(), record.strVolumeUpImg.c_str(),
             record.strVolumeUpVoiceDesc.c_str(), record.strStopSoundWaveDesc1.c_str(),
             record.strStopSoundWaveDesc2.c_str());
    m_pSink->OnProductNetLinkInfo(code, record);
}

CProductInfo* GetProductInfoQuery() {
    static CProductInfo* query = new CProductInfo;  // lives until the process ends
    return query;
}

bool FetchProductInfo(uint32_t productId) {
    // 999999999 is refused here and 1000000000 goes through. The sink is not told of a refusal at
    // this point.
    if (productId < kMinProductId) return false;
    return GetProductInfoQuery()->QueryProductInfo(productId);
}

bool QueryProductNetLinkInfo(uint32_t productId) {
    if (productId < kMinProductId) return false;
    return GetProductInfoQuery()->QueryProductNetLinkInfo(productId);
}

// Takes the tag from the caller, so that the product store can log loaded records under its own
// tag.
void LogProductInfo(const char* tag, const tag_st_product_info& r) {
    vxsyslog(
        VXLOG_INFO, tag, __LINE__,
        "[CProductInfo]OnFetchProductInfo, pid:%u, name:%s, devicetype: %d, bindtype: %d， mainmsg: %d, "
        "funcmsg: "
        "%d, ostype: %d regtype: %d connecttype: %d connectnettype: %d, wificonfigtype: %d, matchverflag:%d, "
        "linkdescimg:%s",
        r.dwProductId, r.strDeviceName.c_str(), static_cast<int>(r.dwDeviceType),
        static_cast<int>(r.dwBindType), static_cast<int>(r.dwSupportMainMsgType),
        static_cast<int>(r.dwSupportFunctionMsgType), static_cast<int>(r.dwOSType),
        static_cast<int>(r.dwRegType), static_cast<int>(r.dwConnectType),
        static_cast<int>(r.dwConnectNetType), static_cast<int>(r.dwWifiConfigType),
        static_cast<int>(r.dwMatchVerFlag), r.strLinkDescImg.c_str());
}
