/*
 * Drives the history through its public calls against real SQLite files in temporary folders. Save
 * builds a message whose bag repeats the pack's time and rand and adds a tag; Answers turns each
 * answer back into such triples and checks that pack and bag still belong together; Ask runs a
 * request on the main loop and waits for its one answer. The fixture starts the loops before it
 * opens the history, and clears the global history before it stops them. The tests outside the
 * fixture open files or whole hosts themselves, one of them in a forked child.
 */
#include "platform/host/message_history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"

namespace {

// A message as an answer shows it: the pack's identity and the bag's tag.
struct Msg {
    // The tag comes from the bag alone, so it tells apart messages that share time and rand.
    uint32_t time, rand, tag;
    bool operator==(const Msg&) const = default;
};
// Lets gtest print readable triples when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Msg& m) {
    return os << "(" << m.time << ", " << m.rand << ", #" << m.tag << ")";
}
using Msgs = std::vector<Msg>;

class Answers final : public com::HostObject<IHistoryAnswerSink> {
public:
    HRESULT OnHistoryAnswer(int32_t code, IMVData* data) override {
        // EXPECT is used throughout this method because a fatal ASSERT returns void and would not
        // compile in a function returning HRESULT.
        EXPECT_TRUE(Util::Misc::GetMainThreadLoop()->BelongsToCurrentThread());
        codes.push_back(code);
        // One list is added per answer, even for an answer without messages, so an empty answer
        // can be told from none.
        messages.emplace_back();
        CComPtr<IMVArray> packs, bags;
        EXPECT_EQ(data->GetArray("pMsgPackList", &packs), S_OK);
        EXPECT_EQ(data->GetArray("pDataInfoList", &bags), S_OK);
        EXPECT_EQ(packs->GetCount(), bags->GetCount());
        // Bounded by both counts, so a mismatch reported above does not lead to reading past the
        // shorter array.
        for (uint32_t i = 0; i < packs->GetCount() && i < bags->GetCount(); ++i) {
            CComPtr<IMsgPack> pack;
            CComPtr<IMVData> bag;
            EXPECT_EQ(packs->QueryItem(i, IID_OF(IMsgPack), pack.ppv()), S_OK);
            EXPECT_EQ(bags->GetItem(i, &bag), S_OK);
            uint32_t tag = 0, time = 0, rand = 0;
            bag->GetDWord("dwTag", &tag);
            bag->GetDWord("dwTime", &time);
            bag->GetDWord("dwRand", &rand);
            const Msg m{static_cast<uint32_t>(Util::Msg::GetMsgTime(pack)), Util::Msg::GetMsgRand32(pack),
                        tag};
            EXPECT_EQ(std::make_pair(time, rand), std::make_pair(m.time, m.rand)) << "bag and pack apart";
            messages.back().push_back(m);
        }
        return S_OK;
    }
    std::vector<int32_t> codes;  // main loop only
    std::vector<Msgs> messages;
};

// Time and rand are both 4294967295, so going back from here takes in everything.
constexpr uint64_t kNewest = ~0ULL;
// Rand fills the high half: Cursor(100, 7) is 0x0000000700000064.
constexpr uint64_t Cursor(uint32_t time, uint32_t rand) { return (static_cast<uint64_t>(rand) << 32) | time; }

HRESULT Save(const wchar_t* peer, uint32_t time, uint32_t rand, uint32_t tag, bool replace = false,
             const wchar_t* channel = L"nexdevice") {
    CComPtr<IMsgPack> pack;
    CComPtr<IMVData> bag;
    Util::Msg::CreateMsgPack(&pack);
    Util::Data::CreateMVData(&bag);
    Util::Msg::SetMsgTime(pack, time);
    Util::Msg::SetMsgRand32(pack, rand);
    bag->SetDWord("dwTime", time);
    bag->SetDWord("dwRand", rand);
    bag->SetDWord("dwTag", tag);
    // The flag is left out rather than set to false, so plain saves cover a bag that lacks it.
    if (replace) bag->SetBool("bReplace", true);
    return Util::Msg::SaveMsg194(channel, L"7", peer, peer, 0, 0, pack, bag, nullptr);
}

class MessageHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Util::Misc::InitAsyncMsgLoops(false);
        m_history = host::MessageHistory::Open(Path());
        // Fatal on purpose: without a history the test bodies would call through a null pointer.
        ASSERT_TRUE(m_history);
        host::SetMessageHistory(m_history);
    }
    void TearDown() override {
        host::SetMessageHistory(nullptr);
        Util::Misc::ShutdownAsyncMsgLoops();
    }
    std::string Path() const { return m_dir.Path() + "/history.db"; }

    CComPtr<IHistoryStore> Store(const wchar_t* peer, const wchar_t* channel = L"nexdevice") {
        CComPtr<IHistoryStore> store;
        EXPECT_EQ(m_history->OpenStore(channel, peer, &store), S_OK);
        return store;
    }
    // Runs `ask` on the main loop and gives the one answer it brought, which came after `ask`.
    Msgs Ask(const std::function<HRESULT(IHistoryAnswerSink*)>& ask) {
        CComPtr<Answers> sink(new Answers);
        Util::Misc::RunOnMainLoop([&] {
            EXPECT_EQ(ask(sink), S_OK);
            EXPECT_TRUE(sink->codes.empty()) << "answered within the call";
        });
        // The answer was posted while `ask` ran, so this empty task queues behind it, and once it
        // has run the answer has arrived.
        Util::Misc::RunOnMainLoop([] {});
        EXPECT_EQ(sink->codes, std::vector<int32_t>{IHistoryAnswerSink::kMessages});
        // Without an answer the check above has already failed; the empty list merely avoids
        // indexing into nothing.
        return sink->messages.empty() ? Msgs{} : sink->messages[0];
    }
    Msgs Query(const wchar_t* peer, uint64_t from, uint32_t count, uint32_t reverse) {
        CComPtr<IHistoryStore> store = Store(peer);
        return Ask([&](IHistoryAnswerSink* sink) { return store->QueryMsg(from, count, reverse, sink); });
    }

    // Declared before the history and therefore destroyed after it, so the fixture lets go of the
    // database before the folder goes away.
    vx::testing::ScopedTempDir m_dir{"nex_history"};
    CComPtr<host::MessageHistory> m_history;
};

// Tags 1 to 5 number the messages in their expected order, (100, 5) first and (103, 3) last,
// whatever order they are saved in.
TEST_F(MessageHistoryTest, QueriesWalkFromTheCursorInBothDirections) {
    // Saved out of order; two seconds hold two messages each, told apart by rand.
    for (const Msg& m : {Msg{103, 3, 5}, Msg{100, 9, 2}, Msg{101, 1, 3}, Msg{100, 5, 1}, Msg{103, 2, 4}})
        ASSERT_EQ(Save(L"42", m.time, m.rand, m.tag), S_OK);
    ASSERT_EQ(Save(L"43", 102, 1, 99), S_OK);  // another conversation, never in sight

    const Msg a{100, 5, 1}, b{100, 9, 2}, c{101, 1, 3}, d{103, 2, 4}, e{103, 3, 5};
    struct Case {
        const char* name;
        uint64_t from;
        uint32_t count, reverse;
        Msgs expected;
    };
    // Two cases pin down how cursors compare. Cursor(100, 7) lies between rand 5 and rand 9 of
    // second 100, so going back finds only the first. Cursor(99, 0xFFFFFFFF) lies before
    // everything because time decides first; compared as a plain 64-bit number, its large high
    // half would wrongly take in all five.
    const Case cases[] = {
        {"newest page", kNewest, 3, 1, {e, d, c}},
        {"newest, all", kNewest, 0xFFFFFFFF, 1, {e, d, c, b, a}},
        {"older from a message, inclusive", Cursor(101, 1), 2, 1, {c, b}},
        {"older from between two in one second", Cursor(100, 7), 5, 1, {a}},
        {"older from before the first", Cursor(99, 0xFFFFFFFF), 5, 1, {}},
        {"newer from a message, inclusive", Cursor(100, 9), 0xFFFFFFFF, 0, {b, c, d, e}},
        {"newer from a gap", Cursor(102, 0), 0xFFFFFFFF, 0, {d, e}},
        {"newer, counted", Cursor(0, 0), 2, 0, {a, b}},
        {"newer than the newest", kNewest, 0xFFFFFFFF, 0, {}},
        {"count 0", kNewest, 0, 1, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(L"42", c.from, c.count, c.reverse), c.expected) << c.name;
    // The peer was never saved to, yet Ask still insists on exactly one answer.
    EXPECT_EQ(Query(L"44", kNewest, 0xFFFFFFFF, 1), Msgs{}) << "an empty store answers with no messages";
}

TEST_F(MessageHistoryTest, ReplaceTakesThePlaceOfTheSameIdentityOnly) {
    ASSERT_EQ(Save(L"42", 100, 1, 1), S_OK);
    ASSERT_EQ(Save(L"42", 100, 2, 2), S_OK);
    // Erases the row tagged 1 and adds one tagged 3; (100, 2) shares the second but not the rand,
    // so it stays.
    ASSERT_EQ(Save(L"42", 100, 1, 3, true), S_OK);
    ASSERT_EQ(Save(L"42", 200, 1, 4, true), S_OK);  // nothing to replace: saved as new
    EXPECT_EQ(Query(L"42", kNewest, 0xFFFFFFFF, 1), (Msgs{{200, 1, 4}, {100, 2, 2}, {100, 1, 3}}));
    // Without "bReplace" the host keeps what it is given, in the order it came.
    ASSERT_EQ(Save(L"42", 200, 1, 5), S_OK);
    // Both rows are (200, 1), so only their ids order them: 4 before 5 going forward, 5 before 4
    // going back.
    EXPECT_EQ(Query(L"42", Cursor(200, 1), 0xFFFFFFFF, 0), (Msgs{{200, 1, 4}, {200, 1, 5}}));
    EXPECT_EQ(Query(L"42", Cursor(200, 1), 0xFFFFFFFF, 1),
              (Msgs{{200, 1, 5}, {200, 1, 4}, {100, 2, 2}, {100, 1, 3}}));
}

TEST_F(MessageHistoryTest, RenameMovesTheConversationOutOfSight) {
    ASSERT_EQ(Save(L"42", 100, 1, 1), S_OK);
    ASSERT_EQ(Save(L"42", 101, 1, 2), S_OK);
    CComPtr<IHistoryStore> store = Store(L"42");
    // Query opens a new store for each name, so the next two checks look at the rows themselves
    // and not at what this store remembers.
    EXPECT_EQ(store->Rename(L"42_Delete_-7", 0), S_OK);
    EXPECT_EQ(Query(L"42", kNewest, 0xFFFFFFFF, 1), Msgs{});
    EXPECT_EQ(Query(L"42_Delete_-7", kNewest, 0xFFFFFFFF, 1), (Msgs{{101, 1, 2}, {100, 1, 1}}));
    // The store follows its conversation; the old name starts afresh.
    EXPECT_EQ(Ask([&](IHistoryAnswerSink* s) { return store->QueryMsg(kNewest, 1, 1, s); }),
              (Msgs{{101, 1, 2}}));
    // The old peer text is free again: a save under it starts a conversation that does not bring
    // back the two moved messages.
    ASSERT_EQ(Save(L"42", 102, 1, 3), S_OK);
    EXPECT_EQ(Query(L"42", kNewest, 0xFFFFFFFF, 1), (Msgs{{102, 1, 3}}));
    EXPECT_EQ(store->Rename(L"", 0), E_INVALIDARG);
}

TEST_F(MessageHistoryTest, DeleteLookupAndDataReplacementAddressOneMessage) {
    ASSERT_EQ(Save(L"42", 100, 1, 1), S_OK);
    ASSERT_EQ(Save(L"42", 100, 2, 2), S_OK);
    CComPtr<IHistoryStore> store = Store(L"42");
    // Looks up through the same store each time; the two flags have no effect on the result.
    auto lookup = [&](uint32_t time, uint32_t rand) {
        return Ask([&](IHistoryAnswerSink* s) { return store->GetMsgByTime(time, rand, 1, 1, s); });
    };
    EXPECT_EQ(lookup(100, 2), (Msgs{{100, 2, 2}}));
    // No match is still an accepted request, answered with an empty list.
    EXPECT_EQ(lookup(100, 3), Msgs{});

    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    // The new bag repeats time 100 and rand 2 because Answers compares them with the pack, which
    // the replacement leaves as it was.
    bag->SetDWord("dwTime", 100);
    bag->SetDWord("dwRand", 2);
    bag->SetDWord("dwTag", 20);
    EXPECT_EQ(store->ReplaceMsgData(100, 2, bag, 0), S_OK);
    EXPECT_EQ(lookup(100, 2), (Msgs{{100, 2, 20}}));
    // Rand 3 matches no row, and unlike a save with "bReplace" this call does not add one.
    EXPECT_EQ(store->ReplaceMsgData(100, 3, bag, 0), E_FAIL);

    EXPECT_EQ(store->DeleteMsg(100, 1, 0), S_OK);
    // The first delete removed the row, so the same call now succeeds without finding anything.
    EXPECT_EQ(store->DeleteMsg(100, 1, 0), S_FALSE);
    EXPECT_EQ(Query(L"42", kNewest, 0xFFFFFFFF, 1), (Msgs{{100, 2, 20}}));
}

TEST_F(MessageHistoryTest, BadRequestsAreRefusedWithoutAnAnswer) {
    CComPtr<IHistoryStore> store;
    EXPECT_EQ(m_history->OpenStore(L"friends", L"42", &store), E_INVALIDARG);
    EXPECT_EQ(m_history->OpenStore(L"buddy", L"", &store), E_INVALIDARG);
    // The refused calls must have left the out pointer null.
    EXPECT_FALSE(store);
    EXPECT_EQ(Save(L"42", 1, 1, 1, false, L"friends"), E_INVALIDARG);
    EXPECT_EQ(Save(L"", 1, 1, 1), E_INVALIDARG);
    CComPtr<IMsgPack> pack;
    CComPtr<IMVData> bag;
    Util::Msg::CreateMsgPack(&pack);
    Util::Data::CreateMVData(&bag);
    // The pack doubles as a callback here, since any non-null object is refused before it would be
    // used.
    EXPECT_EQ(Util::Msg::SaveMsg194(L"buddy", L"", L"", L"5", 0, 0, pack, bag, pack), E_INVALIDARG);
    EXPECT_EQ(Util::Msg::SaveMsg194(L"buddy", L"", L"", L"5", 0, 0, nullptr, bag, nullptr), E_POINTER);
    // A missing sink is refused before anything is read, as there would be nobody to answer.
    EXPECT_EQ(Store(L"42")->QueryMsg(kNewest, 1, 1, nullptr), E_POINTER);
    // The same kind of save that works elsewhere now fails for want of a history alone. TearDown
    // clears it once more, which changes nothing.
    host::SetMessageHistory(nullptr);
    EXPECT_EQ(Save(L"42", 1, 1, 1), E_UNEXPECTED);
}

TEST_F(MessageHistoryTest, AStoredMessageThatDoesNotReadIsLeftOutAndKept) {
    ASSERT_EQ(Save(L"42", 100, 1, 1), S_OK);
    ASSERT_EQ(Save(L"42", 101, 1, 2), S_OK);
    sqlite3* db = nullptr;
    // A second connection to the file while the history still holds its own; both see the same
    // committed rows.
    ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* mode = nullptr;
    // Write-ahead logging is recorded in the database file, so this separate connection can
    // confirm the mode that Open asked for.
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal");
    sqlite3_finalize(mode);
    // Replaces one bag with two bytes that do not deserialize. The row's time, rand and pack stay
    // intact, so the failure comes from the bag.
    ASSERT_EQ(
        sqlite3_exec(db, "UPDATE messages SET data = x'0100' WHERE time = 101", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    vx::LogCapture log;
    // The damaged row is the newer one and is met first, so this also shows that reading goes on
    // past it.
    EXPECT_EQ(Query(L"42", kNewest, 0xFFFFFFFF, 1), (Msgs{{100, 1, 1}}));
    EXPECT_TRUE(log.Contains("a stored message does not read", "host.history"));
    // Deleting goes by the time and rand columns and never reads the blobs, so a damaged message
    // can still be removed.
    EXPECT_EQ(Store(L"42")->DeleteMsg(101, 1, 0), S_OK) << "the row is still there";
}

TEST_F(MessageHistoryTest, SavesAndQueriesFromSeveralThreadsAllLand) {
    CComPtr<IHistoryStore> store = Store(L"42");
    // One sink serves all threads without a lock of its own, because its answers arrive on the
    // main loop, one after another.
    CComPtr<Answers> sink(new Answers);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < 100; ++i) {
                // Time i and thread number t make each identity unique, and the tags run from 0 to
                // 299.
                EXPECT_EQ(Save(L"42", i, t, t * 100 + i), S_OK);
                EXPECT_EQ(store->QueryMsg(kNewest, 5, 1, sink), S_OK);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // After the joins every answer has been posted, so one empty task behind them is enough to
    // wait for them all.
    Util::Misc::RunOnMainLoop([] {});
    // Three threads with 100 rounds each make 300 answers and, checked next, 300 stored messages.
    EXPECT_EQ(sink->codes.size(), 300u);
    EXPECT_EQ(Query(L"42", kNewest, 0xFFFFFFFF, 1).size(), 300u);
}

// A damaged file is kept under a name of its own, with its journal, and never overwritten by a later one.
TEST(MessageHistoryFileTest, AnUnreadableFileIsMovedAsideAndNotOverwritten) {
    vx::testing::ScopedTempDir dir{"nex_history_file"};
    const std::string path = dir.Path() + "/history.db";
    auto content = [](const std::string& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    for (const std::string& text : {std::string("first damaged file"), std::string("second damaged file")}) {
        // In the second round this clears away the database that the first round created, along
        // with its log files, but leaves the files moved aside. In the first round there is
        // nothing to remove, which is no error.
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        std::ofstream(path) << text;
        // The journal gets a text of its own, so the checks at the end can tell that it moved
        // together with its database.
        std::ofstream(path + "-wal") << text << " journal";
        vx::LogCapture log;
        CComPtr<host::MessageHistory> history = host::MessageHistory::Open(path);
        ASSERT_TRUE(history);
        // In the second round the new name goes on with ".2", and this shorter text still matches
        // its beginning.
        EXPECT_TRUE(log.Contains("unreadable database moved to " + path + ".unreadable", "host.history"));
        host::SetMessageHistory(history);
        // No message loops run in this test; a save needs none, as only answers go through the
        // loop.
        EXPECT_EQ(Save(L"42", 1, 1, 1), S_OK) << "a new database took its place";
        // Drops the global reference, so the database closes when `history` goes out of scope,
        // before the next round removes the file.
        host::SetMessageHistory(nullptr);
    }
    // The first pair must still hold the first round's text; had the second move reused the name,
    // it would read "second damaged file".
    EXPECT_EQ(content(path + ".unreadable"), "first damaged file");
    EXPECT_EQ(content(path + ".unreadable-wal"), "first damaged file journal");
    EXPECT_EQ(content(path + ".unreadable.2"), "second damaged file");
    EXPECT_EQ(content(path + ".unreadable.2-wal"), "second damaged file journal");
}

// A database of someone else's, with a table of the same name, is not ours to write into.
TEST(MessageHistoryFileTest, AForeignDatabaseIsMovedAsideWhole) {
    vx::testing::ScopedTempDir dir{"nex_history_file"};
    const std::string path = dir.Path() + "/history.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The table has the right name but none of the history's columns, so finding a table called
    // messages is not enough to accept the file.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE messages (body TEXT); INSERT INTO messages VALUES ('keep me')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // The returned pointer is a temporary, so the new history is closed again at the end of this
    // statement.
    ASSERT_TRUE(host::MessageHistory::Open(path));
    ASSERT_EQ(sqlite3_open((path + ".unreadable").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT body FROM messages", -1, &stmt, nullptr), SQLITE_OK);
    // Reading the row back shows that the database was moved with its content and not just emptied
    // or recreated.
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "keep me");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// The next run of the host: a process of its own writes through the host's services, this one reads.
TEST(MessageHistoryProcessTest, MessagesSurviveTheProcessThatWroteThem) {
    vx::testing::ScopedTempDir dir{"nex_history_process"};
    // Both processes open their host on the same folder, which is all that carries the messages
    // from one to the other.
    auto startHost = [&] {
        host::HostServices::Options options;
        options.strDataFolder = dir.Path();
        return std::make_unique<host::HostServices>(std::move(options));
    };
    // Forked before this test starts a host: a child gets only the thread that called fork, so
    // loops started earlier would have no threads in it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit code, because a failed gtest check in its copy of the
        // process would not reach the parent.
        bool ok = false;
        {
            // The inner scope destroys the host before _exit, which runs no destructors of its
            // own.
            auto h = startHost();
            Util::Misc::RunOnMainLoop([&] {
                CComPtr<IHistoryService> service;
                ok = Save(L"42", 100, 1, 1) == S_OK && Save(L"42", 100, 1, 2, true) == S_OK &&
                     Save(L"43", 100, 1, 3) == S_OK &&
                     SUCCEEDED(h->Context()->QueryHostService(IHistoryService::kIid, IID_OF(IHistoryService),
                                                              service.ppv()));
                CComPtr<IHistoryStore> store;
                ok = ok && service->OpenStore(L"nexdevice", L"43", &store) == S_OK &&
                     store->Rename(L"43_Delete_5", 0) == S_OK;
            });
        }
        // Ends the child at once, without returning into the copied test runner and running the
        // remaining tests a second time.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child ensures that its host has closed the database before this process
    // opens it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto h = startHost();
    CComPtr<IHistoryService> service;
    ASSERT_EQ(h->Context()->QueryHostService(IHistoryService::kIid, IID_OF(IHistoryService), service.ppv()),
              S_OK);
    CComPtr<Answers> sink(new Answers);
    Util::Misc::RunOnMainLoop([&] {
        for (const wchar_t* peer : {L"42", L"43", L"43_Delete_5"}) {
            CComPtr<IHistoryStore> store;
            // A fatal failure here leaves only the lambda; the test goes on and then fails on the
            // missing answers below.
            ASSERT_EQ(service->OpenStore(L"nexdevice", peer, &store), S_OK);
            EXPECT_EQ(store->QueryMsg(kNewest, 0xFFFFFFFF, 1, sink), S_OK);
        }
    });
    Util::Misc::RunOnMainLoop([] {});
    // One list per peer, in the order asked: "42" holds the replacement tagged 2, "43" is empty
    // after the rename, and its message tagged 3 is found under the new name.
    EXPECT_EQ(sink->messages, (std::vector<Msgs>{{{100, 1, 2}}, {}, {{100, 1, 3}}}));
}

}  // namespace
