/*
 * Runs the file library against real files in a temporary folder made for each test. The fixture's
 * helpers write and read back whole files through the same library, so tests compare contents as
 * strings. Failure cases check not only the result but also what must stay unchanged, such as the
 * old file, the folder's entries or the output variables.
 */
#include "platform/base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/base/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vx::io::CDirectory;
using vx::io::CFile;
using vx::io::OpenMode;
using vx::io::SeekOrigin;

class FileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // Any failed read gives "<missing>", so a comparison with the expected text fails visibly
    // instead of seeing an empty string.
    static std::string Content(const std::string& path) {
        CBIBuffer bytes;
        return vx::io::ReadWholeFile(path, bytes) ? std::string(bytes.View()) : "<missing>";
    }
    // Returns void because the ASSERT macros need it; a failure ends this helper, not the calling
    // test.
    static void Put(const std::string& path, std::string_view text) {
        CFile f;
        ASSERT_TRUE(f.Open(path, OpenMode::Write));
        ASSERT_EQ(f.Write(text.data(), text.size()), text.size());
    }

    // Must stay above `m_dir`: members are initialized in order of declaration, and `m_dir` reads
    // its path.
    const vx::testing::ScopedTempDir m_tmp{"nex_file_test"};
    const std::string m_dir = m_tmp.Path();
};

TEST_F(FileTest, RenameNeverReplacesAnExistingTarget) {
    Put(Path("from"), "new");
    Put(Path("to"), "old");
    EXPECT_FALSE(vxio_rename(Path("from").c_str(), Path("to").c_str()));
    // Both files are checked, since a refused rename must neither overwrite the target nor lose
    // the source.
    EXPECT_EQ(Content(Path("to")), "old");
    EXPECT_EQ(Content(Path("from")), "new");

    EXPECT_TRUE(vxio_rename(Path("from").c_str(), Path("fresh").c_str()));
    EXPECT_FALSE(vxio_exists(Path("from").c_str()));
    EXPECT_EQ(Content(Path("fresh")), "new");
    EXPECT_FALSE(vxio_rename(Path("missing").c_str(), Path("other").c_str()));
}

TEST_F(FileTest, AtomicWriteReplacesWithExactPermissionsAndLeavesNoTemporary) {
    const std::string path = Path("db");
    Put(path, "old content that is longer");
    ASSERT_TRUE(vx::io::WriteFileAtomic(path, CBIBuffer("new"), 0600));
    EXPECT_EQ(Content(path), "new");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file was first created with the default 0644, so 0600 shows that the new file's mode
    // replaced it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One entry in the folder means that the temporary file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

    // The temporary file goes beside the target, so a missing folder fails the write at its first
    // step.
    EXPECT_FALSE(vx::io::WriteFileAtomic(Path("no/such/folder/db"), CBIBuffer("x")));
}

TEST_F(FileTest, AtomicWriteInterruptedBeforeItsRenameKeepsTheOldFile) {
    const std::string path = Path("db");
    Put(path, "old");
    std::string seen;
    vx::io::SetAtomicWriteFaultHookForTest([&](const std::string& target) {
        seen = target;
        return true;
    });
    EXPECT_FALSE(vx::io::WriteFileAtomic(path, CBIBuffer("new")));
    // Removed before the next write, which must succeed, and before `seen`, which the hook
    // captures by reference, goes out of scope.
    vx::io::SetAtomicWriteFaultHookForTest({});
    EXPECT_EQ(seen, path);
    EXPECT_EQ(Content(path), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

    EXPECT_TRUE(vx::io::WriteFileAtomic(path, CBIBuffer("new")));
    EXPECT_EQ(Content(path), "new");
}

TEST_F(FileTest, OpenModesTruncateAppendAndKeepAsDocumented) {
    const std::string path = Path("f");
    CFile f;
    EXPECT_FALSE(f.Open(path, OpenMode::Read));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.GetSize(), -1);

    Put(path, "0123456789");
    ASSERT_TRUE(f.Open(path, OpenMode::Append));
    EXPECT_EQ(f.Write("ab", 2), 2u);
    // Reopens without a Close, since Open closes the earlier file itself. The size of 12 is the 10
    // digits plus "ab", so nothing was truncated.
    ASSERT_TRUE(f.Open(path, OpenMode::ReadWrite));
    EXPECT_EQ(f.GetSize(), 12);
    // 12 - 3 = 9, so the X replaces the digit 9 and the file becomes "012345678Xab".
    ASSERT_TRUE(f.Seek(-3, SeekOrigin::End));
    EXPECT_EQ(f.Write("X", 1), 1u);
    ASSERT_TRUE(f.Seek(2, SeekOrigin::Begin));
    // 2 + 1 = 3, which leaves 12 - 3 = 9 bytes to read. The buffer starts zeroed and is larger, so
    // the result ends in a null for the string comparison.
    ASSERT_TRUE(f.Seek(1, SeekOrigin::Current));
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 9u);  // short read at the end
    EXPECT_STREQ(buf, "345678Xab");
    EXPECT_FALSE(f.Seek(-100, SeekOrigin::Begin));
    f.Close();
    EXPECT_EQ(Content(path), "012345678Xab");

    // Five characters over twelve: without truncation the old tail would remain.
    Put(path, "short");
    EXPECT_EQ(Content(path), "short");
}

TEST_F(FileTest, DirectoriesAreCreatedWithTheirParents) {
    const std::string deep = Path("a/b/c");
    EXPECT_FALSE(CDirectory::IsExisted(deep));
    EXPECT_TRUE(CDirectory::Create(deep));
    EXPECT_TRUE(CDirectory::IsExisted(deep));
    EXPECT_TRUE(CDirectory::Create(deep));  // already there

    Put(Path("file"), "x");
    EXPECT_FALSE(CDirectory::IsExisted(Path("file")));
    // mkdir reports that the name exists, as it does for a folder, so this depends on the final
    // check of its kind.
    EXPECT_FALSE(CDirectory::Create(Path("file")));
    EXPECT_FALSE(CDirectory::Create(Path("file/sub")));

    EXPECT_TRUE(vxio_remove(Path("file").c_str()));
    EXPECT_FALSE(vxio_remove(Path("file").c_str()));
    // Still holds "b", and only empty folders can be removed.
    EXPECT_FALSE(vxio_remove(Path("a").c_str()));  // not empty
}

TEST_F(FileTest, FsInfoReportsTheVolumeOrLeavesTheOutputs) {
    uint64_t freeBytes = 0, total = 0;
    ASSERT_TRUE(vxio_fsinfo(m_dir.c_str(), &freeBytes, &total));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, total);

    // Marker values that a real answer would overwrite, so a write on failure would show.
    freeBytes = 1;
    total = ~uint64_t{0};
    EXPECT_FALSE(vxio_fsinfo(Path("missing/x").c_str(), &freeBytes, &total));
    EXPECT_EQ(freeBytes, 1u);
    EXPECT_EQ(total, ~uint64_t{0});
}

}  // namespace
