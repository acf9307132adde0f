// The host's string resources: MVLoadString finds a text by name in the string table of a module.
// A table is a UTF-8 file of "NAME=text" lines ('#' starts a comment) that the host loads for a
// module when it loads the module. A text may name a deployment setting as "${key|default}"
// (vx::Settings, platform/base/settings.h); MVLoadString gives the setting's value there, or the
// default, so the servers a URL template names can be moved without editing the table.
// Thread-safe.
#pragma once

#include <string>

#include "platform/host/mv_string.h"

namespace host {
// False (and nothing loaded) when the file cannot be read.
bool LoadStringTable(const std::wstring& module, const std::string& path);
}  // namespace host

// The text of `name` in `module`'s table; empty when either is unknown.
CMVStringW MVLoadString(const wchar_t* name, const wchar_t* module);
