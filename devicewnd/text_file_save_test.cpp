/*
 * Checks the bytes that saving leaves on disk, first by calling the writer directly and then
 * through a scripted save dialog. The dialog tests queue their answers in BoxScript before
 * SaveTextAs runs on the UI thread, then compare the file, the boxes shown and the answers left
 * over.
 */
#include "devicewnd/text_file_save.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <optional>

#include "devicewnd/testing/bubble_test_fixture.h"
#include "platform/base/file.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/box_script.h"

namespace {

// Opened as binary so that the comparison sees the exact bytes; a missing file reads as an empty
// string.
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

    // The hook makes the write fail part way; it must be cleared again, or the writes below would
    // fail too.
    vx::io::SetAtomicWriteFaultHookForTest([](const std::string&) { return true; });
    EXPECT_FALSE(devicewnd::WriteTextFileUtf8(L"new text", target));
    vx::io::SetAtomicWriteFaultHookForTest({});
    EXPECT_EQ(Content(path), "old text");

    // The accented letter U+00E9 becomes the two bytes C3 A9, so four characters give a five-byte
    // file.
    EXPECT_TRUE(devicewnd::WriteTextFileUtf8(L"caf\u00e9", target));
    EXPECT_EQ(Content(path), "caf\xc3\xa9");
    // The folder does not exist, and the writer does not create it.
    EXPECT_FALSE(devicewnd::WriteTextFileUtf8(L"x", Util::Convert::Utf8ToWS(dir.Path() + "/no/such/a.txt")));
}

class SaveTextAsTest : public devicewnd::testing::BubbleTest {};

// The text reaches the name chosen in the save dialog as UTF-8 from its first byte; a name that
// exists is asked about once and kept unless the answer is yes.
TEST_F(SaveTextAsTest, WritesTheChosenNameWithoutAByteOrderMark) {
    using ui::BoxScript;
    vx::testing::ScopedTempDir dir;
    host::SetHostDataFolder(dir.Path());
    const std::string fresh = dir.Path() + "/new.txt", existing = dir.Path() + "/old.txt";
    // No chosen name means the dialog is cancelled; no question means that no overwrite box is
    // expected. Answer 6 is yes and 7 is no.
    struct Case {
        const char* what;
        std::optional<std::string> chosen;
        std::optional<int32_t> question;
        std::string path, content;
    } cases[] = {
        {"a new name", fresh, std::nullopt, fresh, "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
        {"an existing name, yes", existing, 6, existing, "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
        {"an existing name, no", existing, 7, existing, "old"},
        {"cancelled", std::nullopt, std::nullopt, existing, "old"},
    };
    for (const Case& c : cases) {
        // Each case starts from the same disk: no new.txt, and old.txt holding "old".
        std::remove(fresh.c_str());
        std::ofstream(existing, std::ios::binary) << "old";
        BoxScript::Reset();
        if (c.chosen) BoxScript::QueueChoice({Util::Convert::Utf8ToWS(*c.chosen)});
        else BoxScript::QueueAnswer(BoxScript::kCancel);
        if (c.question) BoxScript::QueueAnswer(*c.question);
        devicewnd::testing::UiDriver::OnMain([&] { devicewnd::SaveTextAs(nullptr, L"\u00e9t\u00e9 \u20ac"); });
        EXPECT_EQ(Content(c.path), c.content) << c.what;
        const std::vector<ui::ShownBox> shown = BoxScript::Shown();
        // The save dialog is one box, and the question about an existing name makes a second.
        ASSERT_EQ(shown.size(), c.question ? 2u : 1u) << c.what;
        EXPECT_EQ(shown[0].kind, L"save file dialog");
        EXPECT_EQ(shown[0].text, L"message.txt");
        EXPECT_EQ(shown[0].title, L"Text file (*.txt)|*.txt|All Files (*.*)|*.*||");
        EXPECT_EQ(BoxScript::PendingAnswers(), 0u) << c.what;
    }
}

}  // namespace
