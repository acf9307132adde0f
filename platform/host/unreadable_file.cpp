#include "platform/host/unreadable_file.h"

#include <filesystem>

#include "platform/base/log.h"

namespace host {

std::optional<std::string> MoveUnreadableFileAside(const std::string& path, const char* tag, const char* what) {
    std::error_code ec;
    std::string aside = path + ".unreadable";
    for (int n = 2; std::filesystem::exists(aside, ec) && n < 10000; ++n)
        aside = path + ".unreadable." + std::to_string(n);
    if (std::filesystem::exists(aside, ec)) return std::nullopt;
    std::filesystem::rename(path, aside, ec);
    if (ec) {
        vxsyslog(VXLOG_ERROR, tag, __LINE__, "moving %s aside failed: %s", path.c_str(), ec.message().c_str());
        return std::nullopt;
    }
    vxsyslog(VXLOG_ERROR, tag, __LINE__, "unreadable %s moved to %s", what, aside.c_str());
    return aside;
}

}  // namespace host
