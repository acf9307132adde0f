// The step language of nexhost's scripted session (--script FILE): one step a line, a verb, its
// arguments (words, or "quoted text" with \" and \\), then "=>" and the outcome the step must show:
// text its outcome must contain, or with a leading "!" text it must no longer contain. Blank lines and lines starting with # are skipped. The whole file
// is read before any step runs, so a malformed line is reported, with its number, before the
// session starts. Pure; any thread.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace apps {

struct ScriptStep {
    size_t line = 0;  // 1-based, in the script file
    std::string verb;
    std::vector<std::string> args;
    std::string expected;
    bool absent = false;  // "=> !TEXT": the outcome must not hold the text
};

struct ScriptVerb {
    const char* name;
    size_t minArgs;
    size_t maxArgs;
    const char* usage;  // the arguments, for the error of a malformed line
};

// Every verb the runner knows, with its arguments.
const std::vector<ScriptVerb>& ScriptVerbs();

struct ParsedScript {
    std::vector<ScriptStep> steps;
    std::string error;  // "line N: ...", empty when the script is whole
};

ParsedScript ParseScript(std::istream& in);

}  // namespace apps
