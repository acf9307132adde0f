// The scripted folder picker: which notifications a person's actions raise, in which order, and
// what the hook's answers do to the dialog.
#include "platform/host/ui/folder_picker_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/testing/temp_dir.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/testing/ui_test_fixture.h"

namespace ui {
namespace {

using testing::UiDriver;
using FolderPickerDialogTest = testing::UiTest;

// Writes down each notification with what the dialog shows at that moment.
class RecordingHook final : public FolderPickerHook {
public:
    // Both answers stay fixed for a whole run, so a script with two OK presses gets the same reply
    // twice.
    Click click = Click::kDefault;
    bool accept = true;
    std::vector<std::string> heard;

    void OnInitDialog(FolderPickerDialog&) override { heard.push_back("init"); }
    void OnFolderChange(FolderPickerDialog& d) override {
        heard.push_back("folder " + Name(d.GetFolderPath()) + " items " + std::to_string(d.Items().size()));
    }
    void OnSelectionChange(FolderPickerDialog& d) override {
        heard.push_back("selection " + std::to_string(d.SelectedItems().size()) + " focus " +
                        std::to_string(d.FocusedItem()) + " path " + Name(d.GetFilePath()));
    }
    Click OnOkClick(FolderPickerDialog& d) override {
        // Records the name box before the dialog acts on it, which is why a typed path still shows
        // up here although it is cleared afterwards.
        heard.push_back("ok with \"" + Util::Convert::Utf8FromWS(d.GetSpec()) + "\"");
        return click;
    }
    bool OnFileOk(FolderPickerDialog&) override {
        heard.push_back("file ok");
        return accept;
    }

private:
    // Keeps just the last path component, so the expected texts do not depend on where the
    // temporary folder lies. A path ending in "/" gives an empty name, hence the bare "path " when
    // two items or none are selected.
    static std::string Name(const std::wstring& path) {
        return std::filesystem::path(Util::Convert::Utf8FromWS(path)).filename().string();
    }
};

TEST_F(FolderPickerDialogTest, ActionsRaiseTheirNotificationsAndTheHookDecidesTheEnd) {
    vx::testing::ScopedTempDir dir;
    // "b" is made before "a", yet the list is sorted: "a" is item 0 and "b" item 1, the focus
    // numbers expected below. "other" has no subfolders and so reports 0 items.
    for (const char* sub : {"/base/b", "/base/a", "/other"}) std::filesystem::create_directories(dir.Path() + sub);
    const std::wstring base = Util::Convert::Utf8ToWS(dir.Path() + "/base"),
                       other = Util::Convert::Utf8ToWS(dir.Path() + "/other");
    using Click = FolderPickerHook::Click;
    // Scripts without OK or cancel still expect an "ok with" entry, from the OK that DoModal
    // appends. The swallowed and the closed case expect the same record and the same 2 by
    // different routes: one runs out of actions, the other ends in PressOk. Cancel adds no entry
    // of its own.
    struct Case {
        const char* what;
        std::vector<std::wstring> actions;
        Click click;
        bool accept;
        int32_t answer;
        std::vector<std::string> heard;
    } cases[] = {
        {"clicks in the list, then OK passed on",
         {PickerSelect(L"b"), PickerAddToSelection(L"a"), PickerSelect(L"")},
         Click::kDefault,
         true,
         1,
         {"init", "folder base items 2", "selection 1 focus 1 path b", "selection 2 focus 0 path ",
          "selection 0 focus -1 path ", "ok with \"\"", "file ok"}},
        {"a typed path is gone to, the dialog stays",
         {PickerType(other), PickerOk(), PickerOk()},
         Click::kDefault,
         true,
         1,
         {"init", "folder base items 2", "ok with \"" + Util::Convert::Utf8FromWS(other) + "\"", "folder other items 0",
          "ok with \"\"", "file ok"}},
        {"a refused acceptance keeps it open until cancel",
         {PickerOk(), PickerCancel()},
         Click::kDefault,
         false,
         2,
         {"init", "folder base items 2", "ok with \"\"", "file ok"}},
        {"a swallowed click, then actions run out", {PickerOk()}, Click::kConsumed, true, 2,
         {"init", "folder base items 2", "ok with \"\""}},
        {"closed by the hook", {PickerOk()}, Click::kClose, true, 2, {"init", "folder base items 2", "ok with \"\""}},
        {"no such item", {PickerSelect(L"zz")}, Click::kDefault, true, 1,
         {"init", "folder base items 2", "ok with \"\"", "file ok"}},
    };
    for (const Case& c : cases) {
        // Each case expects exactly one shown box, so nothing may carry over from the case before.
        BoxScript::Reset();
        BoxScript::QueueChoice(c.actions);
        RecordingHook hook;
        hook.click = c.click;
        hook.accept = c.accept;
        int32_t answer = 0;
        // DoModal asserts the UI thread. The answer and the hook are captured by reference and
        // read right after, which relies on OnMain having finished the call when it returns.
        UiDriver::OnMain([&] { answer = FolderPickerDialog::DoModal(hook, nullptr, base, L"Pick"); });
        EXPECT_EQ(answer, c.answer) << c.what;
        EXPECT_EQ(hook.heard, c.heard) << c.what;
        // An ASSERT, not an EXPECT: the lines below index element 0 and must not run on an empty
        // list.
        ASSERT_EQ(BoxScript::Shown().size(), 1u) << c.what;
        EXPECT_EQ(BoxScript::Shown()[0].kind, L"folder picker");
        EXPECT_EQ(BoxScript::Shown()[0].text, base);
    }
    BoxScript::Reset();
    // Answers the box with a code in place of a list of actions. DoModal then returns before it
    // builds the dialog, so the hook must have heard nothing, "init" included.
    BoxScript::QueueAnswer(BoxScript::kCancel);
    RecordingHook hook;
    UiDriver::OnMain([&] { EXPECT_EQ(FolderPickerDialog::DoModal(hook, nullptr, base, L""), 2); });
    EXPECT_TRUE(hook.heard.empty());
}

}  // namespace
}  // namespace ui
