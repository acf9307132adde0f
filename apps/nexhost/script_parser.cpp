/*
 * Turns script text into steps that are ready to run, or into one error and no steps. ParseScript
 * trims each line, lets FindArrow split it at the first arrow outside quotes, gives the left side
 * to Words and checks verb and argument count against the ScriptVerbs table. The right side is
 * plain text, in which quotes and backslashes mean nothing special.
 */
#include "apps/nexhost/script_parser.h"

#include <optional>

namespace apps {
namespace {

const std::string kArrow = "=>";

// The words of `text` (before the arrow); nothing when a quote is left open.
std::optional<std::vector<std::string>> Words(const std::string& text) {
    // A quoted word may hold blanks and may be empty, since it is pushed whatever it holds; a bare
    // word runs to the next blank.
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        if (text[i] == '"') {
            bool closed = false;
            for (++i; i < text.size(); ++i) {
                // The backslash goes and the next character is taken as it is, so an escaped quote
                // does not end the word.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    word += text[++i];
                } else if (text[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    word += text[i];
                }
            }
            if (!closed) return std::nullopt;
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t') word += text[i++];
        }
        words.push_back(word);
    }
    return words;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The arrow outside quotes, or npos; `open` tells whether the text ended inside a quote.
size_t FindArrow(const std::string& text, bool& open) {
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Skips the escaped character by the same rule as Words, so that both agree on where a
        // quote ends.
        if (text[i] == '\\' && quoted) {
            ++i;
        } else if (text[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && text.compare(i, kArrow.size(), kArrow) == 0) {
            return i;
        }
    }
    // Set only when no arrow was found; the caller starts it as false.
    open = quoted;
    return std::string::npos;
}

}  // namespace

const std::vector<ScriptVerb>& ScriptVerbs() {
    // ScriptRunner reads its arguments by index without checking, so minArgs must cover each index
    // that a verb's step uses.
    static const std::vector<ScriptVerb> verbs = {
        {"sign-in", 0, 0, ""},
        {"contacts", 0, 0, ""},
        {"account", 1, 1, "online|offline"},
        {"open", 1, 1, "DEVICE-ID|ENTRY-NAME"},
        {"tab", 1, 1, "messages|monitor|settings|members"},
        {"read", 0, 0, ""},
        {"history", 0, 0, ""},
        {"device-sends", 2, 2, "DIN TEXT"},
        {"play-voice", 0, 0, ""},
        {"open-picture", 0, 0, ""},
        {"rename", 2, 2, "DEVICE-ID|ENTRY-NAME NEW-NAME"},
        {"setting", 1, 1, "N"},
        {"add-member", 1, 1, "ACCOUNT"},
        {"unbind", 0, 0, ""},
        {"close", 0, 0, ""},
        {"windows", 0, 0, ""},
        {"camera-session", 1, 1, "DIN"},
        {"camera-start", 0, 0, ""},
        {"camera-state", 1, 1, "STATE"},
        {"camera-mute", 1, 1, "on|off"},
        {"camera-stop", 0, 0, ""},
        {"camera-snapshot", 0, 0, ""},
        {"camera-record", 1, 1, "SECONDS"},
        {"camera-talk", 1, 1, "WAV"},
        {"share-device", 3, 3, "DIN FROM TO"},
        {"share-accept", 1, 1, "PEER"},
        {"print", 2, 2, "DIN FILE"},
        {"print-resend", 1, 1, "DIN"},
    };
    return verbs;
}

ParsedScript ParseScript(std::istream& in) {
    ParsedScript parsed;
    std::string raw;
    for (size_t number = 1; std::getline(in, raw); ++number) {
        const std::string text = Trim(raw);
        if (text.empty() || text[0] == '#') continue;
        // Drops the steps read so far, so a caller never gets half a script next to an error.
        const auto fail = [&](const std::string& why) {
            parsed.steps.clear();
            parsed.error = "line " + std::to_string(number) + ": " + why;
            return parsed;
        };
        bool openQuote = false;
        const size_t arrow = FindArrow(text, openQuote);
        // An open quote hides the arrow behind it, so this is tested before the missing arrow is
        // reported.
        if (arrow == std::string::npos && openQuote) return fail("a quote is not closed");
        if (arrow == std::string::npos) return fail("no expected outcome (\"=> TEXT\") in \"" + text + "\"");
        ScriptStep step;
        step.line = number;
        step.expected = Trim(text.substr(arrow + kArrow.size()));
        // Trimmed again after the mark, so "=> ! x" expects "x" to be absent, and a lone "!"
        // counts as empty.
        if (!step.expected.empty() && step.expected[0] == '!') {
            step.absent = true;
            step.expected = Trim(step.expected.substr(1));
        }
        if (step.expected.empty()) return fail("the expected outcome after \"=>\" is empty");
        const std::optional<std::vector<std::string>> words = Words(text.substr(0, arrow));
        if (!words) return fail("a quote is not closed");
        if (words->empty()) return fail("no step before \"=>\"");
        step.verb = words->front();
        step.args.assign(words->begin() + 1, words->end());
        const ScriptVerb* verb = nullptr;
        for (const ScriptVerb& v : ScriptVerbs()) {
            if (step.verb == v.name) verb = &v;
        }
        if (!verb) return fail("unknown step \"" + step.verb + "\"");
        // With equal bounds, as for "rename" (2 and 2), one argument or three are both refused.
        if (step.args.size() < verb->minArgs || step.args.size() > verb->maxArgs) {
            return fail("\"" + step.verb + "\" takes " +
                        (verb->maxArgs == 0 ? std::string("no arguments") : std::string(verb->usage)));
        }
        parsed.steps.push_back(std::move(step));
    }
    return parsed;
}

}  // namespace apps
