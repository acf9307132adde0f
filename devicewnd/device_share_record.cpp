/*
 * Turns a message's data bag into a DeviceShareRecord and offers two url helpers. ParseShareRecord
 * takes the time and random from the outer bag and the accounts and result from "pCustomData",
 * then hands the XML node to ReadXml for the texts and the link's numbers. A missing value keeps
 * the field's default, while a number of the wrong form, other than the claimed owner, drops the
 * whole record. IsOnImageHost takes no part in the parse; it compares the origins of two urls.
 */
#include "devicewnd/device_share_record.h"

#include <cwctype>
#include <limits>

#include "platform/base/log.h"
#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_string.h"
#include "platform/host/xml_node.h"

namespace devicewnd {
namespace {

constexpr const char* kTag = "DeviceShare";
constexpr std::wstring_view kOwnerMarker = L"uin%3D";

// A missing key keeps `value`; a key of another type is a fault of the record.
bool ReadU32(IMVData* bag, const char* key, uint32_t& value) {
    if (!bag->Has(key)) return true;
    if (SUCCEEDED(bag->GetDWord(key, &value))) return true;
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "a share message whose \"%s\" is not a number", key);
    return false;
}

std::wstring NodeText(IMVXmlNode* node) {
    CMVBSTR text;
    if (!node || FAILED(node->GetText(&text))) return {};
    return text.str();
}

std::wstring NodeAttribute(IMVXmlNode* node, const wchar_t* name) {
    CMVBSTR value;
    if (!node || FAILED(node->GetAttribute(name, &value))) return {};
    return value.str();
}

// A null parent gives a null child, and NodeText and NodeAttribute turn a null node into an empty
// text. Lookups can therefore be chained without checks, and a message without "item" just has an
// empty title and cover.
CComPtr<IMVXmlNode> Child(IMVXmlNode* node, const wchar_t* name) {
    CComPtr<IMVXmlNode> child;
    if (node) node->GetChild(name, &child);
    return child;
}

// Decimal digits only, no sign, within `max`.
bool ParseDecimal(std::wstring_view text, uint64_t max, uint64_t& value) {
    // Without this check an empty text would skip the loop and read as 0.
    if (text.empty()) return false;
    uint64_t result = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - L'0');
        // Tested before the multiplication, so the result can neither wrap nor pass `max`. With
        // max 4294967295 and result 429496729, digit 5 gives a bound of 429496729 and is accepted,
        // while digit 6 gives 429496728 and is refused. `max` must be at least 9, or the
        // subtraction itself would wrap.
        if (result > (max - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

bool ReadLinkNumber(std::wstring_view url, const wchar_t* name, uint64_t max, uint64_t& value) {
    std::wstring text;
    // An absent or empty parameter counts as success and leaves `value` alone, so "din=" keeps
    // device id 0.
    if (!GetUrlQueryParam(url, name, text) || text.empty()) return true;
    if (ParseDecimal(text, max, value)) return true;
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "a share link whose \"%ls\" is not a number", name);
    return false;
}

bool ReadXml(IMVXmlNode* root, DeviceShareRecord& share) {
    const CComPtr<IMVXmlNode> item = Child(root, L"item");
    share.title = NodeText(Child(item.get(), L"title").get());
    share.iconUrl = NodeAttribute(Child(item.get(), L"picture").get(), L"cover");
    share.sourceName = NodeAttribute(Child(root, L"source").get(), L"name");

    const std::wstring url = NodeAttribute(root, L"url");
    if (url.empty()) return true;
    std::wstring args;
    if (GetUrlQueryParam(url, L"args", args) && !args.empty()) {
        // The query value is not percent-decoded, so the marker is matched in its escaped form.
        // "uin%3D10001" gives "10001", and a bare "10001" is taken whole.
        const size_t marker = args.find(kOwnerMarker);
        const std::wstring_view owner =
            marker == std::wstring::npos ? std::wstring_view(args)
                                         : std::wstring_view(args).substr(marker + kOwnerMarker.size());
        uint64_t number = 0;
        // The owner the link claims is only compared with the peer, so a bad one is no fault.
        if (ParseDecimal(owner, std::numeric_limits<uint32_t>::max(), number)) {
            share.claimedOwner = static_cast<uint32_t>(number);
        }
    }
    // ReadLinkNumber fills 64 bits, but the 32-bit maximum passed below bounds the number, so the
    // later cast loses nothing.
    uint64_t publicFlag = 0;
    if (!ReadLinkNumber(url, L"din", std::numeric_limits<uint64_t>::max(), share.deviceId) ||
        !ReadLinkNumber(url, L"public_device", std::numeric_limits<uint32_t>::max(), publicFlag)) {
        return false;
    }
    share.publicFlag = static_cast<uint32_t>(publicFlag);
    return true;
}

std::wstring Lower(std::wstring_view text) {
    std::wstring lower(text);
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    return lower;
}

// "scheme://host[:port]" of an http or https url, lower-cased; empty for anything else.
std::wstring Origin(std::wstring_view url) {
    const size_t schemeEnd = url.find(L"://");
    if (schemeEnd == std::wstring_view::npos) return {};
    const std::wstring scheme = Lower(url.substr(0, schemeEnd));
    if (scheme != L"http" && scheme != L"https") return {};
    // Without a path `hostEnd` is npos, and the length computed from it is still past the end, so
    // substr stops at the end of the url.
    const size_t hostEnd = url.find_first_of(L"/?#\\", schemeEnd + 3);
    const std::wstring_view authority = url.substr(schemeEnd + 3, hostEnd - (schemeEnd + 3));
    // A user part ("host@elsewhere") would name another host than the text seems to.
    if (authority.empty() || authority.find(L'@') != std::wstring_view::npos) return {};
    return scheme + L"://" + Lower(authority);
}

}  // namespace

bool GetUrlQueryParam(std::wstring_view url, std::wstring_view name, std::wstring& value) {
    if (url.empty() || name.empty()) return false;
    const size_t mark = url.find(L'?');
    const std::wstring_view query = mark == std::wstring_view::npos ? url : url.substr(mark + 1);
    if (query.empty()) return false;
    // The "&" put before both the query and the name lets a name match only at the start of a
    // parameter: "xdin=9" becomes "&xdin=9", which does not contain "&din=". When a name is
    // repeated, the first one wins.
    const std::wstring search = L"&" + std::wstring(query);
    const std::wstring key = L"&" + std::wstring(name) + L"=";
    const size_t found = search.find(key);
    if (found == std::wstring::npos || found == search.size() - 1) return false;
    const size_t start = found + key.size();
    const size_t end = search.find(L'&', start);
    value = search.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    return true;
}

bool IsOnImageHost(std::wstring_view url, std::wstring_view configured) {
    const std::wstring origin = Origin(url);
    // The empty check matters because two urls without an origin would otherwise compare equal.
    return !origin.empty() && origin == Origin(configured);
}

std::optional<DeviceShareRecord> ParseShareRecord(IMVData* record) {
    if (!record) return std::nullopt;
    DeviceShareRecord share;
    if (!ReadU32(record, "dwTime", share.msgTime) || !ReadU32(record, "dwRandom", share.msgRandom)) {
        return std::nullopt;
    }
    CComPtr<IMVData> custom;
    if (record->Has("pCustomData") && FAILED(record->GetData("pCustomData", &custom))) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "a share message whose \"pCustomData\" is not a bag");
        return std::nullopt;
    }
    // Without the share bag the record still carries the time and random, and shareResult stays 1.
    if (!custom) return share;
    if (!ReadU32(custom.get(), "dwSenderUin", share.sender) ||
        !ReadU32(custom.get(), "dwRecieverUin", share.receiver) ||
        !ReadU32(custom.get(), "nDeviceShareResult", share.shareResult)) {
        return std::nullopt;
    }
    CComPtr<IMVData> xmlData;
    CComPtr<IMVXmlNode> root;
    // A missing "xmlData" or "xmlInfo" ends this chain early and keeps the record as read so far.
    // Only a false from ReadXml, a link number that does not parse, discards it.
    if (SUCCEEDED(custom->GetData("xmlData", &xmlData)) && xmlData &&
        SUCCEEDED(xmlData->GetInterface("xmlInfo", IID_OF(IMVXmlNode), reinterpret_cast<void**>(&root))) && root &&
        !ReadXml(root.get(), share)) {
        return std::nullopt;
    }
    return share;
}

}  // namespace devicewnd
