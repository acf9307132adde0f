/*
 * Covers path conversion, folder mounts and copying, the string table with its settings, and the
 * recovery of a damaged configuration store. Files are prepared with plain streams in a temporary
 * folder, and the copy, mount and store tests then check their results on the real disk paths. The
 * prefix table and the settings belong to the process, which is why tests that use host paths
 * first set the data folder to their own.
 */
#include "platform/host/host_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/settings.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/config_store.h"
#include "platform/host/host_file_mounts.h"
#include "platform/host/mv_string.h"
#include "platform/host/string_table.h"

namespace {

TEST(HostFilesTest, HostPathsMapIntoTheDataFolderAndNeverLeadOutOfIt) {
    vx::testing::ScopedTempDir dir{"nex_host_files"};
    host::SetHostDataFolder(dir.Path());
    // The folder is given without a trailing "/", which the table adds; the third case below
    // depends on it.
    host::AddFileSystemPrefix(L"NEX:", dir.Path() + "/plugins/NEX");
    const std::wstring root = Util::Convert::Utf8ToWS(dir.Path());
    struct Case {
        const wchar_t* hostPath;
        std::wstring real;
    };
    // A separator after the prefix is optional, as the first two cases show, and a trailing one
    // survives. "a\.." is refused although it would stay inside the folder, while "a..b" is an
    // ordinary name. The last path has no known prefix and only gets its separators turned.
    const Case cases[] = {
        {L"UserDataRoot:\\NEX\\IPCAM", root + L"/UserData/NEX/IPCAM"},
        {L"UserDataFileRecv:NEXFile\\", root + L"/UserData/FileRecv/NEXFile/"},
        {L"NEX:res\\a.png", root + L"/plugins/NEX/res/a.png"},
        {L"UserDataRoot:..\\..\\etc", L""},
        {L"UserDataRoot:a\\..", L""},
        {L"relative\\a..b", L"relative/a..b"},
    };
    for (const Case& c : cases) EXPECT_EQ(FS::ConvertToPureFile(c.hostPath), c.real) << c.hostPath;
    EXPECT_EQ(FS::GetFileSystemDirectory(L"UserDataRoot:"), root + L"/UserData/");
    EXPECT_EQ(FS::GetFileSystemDirectory(L"Nowhere:"), L"");
    std::wstring appData;
    ASSERT_TRUE(Util::Sys::GetSpecialFolderPath(Util::Sys::kCsidlAppData, appData));
    EXPECT_EQ(appData, root + L"/AppData");
    EXPECT_FALSE(Util::Sys::GetSpecialFolderPath(5, appData));

    EXPECT_FALSE(FS::IsDirectoryExist(L"UserDataRoot:\\NEX\\IPCAM"));
    EXPECT_TRUE(FS::CreateDirectoryW(L"UserDataRoot:\\NEX\\IPCAM"));
    EXPECT_TRUE(FS::IsDirectoryExist(L"UserDataRoot:\\NEX\\IPCAM"));
}

TEST(HostFilesTest, StringsComeFromTheModulesTable) {
    vx::testing::ScopedTempDir dir{"nex_strings"};
    const std::string path = dir.Path() + "/strings.txt";
    // The second "=" of IDS_B belongs to the text, so the key ends at the first one.
    std::ofstream(path) << "# comment\nIDS_A=first $COUNT$\nIDS_B=second=with equals\n";
    ASSERT_TRUE(host::LoadStringTable(L"NEX", path));
    EXPECT_EQ(MVLoadString(L"IDS_A", L"NEX").str(), L"first $COUNT$");
    EXPECT_EQ(MVLoadString(L"IDS_B", L"NEX").str(), L"second=with equals");
    // An unknown key and an unknown module both give empty text, not the key.
    EXPECT_EQ(MVLoadString(L"IDS_C", L"NEX").str(), L"");
    EXPECT_EQ(MVLoadString(L"IDS_A", L"Other").str(), L"");
    EXPECT_FALSE(host::LoadStringTable(L"NEX", dir.Path() + "/missing.txt"));
}

TEST(HostFilesTest, AStringNamesASettingWithItsDefault) {
    vx::testing::ScopedTempDir dir{"nex_strings"};
    const std::string path = dir.Path() + "/strings.txt";
    // Text after "|" is the default. The name test.none has neither a setting nor a default and
    // vanishes, while the unclosed form stays as written.
    std::ofstream(path) << "IDS_URL=${test.web|https://a.invalid}/$PID$.png?${test.none}\n"
                           "IDS_OPEN=${test.web no end\n";
    ASSERT_TRUE(host::LoadStringTable(L"T", path));
    EXPECT_EQ(MVLoadString(L"IDS_URL", L"T").str(), L"https://a.invalid/$PID$.png?");
    // Set after the table was loaded, so the next lookup shows that settings are read when a
    // string is asked for.
    vx::Settings::Instance().Set("test.web", "http://127.0.0.1:8080");
    EXPECT_EQ(MVLoadString(L"IDS_URL", L"T").str(), L"http://127.0.0.1:8080/$PID$.png?");
    EXPECT_EQ(MVLoadString(L"IDS_OPEN", L"T").str(), L"${test.web no end");
}

TEST(HostFilesTest, ACopyReplacesItsTargetWholeOrLeavesItAsItWas) {
    vx::testing::ScopedTempDir dir{"nex_host_copy"};
    host::SetHostDataFolder(dir.Path());
    ASSERT_TRUE(FS::CreateDirectoryW(L"UserDataRoot:icons"));
    const std::string real = dir.Path() + "/UserData/icons/";
    std::ofstream(real + "new") << "new bytes";
    std::ofstream(real + "old") << "old";
    // Reads the bytes without the host's functions, so a check does not lean on the code under
    // test.
    const auto read = [&](const std::string& name) {
        std::ifstream in(real + name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(FS::IsFileExist(L"UserDataRoot:icons\\old"));
    EXPECT_FALSE(FS::IsFileExist(L"UserDataRoot:icons"));  // a folder is no file
    EXPECT_FALSE(FS::CopyFileW(L"UserDataRoot:icons\\new", L"UserDataRoot:icons\\old", true));
    // The source is opened before the partial file, so the target stays untouched here.
    EXPECT_FALSE(FS::CopyFileW(L"UserDataRoot:icons\\missing", L"UserDataRoot:icons\\old", false));
    // Something in the way of the partial copy: the copy fails and the target keeps its bytes.
    std::filesystem::create_directory(real + "old.part");
    // fopen cannot write to a folder, so the copy stops before its rename.
    EXPECT_FALSE(FS::CopyFileW(L"UserDataRoot:icons\\new", L"UserDataRoot:icons\\old", false));
    EXPECT_EQ(read("old"), "old");
    std::filesystem::remove(real + "old.part");
    EXPECT_TRUE(FS::CopyFileW(L"UserDataRoot:icons\\new", L"UserDataRoot:icons\\old", false));
    EXPECT_EQ(read("old"), "new bytes");
    EXPECT_FALSE(std::filesystem::exists(real + "old.part"));
    EXPECT_TRUE(FS::DeleteFileW(L"UserDataRoot:icons\\old"));
    EXPECT_FALSE(FS::IsFileExist(L"UserDataRoot:icons\\old"));
    // A separator on either side gives one between the parts.
    EXPECT_EQ(Util::FS::CombinePath(L"UserDataRoot:icons\\", L"a"), L"UserDataRoot:icons\\a");
    EXPECT_EQ(Util::FS::CombinePath(L"UserDataRoot:icons", L"\\a"), L"UserDataRoot:icons\\a");
}

TEST(HostFilesTest, AFolderFileSystemMountsItsPrefixOnItsBackingFolder) {
    vx::testing::ScopedTempDir dir{"nex_host_mount"};
    host::SetHostDataFolder(dir.Path());
    const std::wstring prefix = L"NEXAudioMsgFileSystem:";
    ASSERT_TRUE(FS::AddFileSystem(4, L"UserDataRoot:\\FileRecv\\NEXFile\\AudioInfo", prefix, 0, 0, 1));
    const std::string folder = dir.Path() + "/UserData/FileRecv/NEXFile/AudioInfo/";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(Util::Convert::Utf8FromWS(FS::ConvertToPureFile(prefix + L"NEXAudioMsgStatus.dat")),
              folder + "NEXAudioMsgStatus.dat");
    // The backing path had no trailing separator; the prefix table adds the "/".
    EXPECT_EQ(Util::Convert::Utf8FromWS(FS::GetFileSystemDirectory(prefix)), folder);

    // Other types, prefixes without their ":" and backings outside the host's folders are refused.
    EXPECT_FALSE(FS::AddFileSystem(1, L"UserDataRoot:\\Packed", L"PackedFileSystem:", 0, 0, 1));
    EXPECT_FALSE(FS::AddFileSystem(4, L"UserDataRoot:\\Other", L"NoColon", 0, 0, 1));
    EXPECT_FALSE(FS::AddFileSystem(4, L"relative\\folder", L"RelativeFileSystem:", 0, 0, 1));
    EXPECT_TRUE(FS::GetFileSystemDirectory(L"PackedFileSystem:").empty());
    // The relative backing is refused before any folder is created, so none appears in the working
    // folder.
    EXPECT_FALSE(std::filesystem::exists("relative"));
}

TEST(ConfigStoreTest, AnUnreadableFileIsMovedAsideAndANewStoreMade) {
    vx::testing::ScopedTempDir dir{"nex_config_store"};
    const std::string path = dir.Path() + "/config.db";
    // Plain text cannot be opened as a store, which sends Open down its recovery path.
    std::ofstream(path) << "this is not a database, but someone's data";
    CComPtr<host::ConfigStore> store = host::ConfigStore::Open(path);
    ASSERT_TRUE(store);
    std::ifstream aside(path + ".unreadable");
    std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "this is not a database, but someone's data");

    CComPtr<IConfigRoot> root;
    CComPtr<IConfigSection> section;
    ASSERT_EQ(store->OpenConfig(L"NEX", 0, 0, &root), S_OK);
    // The new store starts without the section, so opening fails until CreateSection has made it.
    EXPECT_EQ(root->OpenSection(L"NEX", &section), E_FAIL);
    ASSERT_EQ(root->CreateSection(L"NEX", &section), S_OK);
    EXPECT_EQ(section->SetInt("k", 3), S_OK);
    EXPECT_EQ(store->SaveConfig(L"NEX", 1), S_OK);

    // Damaged once more: the first copy stays as it was, the second gets a name of its own.
    section.Release();
    root.Release();
    store.Release();
    // All three references are released by now, so this test holds no store while the file is
    // overwritten.
    std::ofstream(path, std::ios::trunc) << "damaged again";
    ASSERT_TRUE(host::ConfigStore::Open(path));
    std::ifstream first(path + ".unreadable"), second(path + ".unreadable.2");
    // Compared with the text read earlier, so a second recovery that overwrote the first copy
    // would fail here.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>()), kept);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>()),
              "damaged again");
}

}  // namespace
