// The back end's settings CGI, served by the web server under "/cgi/settings/": the light-app
// settings of products, the message settings of devices, the member list of a device and its
// change. Every request must carry the session key as the cookie "skey"; one without it (or with
// another key than the one set) is refused with 403 and never touches the state. The requests and
// the JSON members of the replies:
//   lightapp?uin=U&pids=P1,P2 (and lightapp_public)  → {"ret":0,"list":[{"pid",...}]}
//   msg_get?uin=U&pid=P&din=D&appid=A                 → {"ret":0,"data":[{"enable","id","name"}]}
//   msg_set?uin=U&pid=P&din=D&appid=A&data=JSON       → {"ret":0}; the device's settings take the
//                                                       sent "enable" values of the ids it has
//   users?uin=U&din=D&appid=A                          →
//   {"code":0,"frdlist":[{"is_din_admin","nickname","uin"}]}
//   bindlist?uin=U&din=D&appid=A&openid=O&bindlist=U1,U2&unbindlist=U3&args=..&head=..&name=..
//     (and bindlist_public)                           → {"code":0}; adding past the device's member
//                                                       limit is refused whole with code 1100222
// Switches per request kind: an error answer ("ret" or "code", "subcode", "msg"), empty lists, a
// stall (the request is never answered). Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/web_server.h"

namespace sim {

class SettingsCgi {
public:
    static constexpr uint32_t kMemberLimitCode = 1100222;
    enum class Kind { kLightApp, kMsgGet, kMsgSet, kUsers, kBindlist };
    enum class Mode { kNormal, kError, kEmpty, kStall };
    struct LightApp {
        std::string pubPropertyIds;  // "200001,200017"
        std::string h5Url, publicUrl, appName;
        int32_t templateType = 0, deviceType = 0, bindType = 0;
    };
    struct MsgSetting {
        std::string name;
        int32_t enable = 0;
    };
    struct Member {
        uint64_t uin = 0;
        uint32_t type = 0;  // 0 member, 1 owner, 2 invited
        std::string nickname;
    };
    struct Error {
        int32_t code = 0, subcode = 0;
        std::string msg;
    };

    // Serves the web server's "/cgi/settings/" until destroyed (the server must outlive it).
    explicit SettingsCgi(WebServer& web);
    ~SettingsCgi();
    SettingsCgi(const SettingsCgi&) = delete;
    SettingsCgi& operator=(const SettingsCgi&) = delete;

    // Empty (the default) accepts any key that is there.
    void SetSessionKey(const std::string& key);
    void SetLightApp(uint32_t productId, LightApp app);
    void SetMsgSettings(uint64_t din, std::map<uint32_t, MsgSetting> settings);
    std::map<uint32_t, MsgSetting> MsgSettings(uint64_t din) const;
    void SetMembers(uint64_t din, std::vector<Member> members);
    std::vector<Member> Members(uint64_t din) const;
    void SetMemberLimit(size_t limit);
    // `error` is what kError answers.
    void SetMode(Kind kind, Mode mode, Error error);

    // Requests refused for a missing or wrong session key, and answered (or stalled) ones per kind.
    size_t Refused() const;
    size_t Served(Kind kind) const;
    // The cookie header of every request, in arrival order.
    std::vector<std::string> Cookies() const;

private:
    WebServer::CgiReply Handle(const WebServer::CgiCall& call);
    std::string ReplyLocked(Kind kind, const std::map<std::string, std::string>& query);

    WebServer& m_web;
    mutable std::mutex m_mutex;
    std::string m_strKey;
    std::map<uint32_t, LightApp> m_mapApps;
    std::map<uint64_t, std::map<uint32_t, MsgSetting>> m_mapMsg;
    std::map<uint64_t, std::vector<Member>> m_mapMembers;
    size_t m_nMemberLimit = 20;
    std::map<Kind, std::pair<Mode, Error>> m_mapModes;
    std::map<Kind, size_t> m_mapServed;
    size_t m_nRefused = 0;
    std::vector<std::string> m_vecCookies;
};

}  // namespace sim
