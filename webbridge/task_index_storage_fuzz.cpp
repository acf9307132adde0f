// Loads arbitrary bytes as "TaskIndex.dat" of a storage and saves what it made of them: a file that
// does not parse is moved aside (and removed here, so the folder stays small).
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/base/log.h"
#include "platform/host/host_files.h"
#include "platform/host/host_identity.h"
#include "webbridge/task_index_storage.h"

namespace {

class Owner final : public webbridge::ITaskIndexOwner {
public:
    void PutLoadedRecord(IMVData* record) override { records.emplace_back(record); }
    bool IsTaskMapDirty() const override { return true; }
    void ForEachRecord(const std::function<void(IMVData*)>& visit) const override {
        for (const CComPtr<IMVData>& record : records) visit(record.get());
    }
    std::vector<CComPtr<IMVData>> records;
};

std::string g_strFolder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    g_strFolder = (std::filesystem::temp_directory_path() / ("nex_index_fuzz_" + std::to_string(getpid()))).string();
    host::SetHostDataFolder(g_strFolder);
    host::SetSelfUin(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string folder = g_strFolder + "/Users/1/NEX/2/TaskInfo.db/TaskTrans/TaskIndex";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    std::ofstream(folder + "/TaskIndex.dat", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                      static_cast<std::streamsize>(size));
    Owner owner;
    webbridge::TaskIndexStorage storage(owner);
    if (storage.Init(2) == S_OK) storage.Save(true);
    return 0;
}
