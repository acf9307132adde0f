// The save, show and upload helpers of the bubbles' commands, against the scripted dialogs and the
// host's recorders; and a large copy on its worker while the main loop keeps answering.
#include "devicewnd/file_shell_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "devicewnd/testing/bubble_test_fixture.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"
#include "platform/host/shell_recorder.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/upload_recorders.h"

namespace devicewnd {
namespace {

using testing::BubbleTest;
using ui::BoxScript;
using ui::testing::UiDriver;

std::wstring W(const std::string& s) { return Util::Convert::Utf8ToWS(s); }
void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
}

class FileShellTest : public BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        host::SetHostDataFolder(dir.Path());  // the host's prefixes, "OSRoot:" among them
    }
    vx::testing::ScopedTempDir dir;
    // Atomic because the copy's callback raises it on the main loop while the test's own thread
    // polls it.
    std::atomic<int> done{0};
};

// The second source has no suffix and must offer only the general filter. The third uses
// backslashes and a default name: "door.mp4" replaces the offered "clip.mp4", while the filter
// still comes from the source.
TEST_F(FileShellTest, TheSaveDialogOffersTheSuffixFilterAndTheName) {
    struct Case {
        std::wstring source, defaultName, filter, name;
    } cases[] = {
        {L"OSRoot:/recv/photo.png", L"", L"png Files(*.png)|*.png|All Files (*.*)|*.*||", L"photo.png"},
        {L"OSRoot:/recv/README", L"", L"All Files (*.*)|*.*||", L"README"},
        {L"OSRoot:\\recv\\clip.mp4", L"door.mp4", L"mp4 Files(*.mp4)|*.mp4|All Files (*.*)|*.*||", L"door.mp4"},
    };
    for (const Case& c : cases) {
        BoxScript::Reset();
        // Queues the dialog's result beforehand, as a plain path; the helper must add the
        // "OSRoot:" prefix expected below.
        BoxScript::QueueChoice({L"/out/x"});
        std::wstring path;
        UiDriver::OnMain([&] { EXPECT_TRUE(ShowSaveAsDialog(nullptr, false, c.defaultName, c.source, path)); });
        EXPECT_EQ(path, L"OSRoot:/out/x");
        ASSERT_EQ(BoxScript::Shown().size(), 1u);
        // The script records the filter as the box's title and the offered name as its text.
        EXPECT_EQ(BoxScript::Shown()[0].title, c.filter);
        EXPECT_EQ(BoxScript::Shown()[0].text, c.name);
        EXPECT_EQ(BoxScript::Shown()[0].style, 0x88002Eu);
    }
}

// One file onto a name that exists: one question; yes replaces it, no (or cancel) leaves it.
TEST_F(FileShellTest, SavingOneFileOntoAnExistingNameAsksOnceAndReplacesOnlyOnYes) {
    struct Case {
        const char* what;
        std::optional<int32_t> question;
        bool started;
        std::string target;
    } cases[] = {{"yes", 6, true, "new"}, {"no", 7, false, "old"}};
    int started = 0;
    for (const Case& c : cases) {
        const std::string source = dir.Path() + "/photo.png", target = dir.Path() + "/saved.png";
        // Both files are written anew for each case, or the "no" case would start from the target
        // that "yes" had already replaced.
        Write(source, "new");
        Write(target, "old");
        BoxScript::Reset();
        BoxScript::QueueChoice({W(target)});
        // Answers the overwrite question that follows the chosen name: 6 is yes and 7 is no.
        BoxScript::QueueAnswer(*c.question);
        std::wstring chosen;
        UiDriver::OnMain([&] {
            EXPECT_EQ(SaveFilesTo(nullptr, {L"OSRoot:" + W(source)}, nullptr, &chosen, false), c.started) << c.what;
        });
        if (c.started) {
            ++started;
            EXPECT_EQ(chosen, L"OSRoot:" + W(target));
            // The copy's own end is seen by the file: it runs on a worker.
            for (int i = 0; i < 2000 && Read(target) != c.target; ++i) {
                // An empty task gives the main loop a turn, so the copy's completion can run
                // between polls. With 5 ms for each of 2000 rounds, the wait ends after roughly
                // ten seconds at the latest.
                UiDriver::OnMain([] {});
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // In the "no" case nothing was started, so the target can be read at once without waiting.
        EXPECT_EQ(Read(target), c.target) << c.what;
        // Two boxes in either case: the save dialog and a single overwrite question.
        EXPECT_EQ(BoxScript::Shown().size(), 2u) << c.what;
    }
}

TEST_F(FileShellTest, SeveralFilesGoIntoThePickedFolderWithoutReplacingWhatIsThere) {
    const std::string a = dir.Path() + "/a.png", b = dir.Path() + "/b.mp4", out = dir.Path() + "/out";
    Write(a, "A");
    Write(b, "B");
    std::filesystem::create_directory(out);
    // Takes the name of one source beforehand, so the copy meets one free name and one that
    // exists.
    Write(out + "/b.mp4", "kept");
    BoxScript::Reset();
    BoxScript::QueueChoice({W(out)});
    std::wstring folder;
    UiDriver::OnMain([&] {
        EXPECT_TRUE(SaveFilesTo(nullptr, {L"OSRoot:" + W(a), L"OSRoot:" + W(b)}, &folder, nullptr, false));
    });
    // No subfolder was picked, so the folder shown is returned with its closing slash.
    EXPECT_EQ(folder, L"OSRoot:" + W(out) + L"/");
    ASSERT_EQ(BoxScript::Shown().size(), 1u);
    EXPECT_EQ(BoxScript::Shown()[0].kind, L"folder picker");
    EXPECT_EQ(BoxScript::Shown()[0].title, L"Save to folder");
    // Waits on a.png, the file that has to appear; b.mp4 would look the same before and after.
    for (int i = 0; i < 2000 && Read(out + "/a.png") != "A"; ++i) {
        UiDriver::OnMain([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Read(out + "/a.png"), "A");
    EXPECT_EQ(Read(out + "/b.mp4"), "kept");

    BoxScript::Reset();
    // Cancelling the picker must make SaveFilesTo return false, with no copy begun.
    BoxScript::QueueAnswer(BoxScript::kCancel);
    UiDriver::OnMain([&] { EXPECT_FALSE(SaveFilesTo(nullptr, {W(a), W(b)}, &folder, nullptr, false)); });
}

TEST_F(FileShellTest, ShowInFolderAndTheUploadsReachTheHostWithPlainPaths) {
    host::ResetShellRecords();
    CComPtr<host::UploadRecorder> uploads(new host::UploadRecorder);
    CComPtr<host::PhotoUploadRecorder> photos(new host::PhotoUploadRecorder);
    // The two uploads take different ways: files go to the event's subscribers, photos to a
    // registered service, so each recorder is hooked up in its own manner.
    context->SubscribeHostEvent(IID_OF(IHostUploadEvents), GUID_NULL, nullptr,
                                static_cast<IHostUploadEvents*>(uploads.get()));
    context->RegisterService(IPhotoUploadService::kIid, photos.get());
    UiDriver::OnMain([&] {
        EXPECT_TRUE(SelectFileInExplorer(L"OSRoot:/recv/sub/a.png"));
        EXPECT_TRUE(SelectFileInExplorer(L"OSRoot:\\recv\\sub\\b.png"));
        // A path without prefix and with a doubled slash must come down to the same plain form as
        // the others.
        EXPECT_TRUE(SelectFileInExplorer(L"/recv//c.png"));
        EXPECT_TRUE(UploadFileToHost(L"OSRoot:/recv/a.png"));
        EXPECT_TRUE(UploadPhotoToHost(L"OSRoot:/recv/a.png", 0));
    });
    // Only the holding folder is recorded. The first two requests agree although one was written
    // with backslashes.
    EXPECT_EQ(host::RecordedShellRequests(),
              (std::vector<host::ShellRequest>{
                  {L"select", {L"/recv/sub"}}, {L"select", {L"/recv/sub"}}, {L"select", {L"/recv"}}}));
    EXPECT_EQ(uploads->Heard(), (std::vector<std::string>{"upload /recv/a.png"}));
    // The 4 is the value UploadPhotoToHost sets in the outer bag, and the 0 is the owner passed
    // above.
    EXPECT_EQ(photos->Heard(), (std::vector<std::string>{"photos /recv/a.png func 4 owner 0"}));
}

// The one test on the real clock: a copy of 1 GiB needs none of the main loop's time, and its end
// comes back on the main loop. The loop stays inside the task that starts the copy until the copy is
// in place: a copy made on the loop, or one that needed the loop to go on, would never get there.
TEST_F(FileShellTest, AGibibyteCopyKeepsTheMainLoopAnsweringAndEndsOnIt) {
    const std::string source = dir.Path() + "/big.bin", target = dir.Path() + "/copy.bin";
    constexpr uintmax_t kSize = uintmax_t{1} << 30;
    {
        std::ofstream out(source, std::ios::binary);
        const std::string block(1 << 20, 'x');
        // 1024 blocks of 1 MiB make exactly kSize bytes, without holding the whole gibibyte in
        // memory.
        for (int i = 0; i < 1024; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
        ASSERT_TRUE(out.good());
    }
    const auto waitFor = [](const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Checks once more after the deadline, so a condition that came true during the last sleep
        // still counts.
        return condition();
    };
    const auto copied = [&] {
        std::error_code error;
        // When the target does not exist yet, file_size reports the largest uintmax_t, which
        // differs from kSize and so reads as not copied.
        return std::filesystem::file_size(target, error) == kSize;
    };
    std::thread::id mainThread;
    std::atomic<bool> onMain{false};
    bool returnedFirst = false, copiedMeanwhile = false;
    // Starts at -1 so that the 0 expected below can only come from the load inside the task.
    int endedMeanwhile = -1;
    UiDriver::OnMain([&] {
        mainThread = std::this_thread::get_id();
        // The callback captures this test's locals by reference, so the test must not return
        // before the copy has ended; the last waitFor sees to that.
        StartFileCopy({W(source)}, W(target), true, false, false, [&](bool ok) {
            EXPECT_TRUE(ok);
            // Stored before done is raised, so whoever sees done above 0 also sees the final
            // onMain.
            onMain = std::this_thread::get_id() == mainThread;
            ++done;
        });
        returnedFirst = !std::filesystem::exists(target);
        // This wait keeps the main loop occupied, so the completion cannot run yet and done must
        // still be 0 on the next line.
        copiedMeanwhile = waitFor(copied);
        endedMeanwhile = done.load();
    });
    EXPECT_TRUE(returnedFirst) << "the copy was made before its start returned";
    EXPECT_TRUE(copiedMeanwhile) << "the copy did not go on while the main loop was busy";
    EXPECT_EQ(endedMeanwhile, 0) << "the copy's end did not wait for the main loop";
    // The task has returned by now, which frees the loop to deliver the completion.
    EXPECT_TRUE(waitFor([&] { return done.load() > 0; }));
    EXPECT_TRUE(onMain.load());
}

}  // namespace
}  // namespace devicewnd
