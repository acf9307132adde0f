/*
 * Checks what the recorder stores and how a named opener is started. The first test compares both
 * records with the exact expected lists; the second starts a real process and looks for the file
 * it makes. The records and the opener are process-wide, so each test sets up or restores what it
 * relies on.
 */
#include "platform/host/shell_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/base/testing/temp_dir.h"
#include "platform/host/mv_string.h"

namespace {

TEST(ShellRecorderTest, EveryRequestIsAnArgumentVectorAndTheClipboardKeepsFilesAndTexts) {
    // Drops whatever earlier tests in this process recorded, since whole lists are compared below.
    host::ResetShellRecords();
    host::ShellOpenDocument(L"/recv/a clip;rm -rf x.mp4");
    host::ShellOpenFolder(L"/recv");
    host::ShellSelectInFolder(L"/recv/sub/photo.png");
    Clipboard::SetFileToClipboard(L"/recv/photo.png", 1);
    Clipboard::SetTextToClipboard(L"hello");
    // The refused empty path must not show up in the clipboard list compared below.
    EXPECT_FALSE(Clipboard::SetFileToClipboard(L"", 1));
    EXPECT_EQ(host::RecordedShellRequests(), (std::vector<host::ShellRequest>{
                                                 {L"open", {L"/recv/a clip;rm -rf x.mp4"}},
                                                 {L"open folder", {L"/recv"}},
                                                 {L"select", {L"/recv/sub"}},
                                             }));
    EXPECT_EQ(host::RecordedClipboard(), (std::vector<std::wstring>{L"file /recv/photo.png", L"text hello"}));
}

// The opener gets the path as one argument, whatever it holds: "touch" makes exactly that file.
TEST(ShellRecorderTest, TheNamedOpenerIsStartedWithThePathAsOneArgument) {
    vx::testing::ScopedTempDir dir;
    // The space, ";" and ">" would each be special to a shell, which would not make one file of
    // this name.
    const std::string path = dir.Path() + "/a b;echo x > injected";
    host::SetShellOpener("touch");
    host::ShellOpenDocument(Util::Convert::Utf8ToWS(path));
    // Can follow at once, because the request already took its copy of the name; later tests only
    // record again.
    host::SetShellOpener("");
    // The opener is another process: its file is waited for (not a protocol time).
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait ends after 500 rounds of 10 ms, about 5 seconds, so a missing file fails here
    // instead of hanging.
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/injected"));
}

}  // namespace
