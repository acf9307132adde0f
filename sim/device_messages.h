// What a simulated device sends as conversation messages: the JSON bodies of its voice (10003),
// picture or video (10004) and text (10007) data points, pushed to the account, and its media put
// where the account fetches it: on the file server's HTTP side under the file key of the device's
// upload, or on the small-file server under its file id with the content's key. Written from the
// body and key layouts by hand. Thread-safe as the services it uses are.
#pragma once

#include <cstdint>
#include <string>

#include "sim/backend_devices.h"
#include "sim/ftn_http_server.h"
#include "sim/small_file_server.h"

namespace sim {

inline constexpr uint32_t kVoiceMsgProperty = 10003;
inline constexpr uint32_t kStructMsgProperty = 10004;
inline constexpr uint32_t kTextMsgProperty = 10007;

// Where a message's medium is: the body fields that name it.
struct DeviceMedia {
    enum Kind { kFileKey, kUrl, kMiniFile } kind = kFileKey;
    std::string strValue;      // Base64 file key, URL or small-file id
    std::string strSecondKey;  // a small file's key, which the content is checked against
};

// The device `din`'s upload `fileId` of `content` named `name`: offered for download at the HTTP
// side under the download key the file server hands out for it ("dkey-<fileId>").
DeviceMedia StageOnFileServer(FtnHttpServer& http, uint64_t din, const std::string& fileId,
                              const std::string& name, const std::string& content);
DeviceMedia StageOnSmallFileServer(SmallFileServer& server, const std::string& content);

// The bodies, "msg_time" first.
std::string VoiceMessageBody(uint32_t time, uint32_t duration, const DeviceMedia& media);
std::string PictureMessageBody(uint32_t time, const std::string& title, bool video, const DeviceMedia& cover,
                               const DeviceMedia& media);
std::string TextMessageBody(uint32_t time, const std::string& text);

// Pushes one message data point of the device to the account.
void SendDeviceMessage(DeviceService& devices, uint64_t din, uint32_t property, const std::string& body);

}  // namespace sim
