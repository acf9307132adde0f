/*
 * Answers settings requests over HTTP from in-memory tables that setters fill and getters read
 * back. A request passes through fixed stages: its cookie is recorded, its session key checked,
 * its path mapped to a kind, and the mode set for that kind applied. Only then are the query
 * parameters parsed and a JSON reply built, which for two kinds also changes the stored state. One
 * mutex covers the whole request, so setters and getters see a change either entirely or not at
 * all.
 */
#include "sim/settings_cgi.h"

#include <json/json.h>

#include <algorithm>

#include "platform/base/log.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.settings";
constexpr char kPrefix[] = "/cgi/settings/";

// Returns -1 for anything but a hex digit, which PercentDecode uses to tell escapes from plain
// text.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "%2C" into 2 * 16 + 12 = 44, a comma. An incomplete or non-hex escape is copied through
// unchanged, and so is a plus sign, which does not become a space.
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
            out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits at '&' and '=' before decoding, so an encoded "%26" or "%3D" stays part of its value. Of
// repeated names the first wins, as emplace does not overwrite; a name without '=' gets an empty
// value.
std::map<std::string, std::string> ParseQuery(const std::string& target) {
    std::map<std::string, std::string> query;
    const size_t mark = target.find('?');
    if (mark == std::string::npos) return query;
    const std::string text = target.substr(mark + 1);
    for (size_t at = 0; at <= text.size();) {
        // find gives npos for the last pair, and min turns that into the end of the text. at then
        // becomes size + 1, which ends the loop.
        const size_t end = std::min(text.find('&', at), text.size());
        const std::string pair = text.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (!pair.empty())
            query.emplace(PercentDecode(pair.substr(0, eq)),
                          eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1)));
        at = end + 1;
    }
    return query;
}

// The cookie's value of `name`; empty when it has none.
std::string CookieValue(const std::string& header, const std::string& name) {
    for (size_t at = 0; at < header.size();) {
        const size_t end = std::min(header.find(';', at), header.size());
        std::string pair = header.substr(at, end - at);
        // Drops the spaces that follow the ';' between cookies. For a piece of spaces only, the
        // search gives npos and the whole piece is erased.
        pair.erase(0, pair.find_first_not_of(' '));
        // The match must begin at the start of the piece, so a cookie whose name merely ends in
        // the wanted name is passed over.
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

// Keeps the order and the duplicates of a comma-separated list, and silently drops pieces that are
// not plain digits: "7,x,,9" gives 7 and 9.
std::vector<uint64_t> Numbers(const std::string& list) {
    std::vector<uint64_t> out;
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find(',', at), list.size());
        const std::string piece = list.substr(at, end - at);
        // Nineteen digits always fit in 64 bits, so stoull can't throw for range. A number of
        // twenty digits is dropped even if it would fit.
        if (!piece.empty() && piece.size() <= 19 &&
            piece.find_first_not_of("0123456789") == std::string::npos) {
            out.push_back(std::stoull(piece));
        }
        at = end + 1;
    }
    return out;
}

// Gives 0 when the parameter is absent or does not hold exactly one usable number, so "5,6" counts
// as 0. A request without a din therefore works on the entry of device 0.
uint64_t Number(const std::map<std::string, std::string>& query, const char* key) {
    auto it = query.find(key);
    const std::vector<uint64_t> n = Numbers(it == query.end() ? "" : it->second);
    return n.size() == 1 ? n[0] : 0;
}

std::string Text(const std::map<std::string, std::string>& query, const char* key) {
    auto it = query.find(key);
    return it == query.end() ? "" : it->second;
}

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace

SettingsCgi::SettingsCgi(WebServer& web) : m_web(web) {
    m_web.SetCgiHandler(kPrefix, [this](const WebServer::CgiCall& call) { return Handle(call); });
}

// The handler captures this, so it is taken off the server before the members it uses are
// destroyed.
SettingsCgi::~SettingsCgi() { m_web.SetCgiHandler(kPrefix, nullptr); }

// Takes the key in its decoded form, since Handle decodes the cookie's value before comparing.
void SettingsCgi::SetSessionKey(const std::string& key) {
    std::lock_guard lock(m_mutex);
    m_strKey = key;
}

void SettingsCgi::SetLightApp(uint32_t productId, LightApp app) {
    std::lock_guard lock(m_mutex);
    m_mapApps[productId] = std::move(app);
}

void SettingsCgi::SetMsgSettings(uint64_t din, std::map<uint32_t, MsgSetting> settings) {
    std::lock_guard lock(m_mutex);
    m_mapMsg[din] = std::move(settings);
}

// Returns a copy, and an empty map for an unknown device without creating an entry for it.
std::map<uint32_t, SettingsCgi::MsgSetting> SettingsCgi::MsgSettings(uint64_t din) const {
    std::lock_guard lock(m_mutex);
    auto it = m_mapMsg.find(din);
    return it == m_mapMsg.end() ? std::map<uint32_t, MsgSetting>() : it->second;
}

void SettingsCgi::SetMembers(uint64_t din, std::vector<Member> members) {
    std::lock_guard lock(m_mutex);
    m_mapMembers[din] = std::move(members);
}

std::vector<SettingsCgi::Member> SettingsCgi::Members(uint64_t din) const {
    std::lock_guard lock(m_mutex);
    auto it = m_mapMembers.find(din);
    return it == m_mapMembers.end() ? std::vector<Member>() : it->second;
}

void SettingsCgi::SetMemberLimit(size_t limit) {
    std::lock_guard lock(m_mutex);
    m_nMemberLimit = limit;
}

void SettingsCgi::SetMode(Kind kind, Mode mode, Error error) {
    std::lock_guard lock(m_mutex);
    // Replaces mode and error together, so the error of an earlier call does not linger.
    m_mapModes[kind] = {mode, std::move(error)};
}

size_t SettingsCgi::Refused() const {
    std::lock_guard lock(m_mutex);
    return m_nRefused;
}

size_t SettingsCgi::Served(Kind kind) const {
    std::lock_guard lock(m_mutex);
    auto it = m_mapServed.find(kind);
    return it == m_mapServed.end() ? 0 : it->second;
}

std::vector<std::string> SettingsCgi::Cookies() const {
    std::lock_guard lock(m_mutex);
    return m_vecCookies;
}

WebServer::CgiReply SettingsCgi::Handle(const WebServer::CgiCall& call) {
    // The public names map to the same kind as the plain ones, so they share its mode and its
    // served count.
    static const std::map<std::string, Kind> kKinds = {{"lightapp", Kind::kLightApp},
                                                       {"lightapp_public", Kind::kLightApp},
                                                       {"msg_get", Kind::kMsgGet},
                                                       {"msg_set", Kind::kMsgSet},
                                                       {"users", Kind::kUsers},
                                                       {"bindlist", Kind::kBindlist},
                                                       {"bindlist_public", Kind::kBindlist}};
    const std::string path = call.target.substr(0, call.target.find('?'));
    // Held until the reply is built, because ReplyLocked reads and changes the tables without
    // locking.
    std::lock_guard lock(m_mutex);
    // Stored before the key check, so refused requests show up in Cookies() as well.
    m_vecCookies.push_back(call.cookie);
    // The client percent-encodes the key: its bytes may hold what ends a cookie.
    const std::string key = PercentDecode(CookieValue(call.cookie, "skey"));
    // A missing cookie and an empty one look the same here, and both are refused even when no key
    // has been set.
    if (key.empty() || (!m_strKey.empty() && key != m_strKey)) {
        ++m_nRefused;
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "%s refused: %s session key", path.c_str(),
                 key.empty() ? "no" : "a wrong");
        return {403, "{\"code\":-1,\"msg\":\"no session\",\"ret\":-1}"};
    }
    // sizeof counts the terminating zero, hence the minus one: 15 - 1 = 14 characters are cut off.
    // This relies on the path starting with the prefix; substr throws if the path is shorter than
    // that.
    auto kind = kKinds.find(path.substr(sizeof kPrefix - 1));
    if (kind == kKinds.end()) return {404, "{\"code\":-2,\"msg\":\"unknown request\",\"ret\":-2}"};
    // Counted before the mode is looked at, so stalled and error answers are included, while
    // refused requests and unknown names are not.
    ++m_mapServed[kind->second];
    // A kind that was never configured gets a value-initialised entry here, whose mode is kNormal.
    const auto& [mode, error] = m_mapModes[kind->second];
    // The default reply is how a stall is signalled to the web server. It comes before parsing, so
    // a stalled change leaves the state as it was.
    if (mode == Mode::kStall) return {};
    if (mode == Mode::kError) {
        Json::Value reply;
        // Member and bind replies carry their result in "code", the other kinds in "ret"; the
        // error has to use the same name as the kind's normal reply.
        reply[kind->second == Kind::kUsers || kind->second == Kind::kBindlist ? "code" : "ret"] = error.code;
        reply["subcode"] = error.subcode;
        reply["msg"] = error.msg;
        return {200, Compact(reply)};
    }
    return {200, ReplyLocked(kind->second, ParseQuery(call.target))};
}

// Must be called with the mutex held. The empty mode affects just the three listing kinds; msg_set
// and bindlist still apply their changes under it.
std::string SettingsCgi::ReplyLocked(Kind kind, const std::map<std::string, std::string>& query) {
    const bool empty = m_mapModes[kind].first == Mode::kEmpty;
    const uint64_t din = Number(query, "din");
    Json::Value reply(Json::objectValue);
    switch (kind) {
        case Kind::kLightApp: {
            reply["ret"] = 0;
            reply["list"] = Json::Value(Json::arrayValue);
            for (uint64_t pid : empty ? std::vector<uint64_t>() : Numbers(Text(query, "pids"))) {
                auto it = m_mapApps.find(static_cast<uint32_t>(pid));
                // The lookup above used the value cut to 32 bits, so 4294967297 would find product
                // 1; the range check rejects such an id. Unknown products are left out of the list
                // rather than reported.
                if (pid > UINT32_MAX || it == m_mapApps.end()) continue;
                Json::Value item;
                item["pid"] = static_cast<Json::UInt>(pid);
                item["template_type"] = it->second.templateType;
                item["pub_propertyids"] = it->second.pubPropertyIds;
                item["has_own_app"] = 0;
                item["h5_url"] = it->second.h5Url;
                item["public_url"] = it->second.publicUrl;
                item["own_appid"] = 0;
                item["device_type"] = it->second.deviceType;
                item["own_pkgname"] = "";
                item["openid"] = "";
                item["openkey"] = "";
                item["appname"] = it->second.appName;
                item["bindtype"] = it->second.bindType;
                reply["list"].append(item);
            }
            break;
        }
        case Kind::kMsgGet:
            reply["ret"] = 0;
            reply["data"] = Json::Value(Json::arrayValue);
            // Both branches yield a temporary map, so the loop runs over a copy. For a device not
            // seen before, the index operator also adds an empty entry.
            for (const auto& [id, setting] : empty ? std::map<uint32_t, MsgSetting>() : m_mapMsg[din]) {
                Json::Value item;
                item["id"] = id;
                item["name"] = setting.name;
                item["enable"] = setting.enable;
                reply["data"].append(item);
            }
            break;
        case Kind::kMsgSet: {
            Json::Value data;
            std::string errors;
            const std::string text = Text(query, "data");
            const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
            // Checked before the device's settings are touched, so bad input changes nothing. A
            // JSON null passes as an empty list and is answered with success.
            if (!reader->parse(text.data(), text.data() + text.size(), &data, &errors) ||
                !(data.isArray() || data.isNull())) {
                reply["ret"] = 1;
                reply["msg"] = "data is no JSON array";
                break;
            }
            std::map<uint32_t, MsgSetting>& settings = m_mapMsg[din];
            for (const Json::Value& item : data) {
                if (!item.isObject() || !item["id"].isUInt()) continue;
                auto it = settings.find(item["id"].asUInt());
                // Only ids the device already has are updated; others are ignored without an
                // error. "enable" must be a number: JSON true or false is skipped, and any
                // non-zero number is stored as 1.
                if (it != settings.end() && item["enable"].isInt())
                    it->second.enable = item["enable"].asInt() != 0;
            }
            reply["ret"] = 0;
            break;
        }
        case Kind::kUsers:
            reply["code"] = 0;
            reply["frdlist"] = Json::Value(Json::arrayValue);
            for (const Member& member : empty ? std::vector<Member>() : m_mapMembers[din]) {
                Json::Value item;
                item["uin"] = static_cast<Json::UInt64>(member.uin);
                // Carries the member's type as it is, so an invited member appears here as 2.
                item["is_din_admin"] = member.type;
                item["nickname"] = member.nickname;
                reply["frdlist"].append(item);
            }
            break;
        case Kind::kBindlist: {
            std::vector<Member>& members = m_mapMembers[din];
            const std::vector<uint64_t> unbind = Numbers(Text(query, "unbindlist"));
            // The new list is built apart from the stored one, so that a refusal below can drop
            // removals and additions together.
            std::vector<Member> changed;
            for (const Member& member : members) {
                const bool removed = std::find(unbind.begin(), unbind.end(), member.uin) != unbind.end();
                if (!removed || member.type == 1) changed.push_back(member);  // the owner stays
            }
            // Runs after the removals, so a plain member named in both lists is dropped and added
            // again as type 0 with a generated nickname. Checking against the growing list also
            // skips repeats within the request.
            for (uint64_t uin : Numbers(Text(query, "bindlist"))) {
                const bool known = std::any_of(changed.begin(), changed.end(),
                                               [&](const Member& m) { return m.uin == uin; });
                if (!known) changed.push_back({uin, 0, "user " + std::to_string(uin)});
            }
            // Refuses only a change that makes the list longer. With a limit of 3, going from 3
            // members to 4 is refused, but going from 5 to 4 is accepted although 4 is still above
            // the limit. Swapping one member for another at the limit passes too.
            if (changed.size() > m_nMemberLimit && changed.size() > members.size()) {
                reply["code"] = kMemberLimitCode;
                reply["subcode"] = 0;
                reply["msg"] = "the device has as many members as it may";
                break;
            }
            // members refers to the entry in the map, so this assignment is what stores the
            // change.
            members = std::move(changed);
            reply["code"] = 0;
            break;
        }
    }
    return Compact(reply);
}

}  // namespace sim
