// The share record of a device-share message (the host's "pInfoData" with the share in
// "pCustomData" and its XML in "xmlData"/"xmlInfo") read into plain fields. The message comes from
// another user: a field of the wrong type or a link parameter that is not a number gives no record
// and a log line (the chat shows a text in its place); a record without the share or its XML still
// reads, with empty texts and device id 0. Nothing here decides what is shown: the owner is the
// chat's peer and the cover is checked against the configured image host by the card. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct IMVData;

namespace devicewnd {

struct DeviceShareRecord {
    uint32_t msgTime = 0;
    uint32_t msgRandom = 0;
    uint32_t sender = 0;
    uint32_t receiver = 0;
    // "nDeviceShareResult"; a message without it is a share not accepted yet.
    uint32_t shareResult = 1;
    std::wstring title;
    std::wstring sourceName;
    std::wstring iconUrl;
    uint64_t deviceId = 0;
    // The owner the link names; the card never shows it, it only logs a mismatch with the peer.
    uint32_t claimedOwner = 0;
    uint32_t publicFlag = 0;
};

std::optional<DeviceShareRecord> ParseShareRecord(IMVData* record);

// The value of `name` in the query of `url` (the text after the first "?", or the whole url).
bool GetUrlQueryParam(std::wstring_view url, std::wstring_view name, std::wstring& value);

// Whether `url` is on the same scheme, host and port as `configured` (an http or https url).
bool IsOnImageHost(std::wstring_view url, std::wstring_view configured);

}  // namespace devicewnd
