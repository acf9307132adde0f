/*
 * Drives the store through GetInfoStorage on a temporary root folder and checks both what it
 * returns and what it leaves on disk. The store is one per process and keeps the folder it first
 * prepared, so a test needs a process that has not used it yet, and InChild forks to play an
 * earlier or a later run. Small helpers set and read one integer per database; a switch of account
 * is the usual way to make the store save one file and read another. The disk faults are made by
 * editing files, mounting over the folder or filling it.
 */
#include "core/storage/info_storage.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "core/hub.h"
#include "core/storage/storage_key.h"
#include "platform/base/cipher.h"
#include "platform/base/file.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Changes only the tree in memory. The call switches to the account, which saves the one open
// before, so the order of these calls decides which files exist.
bool SetUserInt(const std::string& account, uint64_t value) {
    return GetInfoStorage()->GetOrAddUserSection(account, "Test", "Values",
                                                 [&](CBIBundle& s) { s.SetInt("n", value); });
}

// Empty when the account is refused, a level is missing or there is no such integer; the tests
// take it for "reads as empty".
std::optional<uint64_t> UserInt(const std::string& account) {
    std::optional<uint64_t> out;
    GetInfoStorage()->GetUserSection(account, "Test", "Values", [&](const CBIBundle& s) {
        if (uint64_t v; s.GetInt("n", &v)) out = v;
    });
    return out;
}

bool SetCommonInt(uint64_t value) {
    return GetInfoStorage()->GetOrAddCommonSection("Test", "Values",
                                                   [&](CBIBundle& s) { s.SetInt("n", value); });
}

std::optional<uint64_t> CommonInt() {
    std::optional<uint64_t> out;
    GetInfoStorage()->GetCommonSection("Test", "Values", [&](const CBIBundle& s) {
        if (uint64_t v; s.GetInt("n", &v)) out = v;
    });
    return out;
}

// Runs `work` in a child process; the store is created there, so the parent's stays untouched.
bool InChild(const std::function<bool()>& work) {
    // fork copies the parent's memory, so the child starts with a new store only if the parent has
    // not called GetInfoStorage yet.
    const pid_t pid = ::fork();
    // _exit skips destructors and exit handlers, so the child does not clean up the fixture it
    // shares with the parent.
    if (pid == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    // A child ended by a signal fails WIFEXITED and so counts as false.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class InfoStorageTest : public ::testing::Test {
protected:
    void SetUp() override { SetRootFolder(m_root); }
    // Some tests mount a tmpfs over the folder; elsewhere this fails harmlessly.
    void TearDown() override { ::umount2(m_root.c_str(), MNT_DETACH); }

    std::string Info(const std::string& name = {}) const {
        return m_root + "/Info" + (name.empty() ? "" : "/" + name);
    }
    std::set<std::string> InfoFiles() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(Info())) names.insert(e.path().filename().string());
        return names;
    }
    static unsigned Mode(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : ~0u;
    }
    static CBIBuffer Bytes(const std::string& path) {
        CBIBuffer bytes;
        vx::io::ReadWholeFile(path, bytes);
        return bytes;
    }

    const vx::testing::ScopedTempDir m_tmp{"nex_info_storage"};
    // Declared after m_tmp because members are initialised in this order and the path comes from
    // it.
    const std::string m_root = m_tmp.Path();
};

TEST_F(InfoStorageTest, FirstRunStartsEmptyAndSavesEncipheredUserOnlyFiles) {
    // The first call makes the folder and the key file; reading the databases after it creates no
    // file.
    GetInfoStorage();
    EXPECT_EQ(Mode(Info()), 0700u);
    EXPECT_EQ(Mode(Info(".keyfile")), 0600u);
    EXPECT_EQ(Bytes(Info(".keyfile")).GetSize(), 32u);
    EXPECT_EQ(InfoFiles(), (std::set<std::string>{".keyfile"}));
    EXPECT_FALSE(CommonInt());
    EXPECT_FALSE(UserInt("42"));

    const std::string marker = "plain-marker-text";
    ASSERT_TRUE(GetInfoStorage()->GetOrAddCommonSection("Product", "PidInfo",
                                                        [&](CBIBundle& s) { s.SetString("m", marker); }));
    ASSERT_TRUE(SetUserInt("42", 7));
    EXPECT_EQ(UserInt("42"), 7u);
    EXPECT_EQ(InfoFiles(), (std::set<std::string>{".keyfile"}));  // nothing written before a save

    ASSERT_TRUE(GetInfoStorage()->SaveCommonDB());
    ASSERT_TRUE(GetInfoStorage()->SaveUserDB("42"));
    EXPECT_EQ(InfoFiles(), (std::set<std::string>{".keyfile", "CommonInfo.db", "42.db"}));
    EXPECT_EQ(Mode(Info("CommonInfo.db")), 0600u);
    EXPECT_EQ(Mode(Info("42.db")), 0600u);
    EXPECT_EQ(Bytes(Info("CommonInfo.db")).View().find(marker), std::string_view::npos);
}

TEST_F(InfoStorageTest, DatabasesSurviveANewProcess) {
    // The earlier run happens in a child, so the reads below are the first use of the store in
    // this process and come from the files.
    ASSERT_TRUE(InChild([] {
        return SetCommonInt(11) && SetUserInt("42", 22) && GetInfoStorage()->SaveCommonDB() &&
               GetInfoStorage()->SaveUserDB("42");
    }));
    // A key file that others may read is made user-only again, and still used.
    ASSERT_EQ(::chmod(Info(".keyfile").c_str(), 0644), 0);

    EXPECT_EQ(CommonInt(), 11u);
    EXPECT_EQ(UserInt("42"), 22u);
    EXPECT_EQ(Mode(Info(".keyfile")), 0600u);
}

TEST_F(InfoStorageTest, SwitchingAccountsSavesThePreviousOneFirst) {
    ASSERT_TRUE(SetUserInt("A", 1));
    EXPECT_FALSE(vxio_exists(Info("A.db").c_str()));
    // Reading B is enough to write A's file, which was not there before.
    EXPECT_FALSE(UserInt("B"));
    EXPECT_TRUE(vxio_exists(Info("A.db").c_str()));
    ASSERT_TRUE(SetUserInt("B", 2));
    // Each switch back reads the file again.
    EXPECT_EQ(UserInt("A"), 1u);
    // B's 2 was never saved explicitly; it reached its file in the switch back to A.
    EXPECT_EQ(UserInt("B"), 2u);
}

TEST_F(InfoStorageTest, AFileThatDoesNotOpenUnderItsKeyReadsAsEmpty) {
    ASSERT_TRUE(SetUserInt("A", 5));
    ASSERT_TRUE(GetInfoStorage()->SaveUserDB("A"));
    const CBIBuffer good = Bytes(Info("A.db"));
    ASSERT_FALSE(good.IsEmpty());

    CBIBuffer flipped = good;
    flipped[flipped.GetSize() / 2] ^= 0x01;
    CBIBuffer secret;
    ASSERT_EQ(LoadOrCreateStorageSecret(Info(".keyfile"), secret), StorageSecret::kLoaded);
    CBIBuffer damagedTree;
    // Sealed under the right key for the account "Tree", so deciphering succeeds and only the load
    // of the bundle fails.
    const CBIBuffer key = DeriveStorageKey(secret, "Tree");
    ASSERT_TRUE(ek_symmetry_encrypt2(CBIBuffer("not a bundle"), &key, damagedTree));

    // Keys depend on the account name, so A's good file fails under "Other". The empty file is no
    // error and asks for no message of its own.
    const struct {
        const char* account;
        CBIBuffer content;
        const char* log;
    } cases[] = {
        {"Other", good, "does not decipher"},
        {"Truncated", CBIBuffer(good.GetBuffer(), good.GetSize() - 1), "does not decipher"},
        {"Flipped", flipped, "does not decipher"},
        {"Short", CBIBuffer{1, 2, 3}, "does not decipher"},
        {"Tree", damagedTree, "damaged tree"},
        {"Empty", CBIBuffer(), ""},
    };
    for (const auto& c : cases) {
        // The file must be there before the account is opened, since an open account is not read
        // again.
        ASSERT_TRUE(vx::io::WriteFileAtomic(Info(std::string(c.account) + ".db"), c.content, 0600));
        vx::LogCapture log;
        EXPECT_FALSE(UserInt(c.account)) << c.account;
        EXPECT_TRUE(log.Contains(c.log, "smartdevice.info_storage")) << c.account;
        EXPECT_TRUE(SetUserInt(c.account, 9)) << c.account;
    }
    EXPECT_EQ(UserInt("A"), 5u);
}

TEST_F(InfoStorageTest, ASaveInterruptedBeforeItsRenameLeavesTheOldFile) {
    ASSERT_TRUE(SetCommonInt(1));
    ASSERT_TRUE(SetUserInt("A", 1));
    ASSERT_TRUE(GetInfoStorage()->SaveCommonDB());
    ASSERT_TRUE(GetInfoStorage()->SaveUserDB("A"));
    const CBIBuffer oldCommon = Bytes(Info("CommonInfo.db"));
    const CBIBuffer oldUser = Bytes(Info("A.db"));

    ASSERT_TRUE(SetCommonInt(2));
    ASSERT_TRUE(SetUserInt("A", 2));
    // Each atomic write now fails before its rename, until the hook is cleared.
    vx::io::SetAtomicWriteFaultHookForTest([](const std::string&) { return true; });
    EXPECT_FALSE(GetInfoStorage()->SaveCommonDB());
    EXPECT_FALSE(GetInfoStorage()->SaveUserDB("A"));
    EXPECT_FALSE(UserInt("B"));  // the switch's save of A is interrupted too, and A is released
    vx::io::SetAtomicWriteFaultHookForTest({});

    EXPECT_EQ(Bytes(Info("CommonInfo.db")), oldCommon);
    EXPECT_EQ(Bytes(Info("A.db")), oldUser);
    // No temporary file stays behind, and B has no file because it was opened but not yet left.
    EXPECT_EQ(InfoFiles(), (std::set<std::string>{".keyfile", "CommonInfo.db", "A.db"}));
    // The 2 existed only in memory and went with the switch; the file still holds 1.
    EXPECT_EQ(UserInt("A"), 1u);
}

TEST_F(InfoStorageTest, AMissingKeyFileMakesExistingDatabasesReadEmpty) {
    ASSERT_TRUE(InChild([] {
        return SetCommonInt(11) && SetUserInt("42", 22) && GetInfoStorage()->SaveCommonDB() &&
               GetInfoStorage()->SaveUserDB("42");
    }));
    const CBIBuffer oldSecret = Bytes(Info(".keyfile"));
    ASSERT_TRUE(vxio_remove(Info(".keyfile").c_str()));

    vx::LogCapture log;
    EXPECT_FALSE(CommonInt());
    EXPECT_FALSE(UserInt("42"));
    EXPECT_TRUE(log.Contains("key file was missing", "smartdevice.info_storage"));
    EXPECT_EQ(Mode(Info(".keyfile")), 0600u);
    EXPECT_EQ(Bytes(Info(".keyfile")).GetSize(), 32u);
    EXPECT_NE(Bytes(Info(".keyfile")), oldSecret);
}

TEST_F(InfoStorageTest, TheKeyFileLocationIsASetting) {
    ASSERT_TRUE(vx::io::CDirectory::Create(m_root + "/keys"));
    // Set before the first use of the store, which reads the setting once, while it prepares.
    vx::Settings::Instance().Set("storage.key_file", m_root + "/keys/storage.key");
    ASSERT_TRUE(SetCommonInt(3));
    ASSERT_TRUE(GetInfoStorage()->SaveCommonDB());
    EXPECT_EQ(Mode(m_root + "/keys/storage.key"), 0600u);
    EXPECT_EQ(InfoFiles(), (std::set<std::string>{"CommonInfo.db"}));
}

TEST_F(InfoStorageTest, AccountTextsThatAreNoStoreNameAreRefused) {
    // The last one has only letters but is the name of the common database's file.
    for (const char* account : {"", "../A", "A/B", ".db", "A B", "CommonInfo"}) {
        vx::LogCapture log;
        EXPECT_FALSE(SetUserInt(account, 1)) << account;
        EXPECT_FALSE(GetInfoStorage()->GetUserSection(account, "Test", "Values", {})) << account;
        EXPECT_FALSE(GetInfoStorage()->SaveUserDB(account)) << account;
        EXPECT_TRUE(log.Contains("refused", "smartdevice.info_storage")) << account;
    }
    EXPECT_EQ(InfoFiles(), (std::set<std::string>{".keyfile"}));
}

TEST_F(InfoStorageTest, ANameHoldingAnotherKindIsNotReplacedByASection) {
    GetInfoStorage();
    CBIBuffer secret;
    // The test derives the same key as the store, from the secret the call above created, to plant
    // a file and to read the result.
    ASSERT_EQ(LoadOrCreateStorageSecret(Info(".keyfile"), secret), StorageSecret::kLoaded);
    CBIBundle tree;
    tree.SetInt("Test", 1);
    CBIBuffer plain, sealed;
    const CBIBuffer key = DeriveStorageKey(secret, "X");
    ASSERT_TRUE(tree.Serialize(plain) && ek_symmetry_encrypt2(plain, &key, sealed));
    ASSERT_TRUE(vx::io::WriteFileAtomic(Info("X.db"), sealed, 0600));

    // "Test" is an integer here, so there is no section to step into; the edit fails but the tree
    // stays valid and can be saved.
    EXPECT_FALSE(SetUserInt("X", 2));
    EXPECT_FALSE(UserInt("X"));
    EXPECT_TRUE(GetInfoStorage()->SaveUserDB("X"));
    CBIBuffer saved;
    CBIBundle back;
    uint64_t value = 0;
    ASSERT_TRUE(ek_symmetry_decrypt2(Bytes(Info("X.db")), &key, saved) && back.Load(saved));
    EXPECT_TRUE(back.GetInt("Test", &value));
    EXPECT_EQ(value, 1u);
}

TEST_F(InfoStorageTest, ConcurrentSwitchesLoseNoUpdate) {
    constexpr uint64_t kRounds = 20;
    // The writer adds 1 to A twenty times while this thread keeps opening B, which saves and
    // closes A. The total is 20 only if reading and adding happen under one lock and no switch
    // loses a value.
    std::thread writer([] {
        for (uint64_t i = 1; i <= kRounds; ++i) {
            GetInfoStorage()->GetOrAddUserSection("A", "Test", "Values", [](CBIBundle& s) {
                uint64_t n = 0;
                s.GetInt("n", &n);
                s.SetInt("n", n + 1);
            });
        }
    });
    for (uint64_t i = 0; i < kRounds; ++i) {
        UserInt("B");
        CommonInt();
    }
    writer.join();
    EXPECT_EQ(UserInt("A"), kRounds);
}

// Every file of `folder` by name.
std::map<std::string, CBIBuffer> Contents(const std::string& folder) {
    std::map<std::string, CBIBuffer> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        CBIBuffer bytes;
        vx::io::ReadWholeFile(e.path().string(), bytes);
        files[e.path().filename().string()] = bytes;
    }
    return files;
}

// Gives this test process a mount table of its own and a tmpfs of `size` at `folder`; false where
// the system allows neither.
bool MountPrivateTmpfs(const std::string& folder, const char* size) {
    const std::string options = std::string("size=") + size + ",mode=0700";
    // MS_PRIVATE on the whole tree must come before the tmpfs, or the mount could spread to other
    // mount namespaces.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// A read-only view of `folder` over itself, until unmounted.
bool MountReadOnly(const std::string& folder) {
    // Linux ignores MS_RDONLY while a bind mount is made, so a second call remounts it read-only.
    return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Writes into `path` until the volume is full.
void FillDisk(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const std::string block(4096, 'x');
    // The flush after each block brings the error of a full disk out at once instead of leaving
    // data in the stdio buffer.
    while (file && std::fwrite(block.data(), 1, block.size(), file) == block.size() &&
           std::fflush(file) == 0) {
    }
    if (file) std::fclose(file);
}

struct Values {
    std::optional<uint64_t> common;
    std::optional<uint64_t> user;
    bool operator==(const Values&) const = default;
};

Values ReadValues() { return {CommonInt(), UserInt("42")}; }

// The faults a failing disk, a crash or another program inflict between two runs. Every case: a
// first process saves both databases (11, 22); the fault strikes; a restarted process reads and
// saves both (33, 44); every file the fault left in the info folder is still there (by content);
// once the fault is undone, a third process reads `afterUndo`.
TEST_F(InfoStorageTest, ADiskFaultLosesNothingThatWasOnDisk) {
    struct Fault {
        const char* name;
        bool mount;  // needs a tmpfs of its own
        std::function<void(const std::string&info, const std::string&root)> strike, undo;
        Values inRestart;     // what the restarted process reads
        const char* logLine;  // an error line of the restart
        Values afterUndo;
    };
    // Builds a strike that rewrites one file. The inner lambda copies file and change, because it
    // is called after edit has returned.
    const auto edit = [](const char* file, const std::function<void(CBIBuffer&)>& change) {
        return [=](const std::string& info, const std::string&) {
            CBIBuffer bytes;
            ASSERT_TRUE(vx::io::ReadWholeFile(info + "/" + file, bytes));
            change(bytes);
            ASSERT_TRUE(vx::io::WriteFileAtomic(info + "/" + file, bytes, 0600));
        };
    };
    const auto none = [](const std::string&, const std::string&) {};
    // Filled by the damaged-key strike and written back by its undo; both run in the parent, so
    // the value outlives the children.
    CBIBuffer savedKey;
    const Fault faults[] = {
        {"truncated",
         false,
         edit("42.db", [](CBIBuffer& b) { b.Resize(b.GetSize() / 2); }),
         none,
         {11, std::nullopt},
         "moved aside",
         {33, 44}},
        {"emptied",
         false,
         edit("42.db", [](CBIBuffer& b) { std::fill_n(b.GetBuffer(), b.GetSize(), 0); }),
         none,
         {11, std::nullopt},
         "moved aside",
         {33, 44}},
        {"foreign",
         false,
         [](const std::string& info, const std::string&) {
             // The common file now has the user file's name: the common database is missing, and
             // the user's does not decipher because its key is another.
             ASSERT_EQ(::rename((info + "/CommonInfo.db").c_str(), (info + "/42.db").c_str()), 0);
         },
         none,
         {std::nullopt, std::nullopt},
         "moved aside",
         {33, 44}},
        {"damaged-key",
         false,
         [&](const std::string& info, const std::string& root) {
             ASSERT_TRUE(vx::io::ReadWholeFile(info + "/.keyfile", savedKey));
             // The key file has 32 bytes; with 31 the secret is unusable and the stores turn
             // read-only, so undoing the fault brings 11 and 22 back.
             edit(".keyfile", [](CBIBuffer& b) { b.Resize(31); })(info, root);
         },
         [&](const std::string& info, const std::string&) {
             ASSERT_TRUE(vx::io::WriteFileAtomic(info + "/.keyfile", savedKey, 0600));
         },
         {std::nullopt, std::nullopt},
         "read-only",
         {11, 22}},
        {"missing-key",
         false,
         [](const std::string& info, const std::string&) {
             // A new key is made and the old files no longer decipher; the save sets them aside
             // and writes 33 and 44.
             ASSERT_TRUE(vxio_remove((info + "/.keyfile").c_str()));
         },
         none,
         {std::nullopt, std::nullopt},
         "moved aside",
         {33, 44}},
        {"read-only",
         true,
         [](const std::string&, const std::string& root) { ASSERT_TRUE(MountReadOnly(root)); },
         [](const std::string&, const std::string& root) { ASSERT_EQ(::umount2(root.c_str(), 0), 0); },
         {11, 22},
         "Read-only file system",
         {11, 22}},
        {"full-disk",
         true,
         [](const std::string&, const std::string& root) { FillDisk(root + "/filler"); },
         [](const std::string&, const std::string& root) {
             // The saves failed for lack of space and kept the old files, so the old values are
             // read again.
             ASSERT_TRUE(vxio_remove((root + "/filler").c_str()));
         },
         {11, 22},
         "No space left on device",
         {11, 22}},
    };

    // One small volume, soon full, serves all cases. Each case works in a folder of its own, so
    // the read-only mount of one does not touch the others.
    const bool mounted = MountPrivateTmpfs(m_root, "256k");
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        if (f.mount && !mounted) {
            std::printf("[ SKIPPED  ] %s: this system lets the test mount no tmpfs\n", f.name);
            continue;
        }
        const std::string root = m_root + "/" + f.name;
        const std::string info = root + "/Info";
        ASSERT_TRUE(vx::io::CDirectory::Create(root));
        // Children inherit this folder through fork. The parent itself never uses the store in
        // this test, so each child builds a new one.
        SetRootFolder(root);
        ASSERT_TRUE(InChild([] {
            return SetCommonInt(11) && SetUserInt("42", 22) && GetInfoStorage()->SaveCommonDB() &&
                   GetInfoStorage()->SaveUserDB("42");
        }));
        f.strike(info, root);
        // Taken after the strike: what counts is the state the restart finds, not what the fault
        // itself destroyed.
        const auto left = Contents(info);

        EXPECT_TRUE(InChild([&] {
            vx::LogCapture log;
            const Values read = ReadValues();
            SetCommonInt(33);
            SetUserInt("42", 44);
            // Results are ignored here, as under some faults the saves must fail; the files and
            // the log are judged instead.
            GetInfoStorage()->SaveCommonDB();
            GetInfoStorage()->SaveUserDB("42");
            bool logged = false;
            for (const auto& r : log.Records()) {
                logged = logged || (r.level == VXLOG_ERROR && r.text.find(f.logLine) != std::string::npos);
            }
            return read == f.inRestart && logged;
        }));
        const auto after = Contents(info);
        for (const auto& [name, bytes] : left) {
            // What the restart read it may replace.
            if ((name == "CommonInfo.db" && f.inRestart.common) || (name == "42.db" && f.inRestart.user))
                continue;
            bool kept = false;
            // Compared by content, because a file moved aside has a new name.
            for (const auto& [_, now] : after) kept = kept || now == bytes;
            EXPECT_TRUE(kept) << name << " is gone";
        }
        f.undo(info, root);
        EXPECT_TRUE(InChild([&] { return ReadValues() == f.afterUndo; }));
    }
    if (!mounted)
        GTEST_SKIP() << "read-only and full-disk cases need a tmpfs, which this system does not allow";
}

TEST_F(InfoStorageTest, AKeyFileThatFoundTheDiskFullIsWrittenOnceSpaceIsBack) {
    if (!MountPrivateTmpfs(m_root, "64k")) GTEST_SKIP() << "this system lets the test mount no tmpfs";
    // Full before the first use of the store, so that its key file cannot be written.
    FillDisk(m_root + "/filler");
    ASSERT_TRUE(SetCommonInt(5));
    EXPECT_FALSE(GetInfoStorage()->SaveCommonDB());
    EXPECT_FALSE(vxio_exists(Info(".keyfile").c_str()));

    ASSERT_TRUE(vxio_remove((m_root + "/filler").c_str()));
    // The save tries the key file again and derives the missing key, so the edit made on the full
    // disk is not lost.
    EXPECT_TRUE(GetInfoStorage()->SaveCommonDB());
    EXPECT_EQ(Bytes(Info(".keyfile")).GetSize(), 32u);
    EXPECT_TRUE(InChild([] { return CommonInt() == 5u; }));
}

TEST_F(InfoStorageTest, OnlyTheNewestUnreadableCopiesAreKept) {
    for (int round = 0; round < 5; ++round) {
        // In the first round this also creates the info folder that the next step writes into.
        UserInt("B");  // closes A, so that the next access reads its file again
        ASSERT_TRUE(vx::io::WriteFileAtomic(Info("A.db"), CBIBuffer{uint8_t(round), 1, 2, 3}, 0600));
        EXPECT_FALSE(UserInt("A"));
        ASSERT_TRUE(GetInfoStorage()->SaveUserDB("A"));
    }
    std::vector<CBIBuffer> copies;
    // InfoFiles is sorted by name and the names sort by age, so the copies come oldest first: of
    // rounds 0 to 4 the last three remain.
    for (const auto& name : InfoFiles()) {
        if (name.rfind("A.db.unreadable-", 0) == 0) copies.push_back(Bytes(Info(name)));
    }
    EXPECT_EQ(copies,
              (std::vector<CBIBuffer>{CBIBuffer{2, 1, 2, 3}, CBIBuffer{3, 1, 2, 3}, CBIBuffer{4, 1, 2, 3}}));
}

}  // namespace
