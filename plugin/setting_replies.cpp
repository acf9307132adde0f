/*
 * Turns reply texts into plain result structures and message settings back into JSON. Each reader
 * passes the text through Usable, checks that the reply's code member is 0 and only then walks its
 * array, if it has one. Members are fetched through Int, UInt and Text, which check the kind
 * first, so odd input gives defaults instead of a JsonCpp exception. Nothing is kept between
 * calls.
 */
#include "plugin/setting_replies.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/host/mv_string.h"
#include "plugin/json_body.h"

namespace plugin {
namespace {

std::optional<Json::Value> Usable(const std::wstring& reply, const wchar_t* kind) {
    const std::string utf8 = Util::Convert::Utf8FromWS(reply);
    return ReadJsonBody(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), kind);
}

// The pointer leads into `object` and is valid only as long as that lives. JsonCpp's find rejects
// values such as numbers and arrays, so the isObject test comes first; an array item that is a
// bare number then simply has no members.
const Json::Value* Member(const Json::Value& object, const char* name) {
    return object.isObject() ? object.find(name, name + std::strlen(name)) : nullptr;
}

// 3 and 3.0 give 3; 3.5, a text or a boolean gives 0. A value above the signed range wraps to a
// negative one, 18446744073709551615 to -1, and UInt's cast turns it back into the same unsigned
// number.
int64_t Int(const Json::Value& object, const char* name) {
    const Json::Value* v = Member(object, name);
    if (!v) return 0;
    if (v->isInt64()) return v->asInt64();
    if (v->isUInt64()) return static_cast<int64_t>(v->asUInt64());
    return 0;
}

uint64_t UInt(const Json::Value& object, const char* name) {
    return static_cast<uint64_t>(Int(object, name));
}

std::wstring Text(const Json::Value& object, const char* name) {
    const Json::Value* v = Member(object, name);
    // JsonCpp's asString would also convert numbers, so the isString test is what makes a number
    // read as empty.
    return v && v->isString() ? Util::Convert::Utf8ToWS(v->asString()) : std::wstring();
}

// Guards the loops over (*root)[...]: JsonCpp iterates an object's members as well, so the array
// test keeps those from being taken for list items.
bool NonEmptyArray(const Json::Value& object, const char* name) {
    const Json::Value* v = Member(object, name);
    return v && v->isArray() && !v->empty();
}

ErrorRet ErrorOf(const Json::Value& root, const char* codeName) {
    return {static_cast<int32_t>(Int(root, codeName)), static_cast<int32_t>(Int(root, "subcode")),
            Text(root, "msg")};
}

// An unusable reply returns with `error` untouched; a refusal fills it. {"code":5,"msg":"no"}
// gives no success and the error 5, 0, "no". A missing code member reads as 0 and so counts as
// success.
ChangeReply ReadChange(const std::wstring& reply, const char* codeName, const wchar_t* kind) {
    ChangeReply result;
    const std::optional<Json::Value> root = Usable(reply, kind);
    if (!root) return result;
    if (Int(*root, codeName) == 0) {
        result.success = true;
    } else {
        result.error = ErrorOf(*root, codeName);
    }
    return result;
}

}  // namespace

// "200001,,7x" gives 200001 and 7: the empty piece between the commas is skipped, and digits are
// read up to the first other character.
std::vector<uint32_t> ParsePropertyIds(const std::wstring& text) {
    std::vector<uint32_t> ids;
    for (size_t at = 0; at <= text.size();) {
        // For the last piece find returns npos, and min brings it down to the text's size. Without
        // that, `end + 1` would wrap to 0 and the loop would start over forever.
        const size_t end = std::min(text.find(L',', at), text.size());
        if (end > at) {
            uint32_t value = 0;
            for (size_t i = at; i < end && text[i] >= L'0' && text[i] <= L'9'; ++i) {
                value = value * 10 + static_cast<uint32_t>(text[i] - L'0');
            }
            ids.push_back(value);
        }
        at = end + 1;
    }
    return ids;
}

// Ids without a flag are ignored, and a repeated id sets the same bit again, so order and
// duplicates don't matter.
uint64_t PropertyFlagsOf(const std::vector<uint32_t>& ids) {
    uint64_t flags = 0;
    for (uint32_t id : ids) {
        if (id == 200003) flags |= LightAppInfo::kFlag200003;
        if (id == 200017) flags |= LightAppInfo::kFlag200017;
        if (id == 200001) flags |= LightAppInfo::kFlag200001;
        if (id == 200021) flags |= LightAppInfo::kFlag200021;
    }
    return flags;
}

std::vector<CRefPtr<LightAppInfo>> ReadLightAppReply(const std::wstring& reply) {
    std::vector<CRefPtr<LightAppInfo>> apps;
    const std::optional<Json::Value> root = Usable(reply, L"light-app reply");
    // The caller gets the same empty result for an unusable reply, a refusal and an empty list; no
    // error is passed on.
    if (!root || Int(*root, "ret") != 0 || !NonEmptyArray(*root, "list")) return apps;
    for (const Json::Value& item : (*root)["list"]) {
        CRefPtr<LightAppInfo> app(LightAppInfo::Create(), false);
        app->pid = static_cast<uint32_t>(UInt(item, "pid"));
        app->template_type = static_cast<int32_t>(Int(item, "template_type"));
        app->pub_propertyids = ParsePropertyIds(Text(item, "pub_propertyids"));
        app->has_own_app = static_cast<int32_t>(Int(item, "has_own_app"));
        app->h5_url = Text(item, "h5_url");
        app->public_url = Text(item, "public_url");
        app->own_appid = static_cast<int32_t>(Int(item, "own_appid"));
        app->device_type = static_cast<int32_t>(Int(item, "device_type"));
        app->own_pkgname = Text(item, "own_pkgname");
        app->openid = Text(item, "openid");
        app->openkey = Text(item, "openkey");
        app->appname = Text(item, "appname");
        app->bindtype = static_cast<int32_t>(Int(item, "bindtype"));
        // Derived from the ids read above, so it must come after pub_propertyids is set.
        app->pubPropertyFlags = PropertyFlagsOf(app->pub_propertyids);
        apps.push_back(std::move(app));
    }
    return apps;
}

MsgSettingsReply ReadMsgGetReply(const std::wstring& reply) {
    MsgSettingsReply result;
    const std::optional<Json::Value> root = Usable(reply, L"message-settings reply");
    if (!root) return result;
    if (Int(*root, "ret") != 0) {
        result.error = ErrorOf(*root, "ret");
        return result;
    }
    result.success = true;
    // Success without settings: a missing or empty "data" leaves hasSettings false, which tells it
    // from a failed request.
    if (!NonEmptyArray(*root, "data")) return result;
    result.hasSettings = true;
    for (const Json::Value& item : (*root)["data"]) {
        DeviceMsgSetting setting;
        setting.id = static_cast<uint32_t>(UInt(item, "id"));
        setting.name = Text(item, "name");
        // Other non-zero integers become 1 too, so 2 and -1 both switch the setting on.
        setting.enable = Int(item, "enable") != 0 ? 1 : 0;
        result.settings.emplace(setting.id, std::move(setting));
    }
    return result;
}

UsersReply ReadUsersReply(const std::wstring& reply) {
    UsersReply result;
    const std::optional<Json::Value> root = Usable(reply, L"member-list reply");
    if (!root) return result;
    if (Int(*root, "code") != 0) {
        result.error = ErrorOf(*root, "code");
        return result;
    }
    // Unlike the message settings, a missing or empty list is no success here, and `error` stays
    // untouched.
    if (!NonEmptyArray(*root, "frdlist")) return result;
    for (const Json::Value& item : (*root)["frdlist"]) {
        result.users.push_back({static_cast<uint32_t>(UInt(item, "uin")),
                                static_cast<uint32_t>(UInt(item, "is_din_admin")), Text(item, "nickname")});
    }
    result.success = true;
    return result;
}

ChangeReply ReadMsgSetReply(const std::wstring& reply) {
    return ReadChange(reply, "ret", L"message-settings change reply");
}

ChangeReply ReadBindlistReply(const std::wstring& reply) {
    return ReadChange(reply, "code", L"member-change reply");
}

std::string MsgSettingsJson(const DeviceMsgSettings& settings) {
    // An empty array would be written as "[]", so the text for no settings is given directly.
    if (settings.empty()) return "null";
    Json::Value array(Json::arrayValue);
    for (const auto& [id, setting] : settings) {
        Json::Value item;
        // Only the switch and the id are sent; the setting's name is left out.
        item["enable"] = static_cast<Json::Int>(setting.enable);
        item["id"] = setting.id;
        array.append(item);
    }
    Json::StreamWriterBuilder builder;
    // An empty indentation makes JsonCpp write the array on one line without added whitespace.
    builder["indentation"] = "";
    return Json::writeString(builder, array);
}

}  // namespace plugin
