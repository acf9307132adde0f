#include "core/device_sdk_api.h"

#include "core/session/app_info.h"
#include "core/devices/device_mgr.h"
#include "core/hub.h"
#include "core/im_engine.h"
#include "core/im_notify.h"
#include "core/messaging/data_point_filter_mgr.h"
#include "core/transport/device_net_channel.h"
#include "core/transport/sharp_device_net_channel.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace {

constexpr const char* kDefaultClientId = "5f3b7d19c4e2a86b0d7f13c95e2b4a71";
// The product and open app id of the app. Both are u32 fields: this is the value the ids wrap to.
constexpr uint32_t kAppProductId = 0xFF1F13C3;

}  // namespace

namespace DeviceSdkApi {

bool Initialize(const std::string& dataFolder, IAppNotifyListener* listener) {
    const bool ok = GetIMEngine()->Initialize(dataFolder);
    if (ok) GetAppNotify()->SetListener(listener);
    return ok;
}

void InitFileTransfer() {
    vxsyslog(VXLOG_WARNING, "smartdevice.engine", __LINE__,
             "InitFileTransfer: the file transfer is not available yet");
}

bool Login(uint64_t account) {
    const std::string clientId = vx::Settings::Instance().GetString("core.client_id", kDefaultClientId);
    // A client identifier that is not even-length hex leaves the guid empty.
    std::optional<CBIBuffer> guid = vx::FromHex(clientId);
    if (!guid) vxsyslog(VXLOG_ERROR, "smartdevice.engine", __LINE__, "client identifier is not hexadecimal");
    // Written on "Main", and only when no login is running there.
    return GetIMEngine()->LoginAs(
        [account, clientId, guid = guid.value_or(CBIBuffer())](tag_st_app_info& info) {
            info.bufGuid = guid;
            info.bufClientId = CBIBuffer(std::string_view(clientId));
            info.dwPidFlag = 101;
            info.strOsName = "android";
            info.strOsVersion = "4.4.2";
            info.dwAppType = 2;
            info.dwProductId = kAppProductId;
            info.dwOpenAppId = kAppProductId;
            info.u64Uin = account;
        });
}

void LoadLocalInfo() {
    GetIndepAppInfo()->loadAppInfo();
    GetDeviceMgr()->LoadLocalDeviceData();
}

uint64_t GetTinyId() { return ::GetTinyId(); }

void QueryTinyId(uint64_t* tinyId) {
    if (tinyId) *tinyId = ::GetTinyId();
}

void InitDataPoint(const DataPointCallbacks& callbacks) {
    GetDataPointFilterMgr()->InitDataPoint(callbacks.onRecv, callbacks.onAck);
}

void SetDataPoint(uint64_t din, const tag_st_data_point* points, uint32_t count, uint32_t cookie,
                  PfnSetDataPointResult callback, bool bWantAck, uint32_t dwExtFlag, uint32_t dwRouteFlags) {
    GetDataPointFilterMgr()->SetDataPoint(din, points, count, cookie, callback, bWantAck, dwExtFlag,
                                          dwRouteFlags);
}

void NotifySendCCDataPointAskAckResult(uint32_t error, uint64_t peer, uint32_t cookie) {
    if (IIMNotify* notify = GetAppNotify()) notify->OnSendCCDataPointAskAckResult(error, peer, cookie);
}

void SetDeviceNetChannel(IDeviceNetSendCallback* owner, uint32_t flag) {
    GetDeviceNetChannel()->SetSendCallback(owner, flag);
}

int32_t OnDeviceNetChannelRecv(uint32_t seqWord, const char* serviceCmd, const uint8_t* data, uint32_t len) {
    return GetDeviceNetChannel()->OnNetRecv(seqWord, serviceCmd, data, len);
}

void OnDeviceNetChannelTimeOut(uint32_t cookie, int32_t reason) {
    GetDeviceNetChannel()->OnNetTimeOut(cookie, reason);
}

int32_t SendSharpCSMsg(uint64_t din, uint32_t multiVideo, const tag_bi_buf& payload, tag_pt_cs_rq* rq) {
    return GetSharpDeviceNetChannel()->SendSharpCSMsg(din, multiVideo, payload, rq) ? 1 : 0;
}

void SetSharpCSSink(ISharpCSSink* sink) { GetSharpDeviceNetChannel()->SetSharpSink(sink); }

}  // namespace DeviceSdkApi
