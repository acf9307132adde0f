#include "devicewnd/text_file_save.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/base/file.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/mv_string.h"

namespace {

std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The user's file is replaced only by a whole new text: a write that stops short keeps the old one.
TEST(TextFileSaveTest, ReplacesTheFileWholeOrNotAtAll) {
    vx::testing::ScopedTempDir dir;
    const std::string path = dir.Path() + "/note.txt";
    std::ofstream(path, std::ios::binary) << "old text";
    const std::wstring target = Util::Convert::Utf8ToWS(path);

    vx::io::SetAtomicWriteFaultHookForTest([](const std::string&) { return true; });
    EXPECT_FALSE(devicewnd::WriteTextFileUtf8(L"new text", target));
    vx::io::SetAtomicWriteFaultHookForTest({});
    EXPECT_EQ(Content(path), "old text");

    EXPECT_TRUE(devicewnd::WriteTextFileUtf8(L"caf\u00e9", target));
    EXPECT_EQ(Content(path), "caf\xc3\xa9");
    EXPECT_FALSE(devicewnd::WriteTextFileUtf8(L"x", Util::Convert::Utf8ToWS(dir.Path() + "/no/such/a.txt")));
}

}  // namespace
