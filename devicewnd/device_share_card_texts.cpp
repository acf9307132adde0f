/*
 * Turns a parsed share record into the strings, cover address and height that the card displays.
 * MakeShareCardTexts picks the owner from the chat rather than from the message, then words the
 * title for the side that is looking. Patterns come from the plug-in's string table, and FillIn
 * puts names into them.
 */
#include "devicewnd/device_share_card_texts.h"

#include "platform/base/log.h"
#include "platform/host/contact_names.h"
#include "platform/host/host_identity.h"
#include "platform/host/string_table.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

constexpr const char* kTag = "DeviceShare";

std::wstring Text(const wchar_t* name) {
    return MVLoadString(name, plugin::GetPluginModuleName().c_str()).str();
}

// The string table's "%s" placeholders filled in order.
std::wstring FillIn(std::wstring pattern, const std::wstring& first, const std::wstring& second) {
    std::wstring out;
    const std::wstring* values[] = {&first, &second};
    size_t used = 0;
    // Inserted values are not scanned again, so a "%s" inside a name stays literal. With "%s for
    // %s", "Lamps" and "10001" the result is "Lamps for 10001"; a third placeholder would be
    // copied as it stands.
    for (size_t at = 0; at < pattern.size(); ++at) {
        if (used < 2 && pattern.compare(at, 2, L"%s") == 0) {
            out += *values[used++];
            ++at;
        } else {
            out += pattern[at];
        }
    }
    return out;
}

}  // namespace

std::wstring GetBuddyDisplayName(uint64_t uin) {
    return Util::Contact::GetNickname(uin) + L"(" + std::to_wstring(uin) + L")";
}

std::wstring ShareFallbackText() { return Text(L"IDS_NEX_DEVICESHARE_Unreadable"); }

DeviceShareCardTexts MakeShareCardTexts(const DeviceShareRecord& share, uint32_t peer, bool selfIsSender,
                                        std::wstring_view imageHost) {
    DeviceShareCardTexts texts;
    const uint64_t owner = selfIsSender ? Util::Contact::GetSelfUin() : peer;
    // A mismatch is only logged: a share claiming 66666 in a chat with 10001 still shows 10001. A
    // claim of 0 raises no warning.
    if (share.claimedOwner != 0 && share.claimedOwner != owner) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "a share naming %u as owner in a chat with %u; %llu is shown",
                 share.claimedOwner, peer, static_cast<unsigned long long>(owner));
    }
    texts.owner = Text(share.publicFlag ? L"IDS_NEX_DEVICESHARE_SHAREDFROM" : L"IDS_NEX_DEVICESHARE_DeviceOwner") +
                  GetBuddyDisplayName(owner);
    if (selfIsSender) {
        // The sender's copy says what the sender did, never what the stored XML claims.
        texts.title = FillIn(Text(share.publicFlag ? L"IDS_NEX_DEVICESHARE_YOUSHARED" : L"IDS_NEX_DEVICESHARE_YOUAUTHORIZE"),
                             share.sourceName, Util::Contact::GetNickname(peer));
    } else {
        texts.title = share.title;
    }
    if (!share.iconUrl.empty()) {
        // The address comes from the message, so only one on the image host is passed on.
        // Otherwise coverUrl stays empty and the default picture remains.
        if (IsOnImageHost(share.iconUrl, imageHost)) {
            texts.coverUrl = share.iconUrl;
        } else {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "a share cover off the image host; the default picture is shown");
        }
    }
    // The receiver's card is 32 taller because it also carries the accept link.
    texts.height = selfIsSender ? 76 : 108;
    return texts;
}

}  // namespace devicewnd
