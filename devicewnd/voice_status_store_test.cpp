/*
 * Runs the status store against a real file in a temporary data folder, through the life the host
 * gives it: create, Init, changes, Uninit and a new start. The cases cover a first run, a restart,
 * content that does not parse and a path that cannot be read, each checked by the bytes on disk as
 * well as by the store's answers. The last test feeds the parser a hand-built bag without any
 * store.
 */
#include "devicewnd/voice_status_store.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "platform/base/file.h"
#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/com_ptr.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_data.h"

namespace {

using devicewnd::VoiceStatusStore;

// The id needs more than 32 bits, so one cut short on its way through the table or the file would
// not match.
constexpr uint64_t kVoice = (uint64_t{1700000000} << 32) | 0x1234;

class VoiceStatusStoreTest : public ::testing::Test {
protected:
    // The data folder must be set before Start, since Init resolves the status file's path beneath
    // it.
    void SetUp() override { host::SetHostDataFolder(m_dir.Path()); }

    // A store as the host makes one: created and initialised.
    CComPtr<VoiceStatusStore> Start() {
        devicewnd::IVoiceStatusStore* store = nullptr;
        EXPECT_EQ(com::CreateInstance<VoiceStatusStore>(nullptr, devicewnd::IVoiceStatusStore::kIid,
                                                        reinterpret_cast<void**>(&store)),
                  S_OK);
        // The smart pointer takes a reference of its own, so the one from CreateInstance is
        // released next; from there the object lives as long as the returned pointer. The cast to
        // the class is needed because Init is not part of IVoiceStatusStore.
        CComPtr<VoiceStatusStore> held(static_cast<VoiceStatusStore*>(store));
        store->Release();
        EXPECT_EQ(held->Init(), S_OK);
        return held;
    }
    std::string FilePath() const {
        return m_dir.Path() + "/UserData/FileRecv/NEXFile/AudioInfo/NEXAudioMsgStatus.dat";
    }
    // A status set now is all the next save writes: nothing of what stood at the path before.
    void ExpectASaveHoldsOnlyANewStatus(VoiceStatusStore* store) const {
        store->SetStatus(kVoice, VoiceStatusStore::kPlayed);
        // Uninit is what writes the file; SetStatus alone changes only memory.
        store->Uninit();
        devicewnd::VoiceStatusTable table;
        const std::string saved = ReadFile(FilePath());
        ASSERT_TRUE(
            devicewnd::ParseVoiceStatusFile(reinterpret_cast<const uint8_t*>(saved.data()), saved.size(), table));
        EXPECT_EQ(table, (devicewnd::VoiceStatusTable{{kVoice, VoiceStatusStore::kPlayed}}));
    }
    // A path that cannot be opened yields an empty string, so a missing file shows up as a failed
    // comparison.
    std::string ReadFile(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    vx::testing::ScopedTempDir m_dir;
};

TEST_F(VoiceStatusStoreTest, AFirstRunCreatesAnEmptyFileAndLeavesEveryStatusUnset) {
    CComPtr<VoiceStatusStore> store = Start();
    EXPECT_TRUE(std::filesystem::exists(FilePath()));
    // The file is created with no bytes at all, not with a serialised empty table.
    EXPECT_EQ(std::filesystem::file_size(FilePath()), 0u);
    uint32_t status = 0;
    EXPECT_EQ(store->GetStatus(kVoice, &status), S_OK);
    EXPECT_EQ(status, 0u);
    // Starts as a non-null value to prove that the refusal also clears the caller's pointer.
    IUnknown* sink = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(store->GetEventSink(IID_OF(IUnknown), 0, 0, &sink), E_NOINTERFACE);
    EXPECT_EQ(sink, nullptr);
}

TEST_F(VoiceStatusStoreTest, ThePlayedStateSurvivesARestartInAscendingIdOrder) {
    {
        CComPtr<VoiceStatusStore> store = Start();
        // The ids are set out of order, +2 before +0, so that the order found in the file comes
        // from the store and not from the calls.
        store->SetStatus(kVoice + 2, VoiceStatusStore::kPlayed);
        store->SetStatus(kVoice, VoiceStatusStore::kPlayed);
        // Set and removed again before the save, so this id must not reach the file.
        store->SetStatus(kVoice + 1, 3);
        store->RemoveStatus(kVoice + 1);
        store->RemoveStatus(kVoice + 9);  // not there: nothing happens
        vx::LogCapture log;
        EXPECT_EQ(store->Uninit(), S_OK);
        EXPECT_TRUE(log.Contains("OnExit ", "PTT_MsgStatus"));
        store->SetStatus(kVoice + 5, VoiceStatusStore::kPlayed);  // after Uninit: lost
    }
    // The file holds the records in ascending id order.
    const std::string bytes = ReadFile(FilePath());
    // The file is decoded here with the host's bag calls and not with ParseVoiceStatusFile, so an
    // error shared by the writer and the parser would still be noticed.
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    ASSERT_EQ(bag->Deserialize(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), S_OK);
    CComPtr<IMVArray> items;
    ASSERT_EQ(bag->GetArray("arrMsgStatus", &items), S_OK);
    ASSERT_EQ(items->GetCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        CComPtr<IMVData> item;
        items->GetItem(i, &item);
        uint64_t id = 0;
        uint32_t status = 0;
        item->GetUInt64("msgID", &id);
        item->GetDWord("dwStatus", &status);
        // Record 0 is kVoice and record 1 is kVoice + 2; the removed id between them leaves no gap
        // in the array.
        EXPECT_EQ(id, kVoice + 2 * i);
        EXPECT_EQ(status, VoiceStatusStore::kPlayed);
    }

    // A second store over the same folder stands for the next run of the plug-in.
    CComPtr<VoiceStatusStore> again = Start();
    for (uint64_t id : {kVoice, kVoice + 2}) {
        uint32_t status = 0;
        again->GetStatus(id, &status);
        EXPECT_EQ(status, VoiceStatusStore::kPlayed);
    }
    // The id set after Uninit never reached the file, so GetStatus leaves the 77 as it was.
    uint32_t untouched = 77;
    again->GetStatus(kVoice + 5, &untouched);
    EXPECT_EQ(untouched, 77u);
}

TEST_F(VoiceStatusStoreTest, AFileThatDoesNotParseIsMovedAsideAndTheStoreStartsEmpty) {
    // One sample is plain text and the other two bare bytes; neither is empty, since an empty file
    // is accepted as an empty table.
    for (const std::string& damaged : {std::string("not a bag at all"), std::string("\x01\x02", 2)}) {
        SCOPED_TRACE(damaged.size());
        std::filesystem::create_directories(std::filesystem::path(FilePath()).parent_path());
        // Clears what the previous pass moved aside, so that the check below sees this pass's
        // bytes.
        std::filesystem::remove(FilePath() + ".unreadable");
        std::ofstream(FilePath(), std::ios::binary) << damaged;
        vx::LogCapture log;
        CComPtr<VoiceStatusStore> store = Start();
        EXPECT_EQ(ReadFile(FilePath() + ".unreadable"), damaged);
        EXPECT_TRUE(log.Contains("moved to " + FilePath() + ".unreadable", "PTT_MsgStatus"));
        uint32_t status = 0;
        store->GetStatus(kVoice, &status);
        EXPECT_EQ(status, 0u);
        ExpectASaveHoldsOnlyANewStatus(store.get());
    }
}

// What stands at the path cannot be read, even by root: a folder holding the user's file, or a
// socket, which no one can open. Either is moved aside whole before the save.
TEST_F(VoiceStatusStoreTest, AFileThatCannotBeReadIsMovedAsideBeforeTheNextSaveReplacesIt) {
    const auto folder = [](const std::string& path) {
        std::filesystem::create_directory(path);
        std::ofstream(path + "/kept") << "statuses";
    };
    // Binding creates the socket's entry in the file system, and closing the descriptor leaves it
    // there.
    const auto socket = [](const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must be strictly shorter than the field: copy writes no terminating zero, and
        // the zeroed structure supplies it.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    };
    const struct {
        std::function<void(const std::string&)> make;
        std::filesystem::file_type type;
    } cases[] = {{folder, std::filesystem::file_type::directory}, {socket, std::filesystem::file_type::socket}};
    std::filesystem::create_directories(std::filesystem::path(FilePath()).parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // The previous pass ended with a save, so a regular file stands here; the entry moved
        // aside may be a folder with content, hence remove_all for it.
        std::filesystem::remove(FilePath());
        std::filesystem::remove_all(FilePath() + ".unreadable");
        c.make(FilePath());
        vx::LogCapture log;
        CComPtr<VoiceStatusStore> store = Start();
        // Only the type of the entry is looked at, since a socket cannot be opened to compare its
        // content.
        EXPECT_EQ(std::filesystem::symlink_status(FilePath() + ".unreadable").type(), c.type);
        EXPECT_TRUE(log.Contains("cannot be read", "PTT_MsgStatus"));
        ExpectASaveHoldsOnlyANewStatus(store.get());
        if (c.type == std::filesystem::file_type::directory) {
            // The folder was moved with what it held.
            EXPECT_EQ(ReadFile(FilePath() + ".unreadable/kept"), "statuses");
        }
    }
}

TEST(VoiceStatusFileTest, ALaterDuplicateWinsAndRecordsWithoutAnIdAreSkipped) {
    CComPtr<IMVData> bag;
    CComPtr<IMVArray> items;
    Util::Data::CreateMVData(&bag);
    Util::Data::CreateMVArray(&items);
    // Leaves out the id or the status on request, which SerializeVoiceStatusTable never does.
    auto add = [&](bool withId, uint64_t id, bool withStatus, uint32_t status) {
        CComPtr<IMVData> item;
        Util::Data::CreateMVData(&item);
        if (withId) item->SetUInt64("msgID", id);
        if (withStatus) item->SetDWord("dwStatus", status);
        items->Append(item.get());
    };
    // Four records go in and two come out: id 5 takes 16 and then 3, the record without an id is
    // dropped, and id 8 without a status becomes 0.
    add(true, 5, true, 16);
    add(false, 0, true, 16);
    add(true, 5, true, 3);
    add(true, 8, false, 0);
    bag->SetArray("arrMsgStatus", items.get());
    const std::vector<uint8_t> bytes = bag->Serialize();
    devicewnd::VoiceStatusTable table;
    ASSERT_TRUE(devicewnd::ParseVoiceStatusFile(bytes.data(), bytes.size(), table));
    EXPECT_EQ(table, (devicewnd::VoiceStatusTable{{5, 3}, {8, 0}}));

    // A bag without the array is no status file, and leaves the table as it was.
    CComPtr<IMVData> other;
    Util::Data::CreateMVData(&other);
    other->SetDWord("dwOther", 1);
    const std::vector<uint8_t> otherBytes = other->Serialize();
    EXPECT_FALSE(devicewnd::ParseVoiceStatusFile(otherBytes.data(), otherBytes.size(), table));
    // The two entries of the first parse are still there after the failed one.
    EXPECT_EQ(table.size(), 2u);
}

}  // namespace
