// Moving a file that cannot be read out of the way before anything replaces it, under a name no
// earlier copy holds ("<path>.unreadable", else ".unreadable.2", ".unreadable.3", ...), so what it
// held can still be read by hand. Any thread.
#pragma once

#include <optional>
#include <string>

namespace host {

// The name the file was moved to; nullopt, logged under `tag`, when it could not be moved. The log
// line names the file as `what` ("database", "status file").
std::optional<std::string> MoveUnreadableFileAside(const std::string& path, const char* tag, const char* what);

}  // namespace host
