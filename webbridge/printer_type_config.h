// The type configuration of the supported printer models: a script text whose JSON sits between
// 'AMDATA["25-HP_CONFIG"] = ' (the first) and ';window._Callback' (the last), with "support_list",
// an array of {MakeAndModel, ProductNumber, tip_url, tip_url2}. Bytes from the network: read through
// the one bounded JSON reader. Pure apart from the log; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webbridge {

struct SupportEntry {
    std::string MakeAndModel;
    std::string ProductNumber;
    std::string tip_url;
    std::string tip_url2;
};

// The support list, in order; nothing (and "ParseJson error") for a missing marker, JSON that does
// not read or a "support_list" that is not an array.
std::optional<std::vector<SupportEntry>> ParseTypeConfig(std::string_view text);

}  // namespace webbridge
