// The host's message history with 100,000 messages in one conversation: saving them one by one,
// each in its own transaction as the plug-in saves them, and reading the newest page of 20 (from
// 100 and from 100,000 messages). The floor is the same work through the SQLite C API directly:
// the same file layout (made by the history itself), pragmas, inserted bytes and indexed query,
// without packs, bags or answers. Before timing, both sides must hold the same messages and give
// the same newest page.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devicewnd/device_message.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/message_history.h"

namespace {

constexpr uint32_t kMessages = 100000;
constexpr uint32_t kPage = 20;
constexpr wchar_t kPeer[] = L"9000000001";

using Ids = std::vector<std::pair<uint32_t, uint32_t>>;

// Four messages a second, their rands all different.
uint32_t TimeOf(uint32_t i) { return 1'700'000'000u + i / 4; }
uint32_t RandOf(uint32_t i) { return (i * 2654435761u) | 1u; }

// A voice message's bag as the plug-in stores it.
CComPtr<IMVData> VoiceBag() {
    using namespace devicewnd;
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    bag->SetDWord(kKeyType, kMsgTypeAudio);
    bag->SetDWord(kKeyReadFlag, 0);
    bag->SetDWord(kKeySendFlag, 0);
    bag->SetDWord(kKeyTroopFlag, 0);
    bag->SetUInt64(kKeySelfUin, 144115188075855872ULL);
    bag->SetStr(kKeyTitle, L"Voice message");
    bag->SetUInt64(kKeySendUin, 9000000001ULL);
    bag->SetUInt64(kKeyFriendUin, 9000000001ULL);
    bag->SetDWord(kKeyTime, 0);
    bag->SetDWord(kKeyRand, 0);
    bag->SetDWord(kKeyDuration, 7);
    bag->SetStr(kKeyAudioFilePath, L"");
    bag->SetInt(kKeyChannelType, kChannelFileKey);
    const std::vector<uint8_t> key(37, 0x5A);
    bag->SetBuf(kKeyAudioFileKey, key.data(), static_cast<uint32_t>(key.size()));
    bag->SetBuf(kKeyAudioFileKey2, nullptr, 0);
    return bag;
}

CComPtr<IMsgPack> Pack(uint32_t time, uint32_t rand) {
    CComPtr<IMsgPack> pack;
    Util::Msg::CreateMsgPack(&pack);
    Util::Msg::SetMsgTime(pack, time);
    Util::Msg::SetMsgRand32(pack, rand);
    return pack;
}

// Ours: the save the plug-in makes for each message.
void SaveOurs(uint32_t count) {
    CComPtr<IMVData> bag = VoiceBag();
    for (uint32_t i = 0; i < count; ++i) {
        bag->SetDWord(devicewnd::kKeyTime, TimeOf(i));
        bag->SetDWord(devicewnd::kKeyRand, RandOf(i));
        Util::Msg::SaveMsg194(L"nexdevice", L"144115188075855872", kPeer, kPeer, 0, 0,
                              Pack(TimeOf(i), RandOf(i)), bag, nullptr);
    }
}

// The floor's connection to a file the history laid out.
sqlite3* OpenFloor(const std::string& path) {
    host::MessageHistory::Open(path);  // makes the tables and index, and turns the log on
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return db;
}

// The floor: the bytes ours writes, made once; one transaction per insert.
void SaveFloor(sqlite3* db, uint32_t count) {
    CComPtr<IMVData> bag = VoiceBag();
    const std::vector<uint8_t> data = bag->Serialize();
    const std::vector<uint8_t> pack = Pack(TimeOf(0), RandOf(0))->Serialize();
    sqlite3_stmt *begin, *commit, *insert;
    sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
    sqlite3_prepare_v2(
        db,
        "INSERT INTO messages (channel, peer, time, rand, self, sender, pack, data) VALUES (?1, ?2, "
        "?3, ?4, ?5, ?6, ?7, ?8)",
        -1, &insert, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        sqlite3_step(begin);
        sqlite3_reset(begin);
        sqlite3_bind_text(insert, 1, "nexdevice", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, "9000000001", -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, TimeOf(i));
        sqlite3_bind_int64(insert, 4, RandOf(i));
        sqlite3_bind_text(insert, 5, "144115188075855872", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, "9000000001", -1, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 7, pack.data(), static_cast<int>(pack.size()), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 8, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_step(commit);
        sqlite3_reset(commit);
    }
    for (sqlite3_stmt* s : {begin, commit, insert}) sqlite3_finalize(s);
}

class PageSink final : public com::HostObject<IHistoryAnswerSink> {
public:
    HRESULT OnHistoryAnswer(int32_t, IMVData* data) override {
        ids.clear();
        CComPtr<IMVArray> packs, bags;
        data->GetArray("pMsgPackList", &packs);
        data->GetArray("pDataInfoList", &bags);
        for (uint32_t i = 0; i < packs->GetCount(); ++i) {
            CComPtr<IMsgPack> pack;
            packs->QueryItem(i, IID_OF(IMsgPack), pack.ppv());
            ids.emplace_back(static_cast<uint32_t>(Util::Msg::GetMsgTime(pack)),
                             Util::Msg::GetMsgRand32(pack));
        }
        return S_OK;
    }
    Ids ids;
};

Ids PageFloor(sqlite3_stmt* select) {
    Ids ids;
    sqlite3_bind_text(select, 1, "nexdevice", -1, SQLITE_STATIC);
    sqlite3_bind_text(select, 2, "9000000001", -1, SQLITE_STATIC);
    sqlite3_bind_int64(select, 3, 0xFFFFFFFF);
    sqlite3_bind_int64(select, 4, 0xFFFFFFFF);
    sqlite3_bind_int64(select, 5, kPage);
    while (sqlite3_step(select) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_blob(select, 2));
        benchmark::DoNotOptimize(sqlite3_column_blob(select, 3));
        ids.emplace_back(static_cast<uint32_t>(sqlite3_column_int64(select, 0)),
                         static_cast<uint32_t>(sqlite3_column_int64(select, 1)));
    }
    sqlite3_reset(select);
    return ids;
}

Ids Expected(uint32_t count) {
    Ids all;
    for (uint32_t i = 0; i < count; ++i) all.emplace_back(TimeOf(i), RandOf(i));
    std::sort(all.rbegin(), all.rend());
    all.resize(std::min<size_t>(all.size(), kPage));
    return all;
}

// One filled history per size, shared by the page benchmarks of both sides.
struct Filled {
    vx::testing::ScopedTempDir dir{"nex_history_bench"};
    CComPtr<host::MessageHistory> history;
};
Filled& FilledWith(uint32_t count) {
    static std::map<uint32_t, std::unique_ptr<Filled>> filled;
    std::unique_ptr<Filled>& f = filled[count];
    if (!f) {
        f = std::make_unique<Filled>();
        f->history = host::MessageHistory::Open(f->dir.Path() + "/history.db");
        host::SetMessageHistory(f->history);
        SaveOurs(count);
        host::SetMessageHistory(nullptr);
    }
    return *f;
}

uint64_t RowCount(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_prepare_v2(db, "SELECT count(*) FROM messages", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const auto n = static_cast<uint64_t>(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
}

// Each iteration saves every message into a fresh file: `open` (path) and `close` are not timed,
// `save` is; the file must hold every message afterwards.
template <class Open, class Save, class Close>
void TimeSaves(benchmark::State& state, Open open, Save save, Close close) {
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<vx::testing::ScopedTempDir>("nex_history_bench");
        const std::string path = dir->Path() + "/history.db";
        open(path);
        state.ResumeTiming();
        save();
        state.PauseTiming();
        close();
        const bool whole = RowCount(path) == kMessages;
        dir.reset();
        state.ResumeTiming();
        if (!whole) state.SkipWithError("not every message was saved");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMessages);
}

void BM_HistorySave_Nex(benchmark::State& state) {
    TimeSaves(
        state, [](const std::string& path) { host::SetMessageHistory(host::MessageHistory::Open(path)); },
        [] { SaveOurs(kMessages); }, [] { host::SetMessageHistory(nullptr); });
}
BENCHMARK(BM_HistorySave_Nex)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_HistorySave_SqliteFloor(benchmark::State& state) {
    sqlite3* db = nullptr;
    TimeSaves(
        state, [&](const std::string& path) { db = OpenFloor(path); }, [&] { SaveFloor(db, kMessages); },
        [&] { sqlite3_close(db); });
}
BENCHMARK(BM_HistorySave_SqliteFloor)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_HistoryNewestPage_Nex(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    Filled& f = FilledWith(count);
    CComPtr<IHistoryStore> store;
    f.history->OpenStore(L"nexdevice", kPeer, &store);
    CComPtr<PageSink> sink(new PageSink);
    store->QueryMsg(~0ULL, kPage, 1, sink);  // no main loop here: answered at once
    if (sink->ids != Expected(count)) return state.SkipWithError("the newest page is not the newest 20");
    for (auto _ : state) store->QueryMsg(~0ULL, kPage, 1, sink);
}
BENCHMARK(BM_HistoryNewestPage_Nex)->Arg(100)->Arg(kMessages)->Unit(benchmark::kMicrosecond);

void BM_HistoryNewestPage_SqliteFloor(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    Filled& f = FilledWith(count);
    sqlite3* db = nullptr;
    sqlite3_open((f.dir.Path() + "/history.db").c_str(), &db);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT time, rand, pack, data FROM messages WHERE channel = ?1 AND peer = ?2 AND (time, "
        "rand) <= (?3, ?4) ORDER BY time DESC, rand DESC, id DESC LIMIT ?5",
        -1, &select, nullptr);
    if (PageFloor(select) != Expected(count)) state.SkipWithError("the newest page is not the newest 20");
    for (auto _ : state) benchmark::DoNotOptimize(PageFloor(select));
    sqlite3_finalize(select);
    sqlite3_close(db);
}
BENCHMARK(BM_HistoryNewestPage_SqliteFloor)->Arg(100)->Arg(kMessages)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
