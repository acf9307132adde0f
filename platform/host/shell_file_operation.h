// The shell's file operation (copy or move of several files, each to its own target) as the
// plug-in's save commands use it, without progress window or questions: a target that exists is
// replaced only when `replace` says the user confirmed it, otherwise that file is skipped (the
// check and the creation are one step, so a file appearing in between is not replaced either). A
// copy is written beside its target and put in place only whole, so a failed copy leaves no
// partial file. Blocking; any thread.
#pragma once

#include <string>
#include <vector>

namespace host {

// Plain paths, sources[i] to targets[i]. True when every file reached its target.
bool ShellFileOperation(const std::vector<std::wstring>& sources, const std::vector<std::wstring>& targets,
                        bool move, bool replace);

}  // namespace host
