// One save of a storage's task index of 1,000 tasks (the table rebuilt from the owner's map, the
// bag serialised, written to a temporary file, flushed to the disk and renamed over the index)
// against the floor: the same serialised bytes written to a temporary file, flushed and renamed.
// Before timing, the index and the floor's file must hold the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_files.h"
#include "platform/host/host_identity.h"
#include "webbridge/nas_task_record.h"
#include "webbridge/task_index_storage.h"

namespace {

// Both benchmarks share one fixture, built by whichever runs first. Its constructor fills an owner
// with made-up records, saves them once through the storage and keeps the bytes of the resulting
// index file. The save benchmark repeats that save and then checks that the file still equals
// those bytes. The floor benchmark writes the same bytes with plain system calls, so the two
// throughputs are over equal payloads.
constexpr int kTasks = 1000;

class Owner final : public webbridge::ITaskIndexOwner {
public:
    Owner() {
        using namespace webbridge;
        for (int i = 0; i < kTasks; ++i) {
            CComPtr<IMVData> record;
            Util::Data::CreateMVData(&record);
            // The number keeps the keys distinct, so no record replaces another: i = 5 gives
            // "1767225600-5_holiday photo.jpg".
            const std::wstring key = L"1767225600-" + std::to_wstring(i) + L"_holiday photo.jpg";
            record->SetStr(task_key::kTaskKey, key.c_str());
            SetTaskShort(record, task_key::kTaskType, 3);
            record->SetStr(task_key::kFileName, L"holiday photo.jpg");
            record->SetStr(task_key::kLocalPath, L"/home/user/Pictures/2026/holiday photo.jpg");
            record->SetStr(task_key::kRemotePath, L"/share/photos");
            record->SetUInt64(task_key::kFileSize, 4'000'000 + i);
            record->SetDWord(task_key::kBuildTime, 1767225600);
            SetTaskShort(record, task_key::kStatus, 7);
            record->SetUInt64(task_key::kProgress, 0);
            record->SetUInt64(task_key::kMaxProgress, 0);
            SetTaskShort(record, task_key::kFileType, 2);
            record->SetDouble(task_key::kSpeed, 1234.5);
            record->SetUInt64(task_key::kCookie, 1000 + i);
            records[key] = record;
        }
    }
    // Nothing to keep: the constructor has already made the full set of records.
    void PutLoadedRecord(IMVData*) override {}
    bool IsTaskMapDirty() const override { return true; }
    // The map is walked in key order, so each save sees the records in the same sequence, which
    // the byte comparison after the loop relies on.
    void ForEachRecord(const std::function<void(IMVData*)>& visit) const override {
        for (const auto& [key, record] : records) visit(record.get());
    }
    std::map<std::wstring, CComPtr<IMVData>> records;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A short write counts as a failure. "&& ok" comes last in the next two steps so that fsync and
// close still run after an error and the descriptor is released. The rename comes only after all
// three succeed, so a failed round leaves the target as it was.
bool WriteAndRename(const std::string& bytes, const std::string& temp, const std::string& target) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok && std::rename(temp.c_str(), target.c_str()) == 0;
}

struct Fixture {
    Fixture() {
        host::SetHostDataFolder(dir.Path());
        host::SetSelfUin(10001);
        host::SetRegulatedTimeOffset(0);
        storage.Init(9, L"admin");
        storage.Save(true);
        // The path repeats the values set above: account 10001, then 9 and "admin" from Init.
        // Change them together, or ReadAll finds no file and returns an empty string.
        index = dir.Path() + "/Users/10001/NEX/9/admin/TaskInfo.db/TaskTrans/TaskIndex/TaskIndex.dat";
        bytes = ReadAll(index);
    }
    vx::ScopedManualClock clock;
    vx::testing::ScopedTempDir dir{"nex_index_bench"};
    // Declared before the storage, which is constructed with a reference to it.
    Owner owner;
    webbridge::TaskIndexStorage storage{owner};
    std::string index, bytes;
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void BM_TaskIndexSave(benchmark::State& state) {
    Fixture& f = Shared();
    // At least 100 bytes a record, 100,000 in all; a missing index reads as empty and stops here
    // too.
    if (f.bytes.size() < static_cast<size_t>(kTasks) * 100) return state.SkipWithError("the index holds too little");
    for (auto _ : state) {
        if (f.storage.Save(true) != S_OK) return state.SkipWithError("the save failed");
    }
    if (ReadAll(f.index) != f.bytes) return state.SkipWithError("the index changed its bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void BM_TaskIndexFloor(benchmark::State& state) {
    Fixture& f = Shared();
    const std::string target = f.dir.Path() + "/floor.dat";
    // The target sits in the fixture's temporary folder beside its ".tmp" file, so the rename
    // stays within one folder.
    if (!WriteAndRename(f.bytes, target + ".tmp", target) || ReadAll(target) != ReadAll(f.index)) {
        return state.SkipWithError("the floor's file differs from the index");
    }
    for (auto _ : state) {
        if (!WriteAndRename(f.bytes, target + ".tmp", target)) return state.SkipWithError("the write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

BENCHMARK(BM_TaskIndexSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TaskIndexFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
