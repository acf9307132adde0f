// The step language read whole: steps with their line numbers, quoted arguments and expected
// outcomes; every malformed line refused with its number, and no steps then.
#include "apps/nexhost/script_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Feeds the text through a string stream, so the tests take the same path as a script file.
apps::ParsedScript Parse(const std::string& text) {
    std::istringstream in(text);
    return apps::ParseScript(in);
}

TEST(ScriptParserTest, ReadsStepsWithTheirLinesArgumentsAndExpectedOutcomes) {
    const apps::ParsedScript parsed = Parse(
        "# a comment\n"
        "\n"
        "sign-in => login 0\n"
        "  rename 9100000004 \"Front \\\"porch\\\" => x\"   =>   \"Front\n"
        "device-sends 9100000004 \"a \\\\ b\" => !text a\r\n");
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.steps.size(), 3u);
    EXPECT_EQ(parsed.steps[0].line, 3u);
    EXPECT_EQ(parsed.steps[0].verb, "sign-in");
    EXPECT_TRUE(parsed.steps[0].args.empty());
    EXPECT_EQ(parsed.steps[0].expected, "login 0");
    EXPECT_EQ(parsed.steps[1].line, 4u);
    // The arrow inside the quotes belongs to the argument; the split comes at the second one.
    EXPECT_EQ(parsed.steps[1].args, (std::vector<std::string>{"9100000004", "Front \"porch\" => x"}));
    // Quotes have no meaning after the arrow, so a single one is kept and is no error.
    EXPECT_EQ(parsed.steps[1].expected, "\"Front");
    EXPECT_FALSE(parsed.steps[1].absent);
    EXPECT_EQ(parsed.steps[2].args[1], "a \\ b");
    EXPECT_EQ(parsed.steps[2].expected, "text a");
    EXPECT_TRUE(parsed.steps[2].absent);
}

TEST(ScriptParserTest, RefusesAMalformedLineWithItsNumber) {
    // Each case fails at a different check of ParseScript or reaches the same check another way:
    // in the seventh the first quote closes and the second stays open, so neither arrow counts.
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"read", "line 2: no expected outcome (\"=> TEXT\") in \"read\""},
        {"read =>  ", "line 2: the expected outcome after \"=>\" is empty"},
        {"read => !", "line 2: the expected outcome after \"=>\" is empty"},
        {"=> login 0", "line 2: no step before \"=>\""},
        {"open \"Porch\"", "line 2: no expected outcome (\"=> TEXT\") in \"open \"Porch\"\""},
        {"open \"Porch => x", "line 2: a quote is not closed"},
        {"open \"Porch => x\" \"y => z", "line 2: a quote is not closed"},
        {"dance => ok", "line 2: unknown step \"dance\""},
        {"open => x", "line 2: \"open\" takes DEVICE-ID|ENTRY-NAME"},
        {"rename 1 2 3 => x", "line 2: \"rename\" takes DEVICE-ID|ENTRY-NAME NEW-NAME"},
        {"read now => x", "line 2: \"read\" takes no arguments"},
    };
    for (const auto& c : cases) {
        const apps::ParsedScript parsed = Parse(std::string("sign-in => login 0\n") + c.line + "\ncontacts => x\n");
        EXPECT_EQ(parsed.error, c.error) << c.line;
        EXPECT_TRUE(parsed.steps.empty()) << c.line;
    }
}

TEST(ScriptParserTest, TheDemosSessionIsWhole) {
    // The path is a macro that the build has to define; the stream is checked first, since an
    // unopened file would read as an empty script without an error.
    std::ifstream in(NEX_DEMO_SCRIPT);
    ASSERT_TRUE(in) << NEX_DEMO_SCRIPT;
    const apps::ParsedScript parsed = apps::ParseScript(in);
    EXPECT_EQ(parsed.error, "");
    EXPECT_FALSE(parsed.steps.empty());
}

}  // namespace
