// Where the system's own files are read from (/proc, /sys, /etc): under a root that is "/" in
// production and a fixture folder in tests, so code that measures the machine runs on fixtures.
// Thread-safe.
#pragma once

#include <optional>
#include <string>

namespace vx {

// Empty restores "/".
void SetSystemRoot(const std::string& root);
// `absolutePath` ("/proc/stat") under the root.
std::string SystemPath(const std::string& absolutePath);
// The whole file under the root; nothing when it cannot be read.
std::optional<std::string> ReadSystemFile(const std::string& absolutePath);

}  // namespace vx
