/*
 * Checks copy and move on real files in temporary folders, comparing contents and counting
 * directory entries afterwards. The table test crosses copy and move with a free, an unconfirmed
 * and a confirmed target. The second test covers failing sources, the files listed after them, and
 * leftover helper files.
 */
#include "platform/host/shell_file_operation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/testing/temp_dir.h"
#include "platform/host/mv_string.h"

namespace {

namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the test reads it.
void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
}
std::wstring W(const std::string& s) { return Util::Convert::Utf8ToWS(s); }

TEST(ShellFileOperationTest, CopiesAndMovesReplaceOnlyWhatWasConfirmed) {
    struct Case {
        const char* what;
        bool move, targetExists, replace;
        bool ok;
        std::string target, source;  // afterwards
    } cases[] = {
        {"copy to a new name", false, false, false, true, "new", "new"},
        {"copy onto a name, unconfirmed", false, true, false, false, "old", "new"},
        {"copy onto a name, confirmed", false, true, true, true, "new", "new"},
        {"move to a new name", true, false, false, true, "new", "<none>"},
        {"move onto a name, unconfirmed", true, true, false, false, "old", "new"},
        {"move onto a name, confirmed", true, true, true, true, "new", "<none>"},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps one case's files out of the next case's entry count.
        vx::testing::ScopedTempDir dir;
        // The space in the source name shows that names pass through unsplit.
        const std::string source = dir.Path() + "/a photo.png", target = dir.Path() + "/copy.png";
        Write(source, "new");
        if (c.targetExists) Write(target, "old");
        EXPECT_EQ(host::ShellFileOperation({W(source)}, {W(target)}, c.move, c.replace), c.ok) << c.what;
        EXPECT_EQ(Read(target), c.target) << c.what;
        EXPECT_EQ(Read(source), c.source) << c.what;
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) ++entries;
        // The target exists after every case, and the source adds one where it stays: a refused
        // move leaves 2 entries, a confirmed move 1. A forgotten ".copying" file would raise the
        // count.
        EXPECT_EQ(entries, size_t{1} + (c.source != "<none>")) << c.what << ": a helper file stayed behind";
    }
}

TEST(ShellFileOperationTest, AFailedCopyLeavesNoPartialFileAndTheOtherFilesStillArrive) {
    vx::testing::ScopedTempDir dir;
    const std::string good = dir.Path() + "/good.txt", missing = dir.Path() + "/missing.txt";
    Write(good, "bytes");
    // The targets get a folder of their own, so the count below sees only what the operation made.
    fs::create_directory(dir.Path() + "/out");
    const std::string into = dir.Path() + "/out/";
    // The missing source comes first, so the arrival of good.txt proves that the loop went on
    // after a failure.
    EXPECT_FALSE(host::ShellFileOperation({W(missing), W(good)}, {W(into + "missing.txt"), W(into + "good.txt")},
                                          false, false));
    EXPECT_EQ(Read(into + "good.txt"), "bytes");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(into)) ++entries;
    EXPECT_EQ(entries, 1u);
    // A source that opens but cannot be read (a folder) fails after the copy began: nothing appears.
    EXPECT_FALSE(host::ShellFileOperation({W(dir.Path() + "/out")}, {W(dir.Path() + "/again")}, false, false));
    EXPECT_FALSE(fs::exists(dir.Path() + "/again"));
    EXPECT_FALSE(fs::exists(dir.Path() + "/again.copying"));
    // ".part" is added to the ".copying" name, as the inner copy works beside its own target.
    EXPECT_FALSE(fs::exists(dir.Path() + "/again.copying.part"));
}

}  // namespace
