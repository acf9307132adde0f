// The readings of the settings CGI replies and the texts the requests carry. A reply is usable
// when it is a JSON object (or null) within the limits of every JSON body; members are read
// leniently: a missing member, or one of another kind, reads as 0 or as an empty text. Pure apart
// from log lines; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/refcount.h"
#include "plugin/device_setting_service.h"

namespace plugin {

// The products of a light-app reply, in the reply's order; none when the reply is unusable, its
// "ret" is not 0 or its "list" is no non-empty array.
std::vector<CRefPtr<LightAppInfo>> ReadLightAppReply(const std::wstring& reply);

struct MsgSettingsReply {
    bool success = false;
    ErrorRet error;
    // Success with a non-empty "data" only; the first entry of a repeated id stays.
    bool hasSettings = false;
    DeviceMsgSettings settings;
};
MsgSettingsReply ReadMsgGetReply(const std::wstring& reply);

// Success, error and members of the member list; the members only with success.
struct UsersReply {
    bool success = false;
    ErrorRet error;
    std::vector<DeviceUser> users;
};
UsersReply ReadUsersReply(const std::wstring& reply);

struct ChangeReply {
    bool success = false;
    ErrorRet error;
};
// A change's reply: "ret" 0 (message settings) or "code" 0 (member change) is success; another
// value fills the error from it, "subcode" and "msg".
ChangeReply ReadMsgSetReply(const std::wstring& reply);
ChangeReply ReadBindlistReply(const std::wstring& reply);

// The pieces of a "pub_propertyids" text: split at ",", empty pieces skipped, each a decimal
// number (a piece that is none reads as 0, one past 32 bits keeps its low 32 bits).
std::vector<uint32_t> ParsePropertyIds(const std::wstring& text);
uint64_t PropertyFlagsOf(const std::vector<uint32_t>& ids);
// The message settings as the change request's JSON: [{"enable":1,"id":3},...] in id order,
// `null` for none.
std::string MsgSettingsJson(const DeviceMsgSettings& settings);

}  // namespace plugin
