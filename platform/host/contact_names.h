// What the host knows of other accounts' public profiles: their nicknames and head files, set by
// the host as it learns them (tests and nexhost set them) and read by the plug-in through
// Util::Contact. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace host {
void SetContactProfile(uint64_t uin, std::wstring nickname, std::wstring headFile);
}  // namespace host

namespace Util::Contact {
// The account's nickname; its decimal number when the host knows none.
std::wstring GetNickname(uint64_t uin);
// The account's head file (a host path); empty when the host has none.
std::wstring GetPublicHeadFile(uint64_t uin);
}  // namespace Util::Contact
