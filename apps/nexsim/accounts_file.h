// nexsim's accounts file: one account a line, "account tinyid a2 d2 d2key [result]" (tickets in
// hex, "-" for none); '#' starts a comment line. Not thread-safe; read once at start.
#pragma once

#include <istream>
#include <string>

#include "sim/backend_login.h"

namespace apps {

// Adds every account of `in` to `login`. False at the first bad line, with `error` saying where
// and why (`name` names the file in it).
bool LoadAccounts(std::istream& in, const std::string& name, sim::LoginService& login, std::string& error);

}  // namespace apps
