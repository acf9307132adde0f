/*
 * Turns a flat set of free functions into calls on the objects behind the core's accessors:
 * engine, device manager, file transfers, data-point filter and net channels. Requests go down
 * through those accessors, while results come back through the notify functions and the small-file
 * callbacks, which look up the current notification object at each call and drop the event when
 * there is none. No mutable state is kept here. Initialize has to come first, as it starts the
 * engine and attaches the listener. Several device calls begin by copying the device's record out
 * of the device list and refuse when the lookup fails.
 */
#include "core/device_sdk_api.h"

#include "core/devices/cloud_print.h"

#include "core/devices/device_mgr.h"
#include "core/devices/device_records.h"
#include "core/devices/record_time_ranges.h"
#include "core/hub.h"
#include "core/im_engine.h"
#include "core/im_notify.h"
#include "core/messaging/data_point_filter_mgr.h"
#include "core/session/app_info.h"
#include "core/smallfile/mini_file_trans_impl.h"
#include "core/transport/device_net_channel.h"
#include "core/transport/sharp_device_net_channel.h"
#include "litetransfer/file_transfer_wraper.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace {

// Used when the settings hold no "core.client_id". Its 32 hex digits decode to a guid of 16 bytes.
constexpr const char* kDefaultClientId = "5f3b7d19c4e2a86b0d7f13c95e2b4a71";
// The product and open app id of the app. Both are u32 fields: this is the value the ids wrap to.
constexpr uint32_t kAppProductId = 0xFF1F13C3;

constexpr uint32_t kAllKeyFlags = 0xFFFF;
// Only a device the account may bind itself is bound from the flat API.
constexpr uint32_t kBindableUserType = 2;

// The counts arrive signed and leave unsigned, so this relies on them not being negative: -1 would
// be reported as 18446744073709551615.
void OnMiniFileProgress(uint64_t cookie, int64_t done, int64_t total) {
    if (IIMNotify* notify = GetAppNotify()) {
        notify->OnMiniFileTransferProgress(cookie, static_cast<uint64_t>(done), static_cast<uint64_t>(total));
    }
}

// The data travels with its length and is not promised to be null-terminated, so the receiver must
// read no more than `len` bytes. The result is converted to unsigned, which turns -1 into
// 4294967295.
void OnMiniFileComplete(uint64_t cookie, int32_t result, const uint8_t* data, uint32_t len,
                        const char* fileKey) {
    if (IIMNotify* notify = GetAppNotify()) {
        notify->OnMiniFileTransferComplete(cookie, static_cast<uint32_t>(result),
                                           reinterpret_cast<const char*>(data), len, fileKey);
    }
}

// The core's small-file callback pair.
constexpr tag_st_minifile_callbacks kMiniFileCallbacks{&OnMiniFileProgress, &OnMiniFileComplete};

}  // namespace

namespace DeviceSdkApi {

// The listener is attached only after the engine has started, so a failed start leaves the
// previous listener in place. The unchecked GetAppNotify() relies on a successful start having
// provided the notification object.
bool Initialize(const std::string& dataFolder, NEXEngineEventSink* listener) {
    const bool ok = GetIMEngine()->Initialize(dataFolder);
    if (ok) GetAppNotify()->SetListener(listener);
    return ok;
}

bool InitFileTransfer(const char* recvFolder, const char* thumbFolder) {
    return GetFileTransferWraper()->Init(recvFolder, thumbFolder);
}

// The wrapper's last parameter is not exposed by the flat API; all four calls that start a session
// pass null for it.
void SendFileTo(uint64_t target, const char* path, const tag_bi_buf& withFile,
                const bi_str_utf8& bussinessName, uint64_t* sessionId) {
    GetFileTransferWraper()->SendFileTo(target, path, withFile, bussinessName, sessionId, nullptr);
}

// The pointer type of `target` selects the wrapper's overload that takes a record instead of a
// plain id.
void SendFileToTarget(const tag_st_sender_info* target, const char* path, const tag_bi_buf& withFile,
                      const bi_str_utf8& bussinessName, uint64_t* sessionId) {
    GetFileTransferWraper()->SendFileTo(target, path, withFile, bussinessName, sessionId, nullptr);
}

void UploadFileFTN(const bi_str_utf8& path, uint64_t* sessionId) {
    GetFileTransferWraper()->UploadFileFTN(path, sessionId, nullptr);
}

void DownloadFileFTN(const tag_bi_buf& fileKey, uint64_t* sessionId, uint8_t bThumb) {
    GetFileTransferWraper()->DownloadFileFTN(fileKey, sessionId, bThumb, nullptr);
}

void QuerySessionInfo(uint64_t sessionId, FileTransferSessionInfo* info, CBIBuffer* withFile) {
    GetFileTransferWraper()->QuerySessionInfo(sessionId, info, withFile);
}

void CancelFileTransfer(uint64_t sessionId) { GetFileTransferWraper()->CancelSession(sessionId); }

void NotifyTransferProgress(uint64_t sessionId, uint64_t done, uint64_t total) {
    if (IIMNotify* notify = GetAppNotify()) notify->OnTransferProgress(sessionId, done, total);
}

void NotifyTransferComplete(uint64_t sessionId, uint32_t result) {
    if (IIMNotify* notify = GetAppNotify()) notify->OnTransferComplete(sessionId, result);
}

void NotifyFileInCome(uint64_t sessionId, const tag_st_sender_info* sender) {
    if (IIMNotify* notify = GetAppNotify()) notify->OnFileInCome(sessionId, sender);
}

// Reads and decodes the client identifier on the calling thread, then hands the engine a function
// that fills in the app-info record. That function runs after this one may have returned, so it
// captures the account, the text and the guid by value; capturing by reference would leave it
// reading dead locals.
bool Login(uint64_t account) {
    const std::string clientId = vx::Settings::Instance().GetString("core.client_id", kDefaultClientId);
    // A client identifier that is not even-length hex leaves the guid empty.
    std::optional<CBIBuffer> guid = vx::FromHex(clientId);
    // The login is not abandoned here: it goes on with an empty guid and the identifier's text
    // unchanged.
    if (!guid) vxsyslog(VXLOG_ERROR, "smartdevice.engine", __LINE__, "client identifier is not hexadecimal");
    // Written on "Main", and only when no login is running there.
    return GetIMEngine()->LoginAs(
        [account, clientId, guid = guid.value_or(CBIBuffer())](tag_st_app_info& info) {
            // The identifier is stored in two forms, decoded here and as its hex text on the next
            // line. For the default that is 16 bytes and 32 characters.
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

// The leading :: is essential: without it the name would resolve to this very function and the
// call would recurse without end.
uint64_t GetTinyId() { return ::GetTinyId(); }

void QueryTinyId(uint64_t* tinyId) {
    if (tinyId) *tinyId = ::GetTinyId();
}

// Just the two function pointers are passed on, so the caller's struct may be a temporary.
void InitDataPoint(const DataPointCallbacks& callbacks) {
    GetDataPointFilterMgr()->InitDataPoint(callbacks.onRecv, callbacks.onAck);
}

void SetDataPoint(uint64_t din, const tag_st_data_point* points, uint32_t count, uint32_t cookie,
                  PfnSetDataPointResult callback, bool bWantAck, uint32_t dwExtFlag, uint32_t dwRouteFlags) {
    GetDataPointFilterMgr()->SetDataPoint(din, points, count, cookie, callback, bWantAck, dwExtFlag,
                                          dwRouteFlags);
}

// Has the signature of PfnSetDataPointResult, so it can be given to SetDataPoint directly as its
// callback, which turns the result of a send into a listener event.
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

bool DownloadMiniFile(const std::string& fileId, uint32_t fileType, const std::string& fileKey,
                      uint32_t* cookie) {
    // A local receives the cookie first, so the caller's variable is written only when the task
    // was accepted.
    uint64_t out = 0;
    if (!GetMiniFileTransIMPL()->MiniFileDownloadToFile(fileId, fileType, fileKey, &out,
                                                        kMiniFileCallbacks)) {
        return false;
    }
    // Keeps the low 32 bits of the 64-bit cookie, so 0x100000001 would be handed out as 1, while
    // the progress and completion events carry the full 64-bit value.
    if (cookie) *cookie = static_cast<uint32_t>(out);
    return true;
}

void LoadProductInfoList() { GetDeviceMgr()->LoadProductInfoList(); }

void FetchDeviceList() { GetIMEngine()->FetchDeviceList(); }

void GetDeviceList(std::vector<tag_st_device_info>* out) { GetDeviceMgr()->GetDeviceList(out); }

void GetCachedDeviceList(std::vector<tag_st_device_info>* out) { GetDeviceMgr()->CopyDeviceList(out); }

bool GetDeviceInfo(uint64_t din, tag_st_device_info* out) { return GetDeviceMgr()->GetDeviceInfo(din, out); }

// Works on the cached list, because GetDeviceList may set off a fetch first. Entries without a
// device id are left out: ids 7, 0 and 9 lead to a query for 7 and 9.
bool QueryAllDeviceStatus() {
    std::vector<tag_st_device_info> devices;
    GetCachedDeviceList(&devices);
    std::vector<uint64_t> dins;
    for (const auto& device : devices) {
        if (device.u64Din != 0) dins.push_back(device.u64Din);
    }
    // The emptiness test comes first, so with no usable id the engine is not asked at all.
    return !dins.empty() && GetIMEngine()->QueryDeviceStatus(dins);
}

void FetchProductInfo(uint32_t productId) { GetIMEngine()->FetchProductInfo(productId); }

bool GetProductInfo(uint32_t productId, tag_st_product_info* out) {
    return GetDeviceMgr()->GetProductInfo(productId, out);
}

bool BindDevice(uint64_t din) {
    tag_st_device_info device;
    // The lookup must succeed before the user type is read, since `device` holds nothing
    // meaningful otherwise. The bind token also comes from this record, so the caller needs only
    // the device id.
    if (!GetDeviceInfo(din, &device) || device.dwUserType != kBindableUserType) return false;
    return GetDeviceMgr()->Bind(din, device.bufBindToken, kBindableUserType);
}

bool UnBindDevice(uint64_t din) {
    tag_st_device_info device;
    // The record is fetched purely as a membership test; its contents are not used.
    return GetDeviceInfo(din, &device) && GetIMEngine()->UnBind(din);
}

// Makes no list lookup of its own, unlike its neighbours; the engine's answer is returned as it
// is.
bool SetRemark(uint64_t din, std::string remark) { return GetIMEngine()->SetRemark(din, remark); }

bool ParseRecordTimeRanges(uint64_t din, std::string text, TimeRangeList* out) {
    tag_st_device_info device;
    if (!GetDeviceInfo(din, &device)) return false;
    // The version from the device's record decides how the text is read, so the same text may give
    // different ranges for two devices. For an unknown device this line is not reached and `out`
    // stays untouched.
    return ParseRecordTimeRangeText(device.strSSOBid_Version, text, out);
}

bool SendCloudPrintCmd(uint64_t din, std::string text1, std::string text2, std::string text3,
                       const std::array<uint32_t, 9>& words) {
    tag_st_device_info device;
    if (!GetDeviceMgr()->GetDeviceInfo(din, &device)) return false;
    // The print job needs the serial number and product id as well as the device id; both come
    // from the listed record, which is why an unlisted device is refused before anything is sent.
    return GetCloudDeviceMgr()->SendPrintJob(device.strSerialNum, device.dwProductId, din, text1, text2,
                                             text3, words);
}

// Returns nothing, so an unwritten cookie is the caller's only direct sign of a refusal; preset
// the variable to recognise it.
void UploadMiniFile(const std::string& localPath, uint32_t fileType, uint32_t* cookie) {
    uint64_t out = 0;
    // The upload has to stay the left operand of &&: a null `cookie` then only skips the write
    // below, whereas testing it first would skip the upload itself.
    if (GetMiniFileTransIMPL()->MiniFileUploadFile(localPath, fileType, &out, kMiniFileCallbacks,
                                                   kAllKeyFlags) &&
        cookie) {
        *cookie = static_cast<uint32_t>(out);
    }
}

}  // namespace DeviceSdkApi
