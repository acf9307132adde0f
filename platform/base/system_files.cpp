/*
 * Builds paths under a replaceable root and reads whole files from there; the lock covers the
 * root, not the reading.
 */
#include "platform/base/system_files.h"

#include <fstream>
#include <mutex>
#include <sstream>

namespace vx {
namespace {
std::mutex g_mutex;
std::string g_root;  // empty: "/"
}  // namespace

void SetSystemRoot(const std::string& root) {
    std::lock_guard lock(g_mutex);
    g_root = root;
}

std::string SystemPath(const std::string& absolutePath) {
    std::lock_guard lock(g_mutex);
    return g_root + absolutePath;
}

std::optional<std::string> ReadSystemFile(const std::string& absolutePath) {
    std::ifstream in(SystemPath(absolutePath), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // Reads to the end instead of asking for a size. An empty file gives an empty string, not
    // nullopt.
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

}  // namespace vx
