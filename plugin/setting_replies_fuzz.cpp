// Reads arbitrary bytes as a settings CGI reply through all five readings. Message settings that
// come out must survive the change request's JSON form: written and read back, the ids and
// switches are the same.
#include <cstdlib>
#include <string>

#include "platform/base/log.h"
#include "platform/host/mv_string.h"
#include "plugin/setting_replies.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring reply =
        Util::Convert::Utf8ToWS(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& app : plugin::ReadLightAppReply(reply)) {
        if (app->pubPropertyFlags != plugin::PropertyFlagsOf(app->pub_propertyids)) std::abort();
    }
    plugin::ReadUsersReply(reply);
    plugin::ReadMsgSetReply(reply);
    plugin::ReadBindlistReply(reply);
    const plugin::MsgSettingsReply read = plugin::ReadMsgGetReply(reply);
    if (!read.hasSettings) return 0;
    const std::string json = "{\"ret\":0,\"data\":" + plugin::MsgSettingsJson(read.settings) + "}";
    const plugin::MsgSettingsReply again = plugin::ReadMsgGetReply(Util::Convert::Utf8ToWS(json));
    if (again.settings.size() != read.settings.size()) std::abort();
    for (const auto& [id, setting] : read.settings) {
        auto it = again.settings.find(id);
        if (it == again.settings.end() || it->second.enable != setting.enable) std::abort();
    }
    return 0;
}
