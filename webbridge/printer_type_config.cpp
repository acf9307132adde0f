/*
 * Cuts the JSON out of a script text by its two markers and turns the support list into entries.
 * The result is whole or nothing: one bad entry drops the list, and the failures go through one
 * helper that logs them.
 */
#include "webbridge/printer_type_config.h"

#include "plugin/json_body.h"
#include "plugin/plugin_log.h"

namespace webbridge {
namespace {

constexpr std::string_view kBegin = "AMDATA[\"25-HP_CONFIG\"] = ";
constexpr std::string_view kEnd = ";window._Callback";
constexpr const wchar_t* kTag = L"CFindHpPrint";

std::optional<std::vector<SupportEntry>> Fail() {
    NEX_LOG(2, kTag, L"ParseJson error");
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<SupportEntry>> ParseTypeConfig(std::string_view text) {
    const size_t begin = text.find(kBegin);
    const size_t end = text.rfind(kEnd);
    // The last test also keeps the length below from wrapping around when the end marker lies
    // before or inside the begin marker.
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin + kBegin.size()) return Fail();
    const std::string_view json = text.substr(begin + kBegin.size(), end - begin - kBegin.size());
    const std::optional<Json::Value> root =
        plugin::ReadJsonBody(reinterpret_cast<const uint8_t*>(json.data()), json.size(), L"printer type configuration");
    if (!root) return Fail();
    const Json::Value& list = (*root)["support_list"];
    // A list that is null or not there passes and gives an empty result, not a failure.
    if (!list.isNull() && !list.isArray()) return Fail();
    std::vector<SupportEntry> entries;
    for (const Json::Value& item : list) {
        if (!item.isObject()) return Fail();
        plugin::JsonFields fields(item, kTag);
        SupportEntry entry{fields.Str("MakeAndModel"), fields.Str("ProductNumber"), fields.Str("tip_url"),
                           fields.Str("tip_url2")};
        // Checked after all four reads, since a field of the wrong type is noted in the reader and
        // not returned by Str.
        if (!fields.Good(L"support entry")) return Fail();
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace webbridge
