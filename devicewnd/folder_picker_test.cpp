// Picking a folder with the host's open dialog: what a person's clicks and typing make of the
// answer, through ShowSelectFolderDialog as the save commands call it.
#include "devicewnd/folder_picker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "devicewnd/file_shell_helpers.h"
#include "devicewnd/testing/bubble_test_fixture.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/box_script.h"

namespace devicewnd {
namespace {

using testing::BubbleTest;
using ui::BoxScript;
using ui::testing::UiDriver;

std::wstring W(const std::string& s) { return Util::Convert::Utf8ToWS(s); }

// Gives each test its own small tree: /base holding the folders alpha and beta and the file
// note.txt, with /other beside it as a place to jump to.
class FolderPickerTest : public BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        host::SetHostDataFolder(dir.Path());
        // Missing parents are made too, so the first entry also creates /base.
        for (const char* sub : {"/base/alpha", "/base/beta", "/other"}) std::filesystem::create_directories(dir.Path() + sub);
        // The unnamed stream closes at the end of this statement, so the file is complete before a
        // test types its name.
        std::ofstream(dir.Path() + "/base/note.txt") << "x";
    }
    vx::testing::ScopedTempDir dir;
};

// The trailing slash shows which handler answered. OnOkClick stores the folder with a separator,
// so an empty name gives base + "/"; the row with two quotes goes through OnFileOk, which adds
// none and gives plain base.
TEST_F(FolderPickerTest, TheAnswerIsTheChosenSubfolderOrTheFolderShown) {
    const std::wstring base = W(dir.Path() + "/base"), other = W(dir.Path() + "/other");
    using namespace ui;
    struct Case {
        const char* what;
        // Played in order. OK on a typed path only moves the dialog, so that row needs a second
        // PickerOk before /other/ becomes the answer.
        std::vector<std::wstring> actions;
        bool chosen;
        // For a refused pick this is the text the loop puts in `path` beforehand, which proves the
        // call left the caller's string alone.
        std::wstring path;
    } cases[] = {
        {"one subfolder selected", {PickerOpen(base), PickerSelect(L"alpha"), PickerOk()}, true, base + L"/alpha"},
        {"nothing selected", {PickerOpen(base), PickerOk()}, true, base + L"/"},
        {"a selection undone", {PickerOpen(base), PickerSelect(L"alpha"), PickerSelect(L""), PickerOk()}, true,
         base + L"/"},
        {"several selected",
         {PickerOpen(base), PickerSelect(L"alpha"), PickerAddToSelection(L"beta"), PickerOk()},
         true,
         base + L"/"},
        {"a subfolder's name typed", {PickerOpen(base), PickerType(L"beta"), PickerOk()}, true, base + L"/beta"},
        {"a file's name typed", {PickerOpen(base), PickerType(L"note.txt"), PickerOk()}, true, base + L"/"},
        {"a name that is nothing", {PickerOpen(base), PickerType(L"nothing"), PickerOk()}, true, base + L"/"},
        {"a path typed: the dialog goes there and stays open",
         {PickerOpen(base), PickerType(other), PickerOk(), PickerOk()},
         true,
         other + L"/"},
        {"a path typed, then cancelled", {PickerOpen(base), PickerType(other), PickerOk(), PickerCancel()}, false,
         L"unchanged"},
        {"a drive path typed stays open", {PickerOpen(base), PickerType(L"C:\\Data"), PickerOk()}, false,
         L"unchanged"},
        {"cancelled with a subfolder selected", {PickerOpen(base), PickerSelect(L"alpha"), PickerCancel()}, false,
         L"unchanged"},
        {"two quotes typed: the dialog's own acceptance", {PickerOpen(base), PickerType(L"\"\""), PickerOk()}, true,
         base},
        {"a folder alone", {base}, true, base + L"/"},
    };
    for (const Case& c : cases) {
        // Forgets the boxes of the previous row; the check for exactly one shown box depends on
        // it.
        BoxScript::Reset();
        BoxScript::QueueChoice(c.actions);
        std::wstring path = L"unchanged";
        bool chosen = false;
        // The picker belongs to the host main thread, so the call is made there and its results
        // are checked afterwards.
        UiDriver::OnMain([&] { chosen = ShowSelectFolderDialog(nullptr, L"0", L"Save to folder", path); });
        EXPECT_EQ(chosen, c.chosen) << c.what;
        EXPECT_EQ(path, c.path) << c.what;
        // Fatal on purpose: the lines after it index the first box.
        ASSERT_EQ(BoxScript::Shown().size(), 1u) << c.what;
        EXPECT_EQ(BoxScript::Shown()[0].kind, L"folder picker") << c.what;
        EXPECT_EQ(BoxScript::Shown()[0].title, L"Save to folder") << c.what;
    }
}

// The folder given first is shown only when it is one; a cancelled dialog leaves no choice behind.
TEST_F(FolderPickerTest, StartsInAnExistingInitialFolderAndForgetsACancelledChoice) {
    const std::wstring base = W(dir.Path() + "/base");
    // DoModal strips the prefix before the dialog sees the path, so both spellings must start in
    // the same folder. No PickerOpen is queued, so beta is found only if that worked.
    for (const std::wstring& initial : {base, L"OSRoot:" + base}) {
        BoxScript::Reset();
        BoxScript::QueueChoice({ui::PickerSelect(L"beta")});
        FolderPicker picker;
        UiDriver::OnMain([&] { EXPECT_TRUE(picker.DoModal(nullptr, initial, L"")); });
        EXPECT_EQ(picker.Folder(), base + L"/");
        ASSERT_FALSE(picker.Names().empty());
        EXPECT_EQ(picker.Names()[0], L"beta");
    }
    BoxScript::Reset();
    // OnOkClick stores base as the folder before it recognises the typed path, so something is
    // there to forget; DoModal must clear it once the dialog is cancelled.
    BoxScript::QueueChoice({ui::PickerOpen(base), ui::PickerType(W(dir.Path() + "/other")), ui::PickerOk(), ui::PickerCancel()});
    FolderPicker picker;
    UiDriver::OnMain([&] { EXPECT_FALSE(picker.DoModal(nullptr, base, L"")); });
    EXPECT_TRUE(picker.Folder().empty());
    EXPECT_TRUE(picker.Names().empty());
}

}  // namespace
}  // namespace devicewnd
