/*
 * Exercises the settings store through its process-wide instance. Because that instance is shared,
 * the fixture empties it before and after each test and gives each test its own temporary file.
 * Loading from the environment happens just once in a process, so that case runs in a child
 * process and reports through its exit code.
 */
#include "platform/base/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/base/log.h"

namespace {

using vx::Settings;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char path[] = "/tmp/nex_settings_test.XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        m_path = path;
        Settings::Instance().Clear();
    }
    void TearDown() override {
        Settings::Instance().Clear();
        ::unlink(m_path.c_str());
    }
    // The temporary stream is flushed and closed at the end of the statement, so a following Load
    // reads the complete text.
    void Write(const std::string& text) { std::ofstream(m_path) << text; }

    std::string m_path;
};

TEST_F(SettingsTest, LoadsKeyValueLinesAndSkipsTheRest) {
    Write(
        "# server\n"
        "  server.host = 10.0.0.5  \n"
        "\n"
        "server.port=8000\n"
        "url=http://h/?a=b\n"
        "no equals sign\n"
        "=no key\n"
        "empty=\n");
    vx::LogCapture log;
    ASSERT_TRUE(Settings::Instance().Load(m_path));
    const Settings& s = Settings::Instance();
    EXPECT_EQ(s.GetString("server.host", "x"), "10.0.0.5");
    EXPECT_EQ(s.GetInt("server.port", 0), 8000);
    EXPECT_EQ(s.GetString("url", ""), "http://h/?a=b");
    EXPECT_EQ(s.GetString("empty", "x"), "");
    EXPECT_EQ(s.GetString("no equals sign", "def"), "def");
    EXPECT_EQ(s.GetString("missing", "def"), "def");
    // Comment and blank lines are counted too, which puts the two malformed lines at 6 and 7.
    EXPECT_TRUE(log.Contains(":6: not a key=value line", "base.settings"));
    EXPECT_TRUE(log.Contains(":7: not a key=value line", "base.settings"));

    EXPECT_FALSE(Settings::Instance().Load(m_path + ".missing"));
    EXPECT_EQ(s.GetInt("server.port", 0), 8000);  // a failed load keeps what was there
}

TEST_F(SettingsTest, TypedReadsFallBackToTheDefaultOnBadValues) {
    Settings& s = Settings::Instance();
    // The default of -1 differs from every valid result here, so a fallback cannot pass for a
    // parsed value. The last entry has twenty digits and overflows 64 bits.
    const struct {
        const char* value;
        int64_t expected;
    } ints[] = {{"42", 42},
                {"-7", -7},
                {"0x1F", 31},
                {"12abc", -1},
                {"0x", -1},
                {"", -1},
                {"99999999999999999999", -1}};
    for (const auto& c : ints) {
        s.Set("n", c.value);
        EXPECT_EQ(s.GetInt("n", -1), c.expected) << c.value;
    }

    const CBIBuffer def{0xEE};
    const struct {
        const char* value;
        CBIBuffer expected;
    } hexes[] = {{"00ff10Ab", {0x00, 0xFF, 0x10, 0xAB}}, {"abc", def}, {"zz", def}, {"0g", def}};
    // The failing rows cover an odd length, a bad first digit and a bad second digit; mixed upper
    // and lower case is accepted.
    for (const auto& c : hexes) {
        s.Set("k", c.value);
        EXPECT_EQ(s.GetHex("k", def), c.expected) << c.value;
    }
    EXPECT_EQ(s.GetHex("absent", def), def);

    s.Clear();
    EXPECT_EQ(s.GetString("k", "gone"), "gone");
}

TEST(SettingsEnvTest, FirstUseLoadsTheFileNamedByTheEnvironment) {
    // A fresh process, so that the store is created only after the variable is set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test binary again for this statement, so the child has no
    // store yet. Setting the variable has to come before the first Instance call, which is the one
    // that reads it. The file can be removed once the value has been read, since the store keeps
    // its own copy.
    EXPECT_EXIT(
        {
            char path[] = "/tmp/nex_settings_env.XXXXXX";
            const int fd = ::mkstemp(path);
            const std::string line = "client.id=abc\n";
            const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
            ::setenv("NEX_SETTINGS", path, 1);
            const bool loaded = Settings::Instance().GetString("client.id", "") == "abc";
            ::unlink(path);
            std::exit(written && loaded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
