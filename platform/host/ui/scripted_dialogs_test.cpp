/*
 * Drives the three dialogs with queued answers and compares what reaches the caller, and what
 * BoxScript recorded, with tables of cases. Each case first resets the script, queues its answers
 * in the order the boxes will ask for them, and then runs the dialog on the main loop. The
 * recorded boxes are read only after that call has returned. The last test leaves the queue empty
 * on purpose and expects the failure this raises.
 */
#include "platform/host/ui/scripted_dialogs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/base/testing/temp_dir.h"
#include "platform/host/mv_string.h"

#include "platform/host/ui/box_script.h"
#include "platform/host/ui/numbered_ops.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/ui_test_fixture.h"

namespace ui {
namespace {

using testing::UiDriver;
using ScriptedDialogTest = testing::UiTest;

// Keeps one list per call, so a test can tell a sink that was never called, {}, from one called
// with no accounts, {{}}.
class Chosen final : public com::HostObject<IBuddySelectorSink> {
public:
    HRESULT OnBuddySelected(IMVData* result) override {
        std::vector<uint32_t> accounts;
        CComPtr<IMVArray> array;
        if (SUCCEEDED(result->GetArray("0", &array))) {
            for (uint32_t i = 0; i < array->GetCount(); ++i) {
                CComPtr<IMVData> item;
                uint32_t account = 0;
                array->GetItem(i, &item);
                item->GetDWord("dwUin", &account);
                accounts.push_back(account);
            }
        }
        calls.push_back(accounts);
        return S_OK;
    }
    std::vector<std::vector<uint32_t>> calls;
};

// Shows the selector as its callers do: sink by operation 312, then operation 311 with the options.
void ShowSelector(Chosen* sink, uint32_t max) {
    UiDriver::OnMain([&] {
        CComPtr<IUnknown> selector;
        // A new selector for each call, so no sink is carried over from an earlier case. It is
        // released at the end of this block.
        ASSERT_EQ(Util::RD::CreateObject(IID_OF(IRDBuddySelector), IID_OF(IUnknown), selector.ppv()), S_OK);
        OpArgs setSink;
        setSink.object = static_cast<IBuddySelectorSink*>(sink);
        EXPECT_EQ(CallNumberedOp(OpObject::kBuddySelector, 312, selector, setSink), S_OK);
        OpArgs show;
        Util::Data::CreateMVData(&show.record);
        // Stored as a signed number, whereas Show asks for an unsigned one first and falls back to
        // the signed read when that gives 0.
        show.record->SetInt("nMaxMemberCount", static_cast<int32_t>(max));
        show.record->SetStr("strTitle", L"Add members");
        // S_OK is expected for a cancelled selector too; only the missing sink call tells the two
        // apart.
        EXPECT_EQ(CallNumberedOp(OpObject::kBuddySelector, 311, selector, show), S_OK);
    });
}

// A fresh script whose one answer is the choice, or a cancel without one.
void Script(const std::optional<std::vector<std::wstring>>& choice) {
    // Drops what earlier cases queued and recorded, so the count of shown boxes below belongs to
    // one case alone.
    BoxScript::Reset();
    if (choice)
        BoxScript::QueueChoice(*choice);
    else
        BoxScript::QueueAnswer(BoxScript::kCancel);
}

TEST_F(ScriptedDialogTest, TheBuddySelectorHandsTheChosenAccountsToItsSinkUpToItsLimit) {
    // In the third case "x1" fails to parse, "-3" fails the first-character test and "99999999999"
    // has eleven characters where ten are allowed, so only 7 is left.
    struct Case {
        const char* what;
        std::optional<std::vector<std::wstring>> choice;  // none: cancelled
        uint32_t max;
        std::vector<std::vector<uint32_t>> calls;
    } cases[] = {
        {"in the order chosen", std::vector<std::wstring>{L"1003", L"1001"}, 20, {{1003, 1001}}},
        {"no more than the limit", std::vector<std::wstring>{L"1", L"2", L"3"}, 2, {{1, 2}}},
        {"texts that are no accounts left out",
         std::vector<std::wstring>{L"x1", L"7", L"-3", L"99999999999"},
         20,
         {{7}}},
        {"cancelled: no call", std::nullopt, 20, {}},
    };
    for (const Case& c : cases) {
        Script(c.choice);
        // The test's own reference keeps the sink readable after the selector that also held it is
        // gone.
        CComPtr<Chosen> sink(new Chosen);
        ShowSelector(sink, c.max);
        EXPECT_EQ(sink->calls, c.calls) << c.what;
        // An assertion rather than an expectation, because the lines below index the first box.
        ASSERT_EQ(BoxScript::Shown().size(), 1u) << c.what;
        EXPECT_EQ(BoxScript::Shown()[0].kind, L"buddy selector");
        EXPECT_EQ(BoxScript::Shown()[0].title, L"Add members");
        EXPECT_EQ(BoxScript::Shown()[0].style, c.max);
    }
}

TEST_F(ScriptedDialogTest, TheFileDialogGivesThePathsItsFlagsAllow) {
    // The two open values differ only in the bit 0x200, which allows several files. kSave contains
    // 0x2, the overwrite prompt, so the save case counts on /d/copy.png not existing; otherwise a
    // second box would be shown.
    constexpr uint32_t kSave = 0x88002E, kOpenSeveral = 0x88120E, kOpenOne = 0x88100E;
    // The first case has an empty text between two paths, which must vanish without ending the
    // list. The second offers two paths where one is allowed, and the first one wins. An OK with
    // an empty list has to come out as 2, like a cancel.
    struct Case {
        const char* what;
        bool open;
        uint32_t flags;
        std::optional<std::vector<std::wstring>> choice;
        int32_t answer;
        std::vector<std::wstring> paths;
    } cases[] = {
        {"open, several",
         true,
         kOpenSeveral,
         std::vector<std::wstring>{L"/d/a.txt", L"", L"/d/b.txt"},
         1,
         {L"/d/a.txt", L"/d/b.txt"}},
        {"open, one", true, kOpenOne, std::vector<std::wstring>{L"/d/a.txt", L"/d/b.txt"}, 1, {L"/d/a.txt"}},
        {"save", false, kSave, std::vector<std::wstring>{L"/d/copy.png"}, 1, {L"/d/copy.png"}},
        {"save, cancelled", false, kSave, std::nullopt, 2, {}},
        {"OK with nothing chosen", true, kOpenSeveral, std::vector<std::wstring>{}, 2, {}},
    };
    for (const Case& c : cases) {
        Script(c.choice);
        UiDriver::OnMain([&] {
            CMVFileDialog dialog(c.open, L"png", nullptr, L"photo.png", c.flags, L"All Files (*.*)|*.*||",
                                 nullptr, 1, nullptr);
            EXPECT_EQ(dialog.DoModal(), c.answer) << c.what;
            EXPECT_EQ(dialog.GetSelectedPaths(), c.paths) << c.what;
            // The single-path getter must agree with the list: its first entry, or an empty string
            // after a cancel.
            EXPECT_EQ(dialog.GetFileFullName(), c.paths.empty() ? L"" : c.paths[0]) << c.what;
        });
        ASSERT_EQ(BoxScript::Shown().size(), 1u);
        EXPECT_EQ(BoxScript::Shown()[0].kind, c.open ? L"open file dialog" : L"save file dialog");
        EXPECT_EQ(BoxScript::Shown()[0].text, L"photo.png");
        EXPECT_EQ(BoxScript::Shown()[0].title, L"All Files (*.*)|*.*||");
        EXPECT_EQ(BoxScript::Shown()[0].style, c.flags);
    }
}

// The save dialog asks once before it names a file that exists; No cancels it.
TEST_F(ScriptedDialogTest, TheSaveDialogAsksOnceBeforeItNamesAnExistingFile) {
    vx::testing::ScopedTempDir dir;
    const std::wstring existing = Util::Convert::Utf8ToWS(dir.Path() + "/photo.png");
    // The temporary stream is closed at the end of this statement, so the file is on disk before a
    // dialog looks for it.
    std::ofstream(Util::Convert::Utf8FromWS(existing)) << "old";
    constexpr uint32_t kSaveWithPrompt = 0x88002E;
    struct Case {
        const char* what;
        std::wstring chosen;
        uint32_t flags;
        // 6 is Yes and 7 is No. Without a value nothing is queued, and a question shown all the
        // same would fail the test as an unanswered box.
        std::optional<int32_t> question;  // the answer queued for the question
        int32_t answer;
        bool confirmed;
        size_t boxes;
    } cases[] = {
        {"a new name", existing + L".new", kSaveWithPrompt, std::nullopt, 1, false, 1},
        {"an existing name, yes", existing, kSaveWithPrompt, 6, 1, true, 2},
        {"an existing name, no", existing, kSaveWithPrompt, 7, 2, false, 2},
        {"no prompt asked for", existing, 0, std::nullopt, 1, false, 1},
    };
    for (const Case& c : cases) {
        BoxScript::Reset();
        // The file choice goes in first because the dialog shows its own box before it asks about
        // replacing the file.
        BoxScript::QueueChoice({c.chosen});
        if (c.question) BoxScript::QueueAnswer(*c.question);
        UiDriver::OnMain([&] {
            CMVFileDialog dialog(false, L"png", nullptr, L"photo.png", c.flags, L"All Files (*.*)|*.*||", nullptr, 1,
                                 nullptr);
            EXPECT_EQ(dialog.DoModal(), c.answer) << c.what;
            // Stays false both when no question was needed and when the answer was No; only a Yes
            // sets it.
            EXPECT_EQ(dialog.IsOverwriteConfirmed(), c.confirmed) << c.what;
        });
        ASSERT_EQ(BoxScript::Shown().size(), c.boxes) << c.what;
        if (c.boxes == 2) EXPECT_EQ(BoxScript::Shown()[1].kind, L"confirmation box") << c.what;
        // A leftover answer would mean that a question the case expected was never asked.
        EXPECT_EQ(BoxScript::PendingAnswers(), 0u) << c.what;
    }
}

TEST_F(ScriptedDialogTest, TheFolderDialogGivesOneFolderOrNone) {
    // The text "unchanged" stands in the out string beforehand, so the cancelled case and the one
    // with two folders show that a false return leaves it alone.
    struct Case {
        const char* what;
        std::optional<std::vector<std::wstring>> choice;
        bool chosen;
        std::wstring folder;
    } cases[] = {
        {"a folder", std::vector<std::wstring>{L"/data/records"}, true, L"/data/records"},
        {"cancelled", std::nullopt, false, L"unchanged"},
        {"two folders", std::vector<std::wstring>{L"/a", L"/b"}, false, L"unchanged"},
    };
    for (const Case& c : cases) {
        Script(c.choice);
        std::wstring folder = L"unchanged";
        bool chosen = false;
        UiDriver::OnMain([&] { chosen = ShowFolderDialog(nullptr, L"Record folder", L"/data", &folder); });
        EXPECT_EQ(chosen, c.chosen) << c.what;
        EXPECT_EQ(folder, c.folder) << c.what;
        ASSERT_EQ(BoxScript::Shown().size(), 1u);
        EXPECT_EQ(BoxScript::Shown()[0].kind, L"folder dialog");
        EXPECT_EQ(BoxScript::Shown()[0].text, L"/data");
    }
}

TEST_F(ScriptedDialogTest, ADialogWithNothingQueuedFailsTheTestAndChoosesNothing) {
    CComPtr<Chosen> sink(new Chosen);
    // Both results start with values the dialogs must not give, so the checks at the end fail
    // unless the calls really assigned them.
    bool folderChosen = true;
    int32_t fileAnswer = 0;
    // The variant for all threads is used because the dialog runs on the main loop, and the plain
    // macro sees only failures raised on the calling thread. It accepts exactly one failure, so
    // the S_OK expectations inside ShowSelector have to hold as well.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(ShowSelector(sink, 20),
                                           "buddy selector was shown with no answer queued");
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        UiDriver::OnMain([&] { folderChosen = ShowFolderDialog(nullptr, L"", L"", nullptr); }),
        "folder dialog was shown with no answer queued");
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(UiDriver::OnMain([&] {
                                               // Passing null for the name and the filter also
                                               // exercises the constructor's replacement of null by
                                               // empty strings.
                                               CMVFileDialog dialog(true, nullptr, nullptr, nullptr, 0,
                                                                    nullptr, nullptr, 1, nullptr);
                                               fileAnswer = dialog.DoModal();
                                           }),
                                           "open file dialog was shown with no answer queued");
    // With no answer queued every dialog behaves as if cancelled: no sink call, no folder, and the
    // cancel code.
    EXPECT_TRUE(sink->calls.empty());
    EXPECT_FALSE(folderChosen);
    EXPECT_EQ(fileAnswer, BoxScript::kCancel);
}

}  // namespace
}  // namespace ui
