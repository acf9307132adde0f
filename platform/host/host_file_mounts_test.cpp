/*
 * Checks mounting, file access inside a mount, moves and path splitting, the first three against
 * real temporary folders. The file tests set the data folder first, since the prefixes in their
 * paths resolve through it. Mounts last for the whole process, so a prefix taken by one test stays
 * bound to that test's folder.
 */
#include "platform/host/host_file_mounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"

namespace {

TEST(HostFileMountsTest, ManyDatabasesAreMountedAtOnceEachUnderItsOwnPrefix) {
    vx::testing::ScopedTempDir dir{"nex_mounts"};
    host::SetHostDataFolder(dir.Path());
    // Resolves to "<dir>/Users/1/NEX/7/a/TaskInfo.db"; the second differs only in its b folder.
    const std::wstring first = Util::Sys::GetGlobalDataUsersDir() + L"1\\NEX\\7\\a\\TaskInfo.db";
    const std::wstring second = Util::Sys::GetGlobalDataUsersDir() + L"1\\NEX\\7\\b\\TaskInfo.db";
    ASSERT_TRUE(FS::AddFileSystem(FS::kFileSystemDatabase, first, L"DbA:", 0, 0, 1));
    ASSERT_TRUE(FS::AddFileSystem(FS::kFileSystemDatabase, second, L"DbB:", 0, 0, 1));
    EXPECT_TRUE(FS::AddFileSystem(FS::kFileSystemDatabase, first, L"DbA:", 0, 0, 1)) << "same database again";
    EXPECT_FALSE(FS::AddFileSystem(FS::kFileSystemDatabase, second, L"DbA:", 0, 0, 1)) << "a taken prefix";
    // An unknown type is refused before anything is recorded, so the prefix stays unknown.
    EXPECT_FALSE(FS::AddFileSystem(3, first, L"DbC:", 0, 0, 1));
    EXPECT_FALSE(FS::IsFileSystemExist(L"DbC:"));

    ASSERT_TRUE(FS::CreateDirectoryW(L"DbA:TaskTrans\\TaskIndex"));
    FS::HostFile file;
    ASSERT_TRUE(file.Open(L"DbA:TaskTrans\\TaskIndex\\f.dat", FS::kOpenCreate));
    // Closed explicitly so that the flush result is checked, which the destructor would drop.
    ASSERT_TRUE(file.Close());
    EXPECT_FALSE(file.Open(L"DbA:TaskTrans\\TaskIndex\\f.dat", FS::kOpenCreate)) << "create never replaces";
    EXPECT_FALSE(FS::IsFileExist(L"DbB:TaskTrans\\TaskIndex\\f.dat"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.Path() + "/Users/1/NEX/7/a/TaskInfo.db/TaskTrans/TaskIndex/f.dat"));

    ASSERT_TRUE(file.Open(L"DbA:TaskTrans\\TaskIndex\\f.dat", FS::kOpenWrite));
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(file.Write(bytes, sizeof bytes));
    // Cuts the 5 written bytes to 2 while they may still sit in the stream's buffer, so the read
    // back also covers Truncate's flush.
    ASSERT_TRUE(file.Truncate(2));
    ASSERT_TRUE(file.Close());
    std::vector<uint8_t> read;
    ASSERT_TRUE(file.Open(L"DbA:TaskTrans\\TaskIndex\\f.dat", FS::kOpenRead));
    ASSERT_TRUE(file.ReadAll(read));
    EXPECT_EQ(read, (std::vector<uint8_t>{1, 2}));
    file.Close();

    EXPECT_TRUE(FS::RemoveDirectoryW(L"DbA:TaskTrans"));
    EXPECT_FALSE(FS::IsDirectoryExist(L"DbA:TaskTrans"));
    // The refused path converts to an empty one, so nothing is removed and the neighbouring
    // database is still there.
    EXPECT_FALSE(FS::RemoveDirectoryW(L"DbA:..\\..\\b")) << "no path leads out of a mount";
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/Users/1/NEX/7/b/TaskInfo.db"));
}

TEST(HostFileMountsTest, AMoveNeverReplacesAndTheStatusReadsOSRootPaths) {
    vx::testing::ScopedTempDir dir{"nex_mounts"};
    host::SetHostDataFolder(dir.Path());
    std::ofstream(dir.Path() + "/a") << "aaa";
    std::ofstream(dir.Path() + "/b") << "b";
    // CombinePath puts a "\" after "OSRoot:", giving "OSRoot:\/..."; the conversion drops both
    // separators and puts the root "/" in front.
    const std::wstring a = Util::FS::CombinePath(L"OSRoot:", Util::Convert::Utf8ToWS(dir.Path() + "/a"));
    const std::wstring b = Util::FS::CombinePath(L"OSRoot:", Util::Convert::Utf8ToWS(dir.Path() + "/b"));
    const std::wstring c = Util::FS::CombinePath(L"OSRoot:", Util::Convert::Utf8ToWS(dir.Path() + "/c"));
    FS::FileStatus status;
    ASSERT_TRUE(FS::GetFileStatus(a, status));
    EXPECT_EQ(status.u64Size, 3u);
    EXPECT_FALSE(FS::GetFileStatus(c, status));
    EXPECT_FALSE(FS::MoveFileW(a, b));
    EXPECT_TRUE(FS::MoveFileW(a, c));
    EXPECT_FALSE(FS::IsFileExist(a));
    // b still has its 1 byte, so the refused move did not overwrite it with the 3 of a.
    ASSERT_TRUE(FS::GetFileStatus(b, status));
    EXPECT_EQ(status.u64Size, 1u);
}

TEST(HostFileMountsTest, PathHelpersSplitAtTheLastSeparatorAndDot) {
    struct Case {
        const wchar_t* path;
        const wchar_t *name, *suffix, *parent, *bare;
    };
    // The dot in the folder name a.b must not count, only the last of two dots splits, and a
    // leading dot makes no suffix.
    const Case cases[] = {
        {L"C:\\dir\\report.pdf", L"report.pdf", L"pdf", L"C:\\dir", L"report"},
        {L"/media/a.b/Photo.JPG", L"Photo.JPG", L"JPG", L"/media/a.b", L"Photo"},
        {L"archive.tar.gz", L"archive.tar.gz", L"gz", L"", L"archive.tar"},
        {L"dir\\README", L"README", L"", L"dir", L"README"},
        {L"dir\\.hidden", L".hidden", L"", L"dir", L".hidden"},
        {L"dir\\", L"", L"", L"dir", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::FS::GetFileName(c.path), c.name) << c.path;
        EXPECT_EQ(Util::FS::GetFileSuffix(c.path), c.suffix) << c.path;
        EXPECT_EQ(Util::FS::GetParentPath(c.path), c.parent) << c.path;
        EXPECT_EQ(Util::FS::GetFileNameWithoutSuffix(c.path), c.bare) << c.path;
    }
}

}  // namespace
