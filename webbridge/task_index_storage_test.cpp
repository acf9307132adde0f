/*
 * Checks the index through real files in a test folder: what is created, when it is written, and
 * what a later owner reads back. Most cases drive the storage through a task manager, whose end
 * stands for the end of a run and whose successor stands for the next start. The printer variant
 * is driven directly through PrinterOwner, and SaveLog captures the storage's log lines where a
 * case depends on which path was taken.
 */
#include "webbridge/task_index_storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/host/host_file_mounts.h"
#include "platform/host/host_log.h"
#include "webbridge/testing/task_mgr_handle.h"
#include "webbridge/testing/task_test_host.h"

namespace webbridge {
namespace {

using testing::TaskMgrHandle;
using testing::TaskTestHost;

// A printer-variant owner: records keyed by their session id.
class PrinterOwner final : public ITaskIndexOwner {
public:
    // The id is read from the record itself, as the storage passes no key along; two records with
    // one id leave the later one.
    void PutLoadedRecord(IMVData* record) override {
        uint64_t id = 0;
        record->GetUInt64("u64SessionID", &id);
        records[id] = record;
    }
    bool IsTaskMapDirty() const override { return dirty; }
    void ForEachRecord(const std::function<void(IMVData*)>& visit) const override {
        for (const auto& [id, record] : records) visit(record.get());
    }
    std::map<uint64_t, CComPtr<IMVData>> records;
    // Set by hand, because changing `records` directly does not mark the map as changed.
    bool dirty = false;
};

// Registers itself as the log sink while it lives. Declare it before the managers it observes:
// locals are destroyed in reverse order, so it then still receives the lines they write as they
// go.
class SaveLog final : public host::ILogSink {
public:
    SaveLog() { host::SetLogSink(this); }
    ~SaveLog() override { host::SetLogSink(nullptr); }
    void Write(const tagLogObj&, const wchar_t* tag, const std::wstring& text, bool) override {
        if (std::wstring(tag) == L"TaskIndexStorage") lines.push_back(text);
    }
    std::vector<std::wstring> lines;
};

class TaskIndexStorageTest : public ::testing::Test {
protected:
    // Mirrors the path InitVariant builds, with the database appearing as a folder on the host. An
    // empty account leaves its folder out, which gives the printer variant's path.
    std::string IndexFile(uint64_t din, const std::string& account) {
        return host.Path("Users/" + std::to_string(TaskTestHost::kSelfUin) + "/NEX/" + std::to_string(din) + "/" +
                         (account.empty() ? "" : account + "/") + "TaskInfo.db/TaskTrans/TaskIndex/TaskIndex.dat");
    }
    std::vector<std::wstring> Keys(TaskMgrHandle& mgr) {
        NASTaskMap out;
        uint32_t f = 0, s = 0, c = 0;
        mgr->QueryTaskList(0, &out, &f, &s, &c);
        std::vector<std::wstring> keys;
        for (const auto& [key, record] : out) keys.push_back(key);
        return keys;
    }
    void Put(TaskMgrHandle& mgr, const wchar_t* key, int16_t status) {
        CComPtr<IMVData> record;
        Util::Data::CreateMVData(&record);
        // The key goes into the record as well, since a reload hands the owner a bare record and
        // the key has to come from there.
        record->SetStr(task_key::kTaskKey, key);
        SetTaskShort(record, task_key::kStatus, status);
        mgr->PutTask(key, record);
    }

    TaskTestHost host;
};

TEST_F(TaskIndexStorageTest, AFirstStartMakesAnEmptyIndexAndAnOwnerWithoutChangesWritesNothing) {
    SaveLog log;
    TaskMgrHandle mgr{7, L"admin"};
    const std::string file = IndexFile(7, "admin");
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    // Init creates the file but does not save, so it is still empty while the manager lives.
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_TRUE(Keys(mgr).empty());
    mgr.Reset();
    // The new "Config" is the one change of a first run.
    ASSERT_GT(std::filesystem::file_size(file), 3u);
    const auto written = std::filesystem::last_write_time(file);
    log.lines.clear();

    TaskMgrHandle again{7, L"admin"};
    // Config now comes from the file and no task was touched, so the closing save takes the
    // "nothing changed" path: one log line and the same write time.
    again.Reset();
    EXPECT_EQ(std::filesystem::last_write_time(file), written);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find(L"保存步骤0:文件("), std::wstring::npos);
    // The number 1 holds while this database is the first in the process to ask for a mount,
    // because the numbering is not reset between tests.
    EXPECT_NE(log.lines[0].find(L"TaskInfo1:TaskTrans\\TaskIndex\\TaskIndex.dat"), std::wstring::npos);
}

TEST_F(TaskIndexStorageTest, ReopeningLoadsTheStoredTasksInTheirOrder) {
    {
        TaskMgrHandle mgr{7, L"admin"};
        Put(mgr, L"b", 8);
        Put(mgr, L"a", 3);
    }
    TaskMgrHandle mgr{7, L"admin"};
    // "b" was put first, yet the keys come back as "a", "b": the order is the map's, not that of
    // the calls.
    EXPECT_EQ(Keys(mgr), (std::vector<std::wstring>{L"a", L"b"}));
    int16_t status = 0;
    mgr->GetTaskStatus(L"b", &status);
    EXPECT_EQ(status, 8);
}

TEST_F(TaskIndexStorageTest, EveryChangeIsOnDiskBeforeTheOwnerGoes) {
    TaskMgrHandle mgr{7, L"admin"};
    Put(mgr, L"a", 3);
    const std::string file = IndexFile(7, "admin");
    const auto afterPut = std::filesystem::file_size(file);
    EXPECT_GT(afterPut, 3u) << "the put is saved while the owner lives";
    mgr->SetTaskStatus(L"a", 8);
    // What the file holds now, read as a new owner of another process would.
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // A bare bag reads the file here, so the result does not depend on what the living manager has
    // in memory.
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    ASSERT_EQ(bag->Deserialize(bytes.data(), bytes.size()), S_OK);
    CComPtr<IMVArray> table;
    CComPtr<IMVData> record;
    ASSERT_EQ(bag->GetArray("DinTable", &table), S_OK);
    ASSERT_EQ(table->GetItem(0, &record), S_OK);
    EXPECT_EQ(GetTaskShort(record, task_key::kStatus), 8);
    // The temporary file is gone because a finished save renames it over the index.
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

TEST_F(TaskIndexStorageTest, AShortFileIsEmptyAndADamagedOneIsMovedAside) {
    struct Case {
        std::string content;
        bool movedAside;
    };
    // Three bytes is the largest size taken as empty without parsing, so "abc" stays where it is.
    // Five bytes reach the parser, which refuses them, and the file is moved aside.
    const Case cases[] = {{"abc", false}, {std::string("\x01\x02\x03\x04\x05", 5), true}};
    uint64_t din = 20;
    for (const Case& c : cases) {
        const std::string file = IndexFile(din, "admin");
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the manager opens it.
        std::ofstream(file, std::ios::binary) << c.content;
        {
            TaskMgrHandle mgr{din, L"admin"};
            EXPECT_TRUE(Keys(mgr).empty());
            Put(mgr, L"a", 3);
        }
        EXPECT_EQ(std::filesystem::exists(file + ".damaged"), c.movedAside) << c.content.size();
        if (c.movedAside) {
            std::ifstream in(file + ".damaged", std::ios::binary);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), c.content);
        }
        TaskMgrHandle again{din, L"admin"};
        EXPECT_EQ(Keys(again), std::vector<std::wstring>{L"a"});
        // The next case gets a database of its own, 21 after 20, so nothing from the previous one
        // is found there.
        ++din;
    }
}

TEST_F(TaskIndexStorageTest, EveryDeviceAccountAndPrinterKeepsAnIndexOfItsOwn) {
    {
        TaskMgrHandle a{7, L"admin"};
        TaskMgrHandle b{7, L"guest"};
        TaskMgrHandle c{8, L"admin"};
        Put(a, L"a", 3);
        Put(b, L"b", 3);
        Put(c, L"c", 3);
        PrinterOwner owner;
        TaskIndexStorage printer(owner);
        ASSERT_EQ(printer.Init(7), S_OK);
        CComPtr<IMVData> job;
        Util::Data::CreateMVData(&job);
        job->SetUInt64("u64SessionID", 55);
        owner.records[55] = job;
        // Without this the save would not rebuild the table and the job would be missing from the
        // file. It would still return S_OK, as the new Config alone is a change; the reload below
        // is what proves the job was stored.
        owner.dirty = true;
        EXPECT_EQ(printer.Save(false), S_OK);
        // Three accounts took mounts 1 to 3 before it. The printer shares device id 7 with two of
        // them, but its path has no account folder and so is a fourth database.
        EXPECT_EQ(printer.MountName(), L"TaskInfo4:");
    }
    TaskMgrHandle a{7, L"admin"};
    TaskMgrHandle b{7, L"guest"};
    TaskMgrHandle c{8, L"admin"};
    EXPECT_EQ(Keys(a), std::vector<std::wstring>{L"a"});
    EXPECT_EQ(Keys(b), std::vector<std::wstring>{L"b"});
    EXPECT_EQ(Keys(c), std::vector<std::wstring>{L"c"});
    EXPECT_EQ(a->Index().MountName(), L"TaskInfo1:") << "a database keeps its mount";
    PrinterOwner owner;
    TaskIndexStorage printer(owner);
    ASSERT_EQ(printer.Init(7), S_OK);
    EXPECT_EQ(owner.records.count(55), 1u);
    EXPECT_EQ(printer.Init(7), E_FAIL) << "once only";
}

TEST_F(TaskIndexStorageTest, AnIndexOfAnotherAccountIsRebuiltInItsOwnDatabase) {
    { TaskMgrHandle mgr{7, L"admin"}; Put(mgr, L"a", 3); }
    // The same database now claims another owner.
    const std::string file = IndexFile(7, "admin");
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    ASSERT_EQ(bag->Deserialize(bytes.data(), bytes.size()), S_OK);
    CComPtr<IMVData> config;
    bag->GetData("Config", &config);
    // User and device id still match, so the account alone makes the check fail. The bag is
    // serialized without setting Config again, so the test relies on `config` being the bag's own
    // part.
    config->SetStr("strNASAccount", L"someone");
    bytes = bag->Serialize();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    SaveLog log;
    TaskMgrHandle mgr{7, L"admin"};
    EXPECT_TRUE(Keys(mgr).empty());
    ASSERT_FALSE(log.lines.empty());
    // The line names the stored user, which equals the current one here because the account is
    // what differs.
    EXPECT_EQ(log.lines[0], L"文件索引配置的所属用户(" + std::to_wstring(TaskTestHost::kSelfUin) +
                                L")非当前用户,删除并重新初始化文件索引!");
}

}  // namespace
}  // namespace webbridge
