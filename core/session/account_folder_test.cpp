/*
 * Checks the path and the folders that EnsureAccountFolder produces, on a temporary directory. The
 * root folder and the tiny id are global state that outlives a test, so each test sets both before
 * it calls the function.
 */
#include "core/session/account_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/session/app_info.h"
#include "core/hub.h"
#include "platform/base/file.h"
#include "platform/base/log.h"
#include "platform/base/md5.h"
#include "platform/base/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class AccountFolderTest : public ::testing::Test {
protected:
    static void SetTinyId(uint64_t tinyId) {
        // Reads the whole record and writes it back, so that the other fields of the app info keep
        // their values.
        tag_st_app_info info = GetIndepAppInfo()->GetAppInfo();
        info.u64TinyId = tinyId;
        GetIndepAppInfo()->SetAppInfo(info);
    }
    bool RootIsEmpty() const { return fs::is_empty(m_root); }

    const vx::testing::ScopedTempDir m_tmp{"nex_account_folder"};
    // Initialised from `m_tmp`, so it has to stay declared after it.
    const std::string m_root = m_tmp.Path();
};

TEST_F(AccountFolderTest, RefusesWithoutRootTinyIdOrKeyAndCreatesNothing) {
    const struct {
        bool root;
        uint64_t tinyId;
        // Each case breaks one condition and meets the other two, so a refusal can be put down to
        // that one.
        const char* key;
    } cases[] = {{false, 5, "tmp"}, {true, 0, "tmp"}, {true, 5, ""}};
    for (const auto& c : cases) {
        SetRootFolder(c.root ? m_root : "");
        SetTinyId(c.tinyId);
        std::string path = "untouched";
        EXPECT_FALSE(EnsureAccountFolder(c.key, path));
        EXPECT_EQ(path, "untouched");
        EXPECT_TRUE(RootIsEmpty());
    }
}

TEST_F(AccountFolderTest, CreatesTheAccountsFileFolderAndNamesTheFileByTheKeysHash) {
    SetRootFolder(m_root);
    // This id is 2^57 + 1, which a double cannot hold exactly; the folder name shows that all
    // digits survive.
    SetTinyId(144115188075855873u);
    std::string path;
    ASSERT_TRUE(EnsureAccountFolder("tmp", path));
    const std::string folder = m_root + "/144115188075855873/file";
    EXPECT_EQ(path, folder + "/" + bi_guidname2hashname("tmp"));
    EXPECT_TRUE(vx::io::CDirectory::IsExisted(folder));
    EXPECT_TRUE(EnsureAccountFolder("tmp", path));  // already there
}

TEST_F(AccountFolderTest, AFolderThatCannotBeMadeIsLoggedAndThePathStillGiven) {
    // A regular file stands where the root folder should be, so no directory can be created below
    // it.
    const std::string blocker = m_root + "/blocker";
    ASSERT_TRUE(vx::io::WriteFileAtomic(blocker, CBIBuffer("x")));
    SetRootFolder(blocker);
    SetTinyId(5);
    vx::LogCapture log;
    std::string path;
    EXPECT_TRUE(EnsureAccountFolder("k", path));
    EXPECT_EQ(path, blocker + "/5/file/" + bi_guidname2hashname("k"));
    EXPECT_TRUE(log.Contains("Create Uin[5] Path fail", "smartdevice.assistant"));
    // The second message shows that the function goes on to the inner folder after the outer one
    // has failed.
    EXPECT_TRUE(log.Contains("Create Uin[5] FilePath fail", "smartdevice.assistant"));
}

}  // namespace
