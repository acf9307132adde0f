// The flat API through which the plug-in engine and the camera code reach the core.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/devices/device_records.h"
#include "platform/base/buffer.h"

class NEXEngineEventSink;
struct tag_st_dp_source;
struct tag_st_data_point;
struct tag_pt_cs_rq;
struct tag_st_device_info;
struct tag_st_product_info;
struct tag_st_sender_info;
struct TimeRangeList;
class IDeviceNetSendCallback;
class ISharpCSSink;
struct FileTransferSessionInfo;

namespace DeviceSdkApi {

// The data-point callback pair: received data points, and acknowledged data points.
struct DataPointCallbacks {
    void (*onRecv)(const tag_st_dp_source* source, const char* apiName, uint32_t apiNameLen,
                   const tag_st_data_point* points, uint32_t count);
    void (*onAck)(uint64_t sender, uint32_t senderType, uint32_t cookie, const tag_st_data_point* points,
                  uint32_t count);
};

// Hands the callback pair to the data-point manager.
void InitDataPoint(const DataPointCallbacks& callbacks);
// The result of a data-point send: error code (0 success), peer, cookie.
using PfnSetDataPointResult = void (*)(uint32_t error, uint64_t din, uint32_t cookie);
// Sends "set_data_point" with the points on the calling thread; the callback hears the one result.
// The plug-in passes NotifySendCCDataPointAskAckResult, want-ack 1, 0xFFFFFFFF and 1.
void SetDataPoint(uint64_t din, const tag_st_data_point* points, uint32_t count, uint32_t cookie,
                  PfnSetDataPointResult callback, bool bWantAck, uint32_t dwExtFlag, uint32_t dwRouteFlags);
// IIMNotify::OnSendCCDataPointAskAckResult.
void NotifySendCCDataPointAskAckResult(uint32_t error, uint64_t peer, uint32_t cookie);

// Starts the core (it creates "Main"; call it first, once) and sets the listener, which may be null.
bool Initialize(const std::string& dataFolder, NEXEngineEventSink* listener);
// The file transfer. Its sessions report through OnTransferProgress, OnTransferComplete (exactly
// once per session that a call started) and OnFileInCome. The calls that start a session write its
// id (none when the target is 0 or InitFileTransfer was not called); they and the query run on
// "Main" and wait for it there (in place when called on "Main", as from a listener's call).
// Creates the lite transfer with its own thread, once; the thumbnail folder may be null or empty.
bool InitFileTransfer(const char* recvFolder, const char* thumbFolder);
// A local file to a device, with the "with file" bytes and business name the device receives.
void SendFileTo(uint64_t target, const char* path, const tag_bi_buf& withFile,
                const bi_str_utf8& bussinessName, uint64_t* sessionId);
// As SendFileTo; reads only the record's u64TargetId.
void SendFileToTarget(const tag_st_sender_info* target, const char* path, const tag_bi_buf& withFile,
                      const bi_str_utf8& bussinessName, uint64_t* sessionId);
// A local file to the file server; once the session has succeeded, QuerySessionInfo gives its file
// key for 5 s.
void UploadFileFTN(const bi_str_utf8& path, uint64_t* sessionId);
// The file (or, with bThumb, the thumbnail) that a file key names, from the file server.
void DownloadFileFTN(const tag_bi_buf& fileKey, uint64_t* sessionId, uint8_t bThumb);
// The session's record, all zero for an unknown session (records go 5 s after the result).
// `info.pWithFile` points into the record; a caller that may outlive the record passes `withFile`
// and reads the bytes copied there instead.
void QuerySessionInfo(uint64_t sessionId, FileTransferSessionInfo* info, CBIBuffer* withFile = nullptr);
// Ends the session with status 32; on the calling thread.
void CancelFileTransfer(uint64_t sessionId);
// IIMNotify::OnTransferProgress, OnTransferComplete and OnFileInCome.
void NotifyTransferProgress(uint64_t sessionId, uint64_t done, uint64_t total);
void NotifyTransferComplete(uint64_t sessionId, uint32_t result);
void NotifyFileInCome(uint64_t sessionId, const tag_st_sender_info* sender);
// On "Main": stores the app-info record of the account and starts the login; the outcome arrives
// as OnLogin. While a login runs the call is refused (logged) and the record is left as it is.
// True once posted.
bool Login(uint64_t account);
// Restores the account's stored tiny id, tickets and device list. In place.
void LoadLocalInfo();
// The account's tiny id; 0 before a login succeeded.
uint64_t GetTinyId();
void QueryTinyId(uint64_t* tinyId);

// The device-net channel: the host side installs its sender (null: none) and the framing flag,
// then feeds replies, pushes and time-outs back, from any thread.
void SetDeviceNetChannel(IDeviceNetSendCallback* owner, uint32_t flag);
// 1 when handed on, 0 for bad input.
int32_t OnDeviceNetChannelRecv(uint32_t seqWord, const char* serviceCmd, const uint8_t* data, uint32_t len);
void OnDeviceNetChannelTimeOut(uint32_t cookie, int32_t reason);

// The sharp channel of the camera code. The send runs on "Main" and answers 1 when the request left.
int32_t SendSharpCSMsg(uint64_t din, uint32_t multiVideo, const tag_bi_buf& payload, tag_pt_cs_rq* rq);
void SetSharpCSSink(ISharpCSSink* sink);

// Devices, products, small files, cloud print, recorded time ranges and the transfer notices.

// In place unless said otherwise; the requests are posted to "Main" and report through the listener.
void LoadProductInfoList();
void FetchDeviceList();
// The device list; fetched first when it was never fetched.
void GetDeviceList(std::vector<tag_st_device_info>* out);
void GetCachedDeviceList(std::vector<tag_st_device_info>* out);
bool GetDeviceInfo(uint64_t din, tag_st_device_info* out);
// Asks the status of every listed device with a device id; false when there is none.
bool QueryAllDeviceStatus();
void FetchProductInfo(uint32_t productId);
bool GetProductInfo(uint32_t productId, tag_st_product_info* out);
// Binds a listed device whose user type is 2 with its bind token; false for any other.
bool BindDevice(uint64_t din);
// False for a device the list does not hold.
bool UnBindDevice(uint64_t din);
bool SetRemark(uint64_t din, std::string remark);
// The ranges of a listed device's recordings in `text`, read by the device's version (see
// record_time_ranges.h); false for an unknown device, no version, a parse failure or no range.
bool ParseRecordTimeRanges(uint64_t din, std::string text, TimeRangeList* out);

// Queue a small-file download to a file or an upload of a local file (key flags 0xFFFF); progress
// and the one completion arrive as OnMiniFileTransferProgress / OnMiniFileTransferComplete on the
// transfer's thread. A refused task (bad arguments, full queue) writes no cookie, and a refused
// download answers false.
bool DownloadMiniFile(const std::string& fileId, uint32_t fileType, const std::string& fileKey,
                      uint32_t* cookie);
void UploadMiniFile(const std::string& localPath, uint32_t fileType, uint32_t* cookie);
// Sends a print command to a listed device, whatever the file type in the first word (0 included);
// false when the device is not listed or the command could not be sent. The outcome arrives as
// OnPrintJobNotify.
bool SendCloudPrintCmd(uint64_t din, std::string text1, std::string text2, std::string text3,
                       const std::array<uint32_t, 9>& words);

}  // namespace DeviceSdkApi
