// What a device-share card shows, decided from its share record and the chat it is in. The message
// comes from another user, so nothing it names is shown as fact: the owner is the chat's actual
// peer (the sharer, on the receiver's side) or the signed-in account (on the sender's own copy),
// and the cover is used only when it is on the configured image host (else the default picture).
// Host main thread only (names come from the host's contact helpers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devicewnd/device_share_record.h"

namespace devicewnd {

struct DeviceShareCardTexts {
    std::wstring title;
    // "IDS_NEX_DEVICESHARE_SHAREDFROM" or "IDS_NEX_DEVICESHARE_DeviceOwner" and the owner's name.
    std::wstring owner;
    // Empty: the default share picture.
    std::wstring coverUrl;
    // The sender's copy has no link row.
    int32_t height = 0;
};

// `peer` is the account of the chat the message is shown in; `imageHost` any url on the configured
// image host.
DeviceShareCardTexts MakeShareCardTexts(const DeviceShareRecord& share, uint32_t peer, bool selfIsSender,
                                        std::wstring_view imageHost);

// "<nickname>(<account>)" as the host knows the account.
std::wstring GetBuddyDisplayName(uint64_t uin);

// What the chat shows instead of a share message that does not read.
std::wstring ShareFallbackText();

}  // namespace devicewnd
