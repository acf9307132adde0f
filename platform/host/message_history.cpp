/*
 * Keeps messages behind one SQLite connection whose statements are prepared at opening and then
 * reused. State owns the connection, the statements and the mutex that guards them; the history
 * and the stores it opens share it, so a store keeps the database open even after the history
 * object is gone. Writes run inside Transaction. Reads build their whole answer in Collect under
 * the lock, and Answer passes it to the sink after the lock is released. SetMessageHistory has to
 * run before SaveMsg194 can save anything.
 */
#include "platform/host/message_history.h"

#include <sqlite3.h>

#include <array>
#include <mutex>
#include <vector>

#include "platform/base/log.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"
#include "platform/host/sqlite_file.h"

namespace host {
namespace {

constexpr const char* kTag = "host.history";

// The index is not unique, so several rows may share one (time, rand). SQLite normally gives a new
// row an id one above the largest, which is how id records the order of saving and settles such
// ties.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY, channel TEXT NOT NULL, peer TEXT NOT "
    "NULL, time INTEGER NOT NULL, rand INTEGER NOT NULL, self TEXT NOT NULL, sender TEXT NOT NULL, pack "
    "BLOB NOT NULL, data BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS messages_by_conversation ON messages (channel, peer, time, rand);";
// Naming the columns matters: CREATE TABLE IF NOT EXISTS passes over any table called messages,
// but this select does not prepare when one of the columns is absent.
constexpr const char* kProbe = "SELECT id, channel, peer, time, rand, self, sender, pack, data FROM messages";

// Statements prepared once; their parameters are ?1 channel, ?2 peer, ?3 time, ?4 rand and what follows.
enum Statement : size_t {
    kBegin,
    kCommit,
    kRollback,
    kInsert,
    kErase,
    kOlder,
    kNewer,
    kExact,
    kUpdate,
    kRename,
    // Sizes both kSql and State::stmts, so it has to stay last.
    kCount
};
// Entries must stand in the order of Statement, which indexes them. BEGIN IMMEDIATE takes the
// write lock at once, so a busy database shows up before anything is changed. The pair comparisons
// weigh time first and rand on a tie: (100, 9) <= (101, 1) holds, (100, 9) <= (100, 7) does not.
constexpr std::array<const char*, kCount> kSql = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "INSERT INTO messages (channel, peer, time, rand, self, sender, pack, data) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8)",
    "DELETE FROM messages WHERE channel = ?1 AND peer = ?2 AND time = ?3 AND rand = ?4",
    "SELECT pack, data FROM messages WHERE channel = ?1 AND peer = ?2 AND (time, rand) <= (?3, ?4) ORDER BY "
    "time DESC, rand DESC, id DESC LIMIT ?5",
    "SELECT pack, data FROM messages WHERE channel = ?1 AND peer = ?2 AND (time, rand) >= (?3, ?4) ORDER BY "
    "time, rand, id LIMIT ?5",
    "SELECT pack, data FROM messages WHERE channel = ?1 AND peer = ?2 AND time = ?3 AND rand = ?4 ORDER BY "
    "id",
    "UPDATE messages SET data = ?5 WHERE channel = ?1 AND peer = ?2 AND time = ?3 AND rand = ?4",
    "UPDATE messages SET peer = ?5 WHERE channel = ?1 AND peer = ?2",
};

// A null text becomes an empty one, so a null peer is refused by the same test as an empty peer.
std::string U8(const wchar_t* text) { return Util::Convert::Utf8FromWS(text ? text : L""); }

bool KnownChannel(const std::string& channel) {
    return channel == "nexdevice" || channel == "buddy" || channel == "group" || channel == "discuss";
}

// One use of a prepared statement: bound on the way in, reset and unbound on the way out.
class Use {
public:
    // The statement is borrowed and shared, so the state's lock must be held for as long as the
    // Use lives; a second Use of the same statement would rebind it midway.
    explicit Use(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~Use() {
        // Bindings survive a reset in SQLite, so they are cleared separately. That also drops the
        // pointers handed over by Text and Blob.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the string must live,
    // unchanged, until this Use is gone. A temporary would dangle by the time of Step.
    Use& Text(int i, const std::string& text) {
        sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        return *this;
    }
    Use& Int(int i, int64_t value) {
        sqlite3_bind_int64(m_stmt, i, value);
        return *this;
    }
    // An empty vector may have a null data pointer, which would bind NULL and break the column's
    // NOT NULL. Both callers turn away empty bytes beforehand.
    Use& Blob(int i, const std::vector<uint8_t>& bytes) {
        sqlite3_bind_blob(m_stmt, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
        return *this;
    }
    int Step() { return sqlite3_step(m_stmt); }
    // Meant for statements that give no rows; a returned row counts as failure, just as an error
    // does.
    bool Done() { return Step() == SQLITE_DONE; }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt;
};

}  // namespace

struct MessageHistory::State {
    ~State() {
        // Statements go first, since sqlite3_close refuses a connection that still has some. After
        // a failed opening some entries, or db itself, may be null, which both calls accept.
        for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
        sqlite3_close(db);
    }

    // A failure leaves the remaining entries null; the destructor then finalizes those already
    // prepared.
    bool Prepare() {
        for (size_t i = 0; i < kCount; ++i) {
            if (sqlite3_prepare_v3(db, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &stmts[i], nullptr) !=
                SQLITE_OK)
                return false;
        }
        return true;
    }

    // Under the lock: runs `write` in a transaction of its own; false (rolled back, logged) when any
    // step fails.
    template <class Write>
    bool Transaction(const char* what, Write&& write) {
        bool ok = Use(stmts[kBegin]).Done();
        // The callers create their Use objects inside `write`, so those statements are already
        // reset when the commit or rollback runs.
        ok = ok && write();
        ok = ok && Use(stmts[kCommit]).Done();
        if (!ok) {
            // The error text is read before the rollback, whose own result would replace it.
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s failed: %s", what, sqlite3_errmsg(db));
            // Autocommit is off only while a transaction is open. It is on when BEGIN itself
            // failed or SQLite has already rolled back, and then there is nothing to undo.
            if (!sqlite3_get_autocommit(db)) Use(stmts[kRollback]).Done();
        }
        return ok;
    }

    // Under the lock: the rows of a select as the answer's data; false when reading failed. A row
    // whose bytes do not read is left where it is and out of the answer.
    bool Collect(Use& use, CComPtr<IMVData>& out) {
        CComPtr<IMVArray> packs, bags;
        Util::Data::CreateMVArray(&packs);
        Util::Data::CreateMVArray(&bags);
        int rc;
        while ((rc = use.Step()) == SQLITE_ROW) {
            CComPtr<IMsgPack> pack;
            CComPtr<IMVData> bag;
            Util::Msg::CreateMsgPack(&pack);
            Util::Data::CreateMVData(&bag);
            // These pointers hold only until the next step or reset, so both blobs are
            // deserialized within this turn of the loop.
            const auto* packBytes = static_cast<const uint8_t*>(sqlite3_column_blob(use.get(), 0));
            const size_t packSize = static_cast<size_t>(sqlite3_column_bytes(use.get(), 0));
            const auto* bagBytes = static_cast<const uint8_t*>(sqlite3_column_blob(use.get(), 1));
            const size_t bagSize = static_cast<size_t>(sqlite3_column_bytes(use.get(), 1));
            if (FAILED(pack->Deserialize(packBytes, packSize)) ||
                FAILED(bag->Deserialize(bagBytes, bagSize))) {
                vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                         "a stored message does not read (%zu + %zu bytes); left out", packSize, bagSize);
                continue;
            }
            // Both halves are appended together, and only after both were read; this keeps the two
            // arrays matched index by index.
            packs->AppendObject(pack);
            bags->Append(bag);
        }
        // Any code but SQLITE_DONE means the select broke off, and the rows gathered so far are
        // dropped rather than passed off as the full list.
        if (rc != SQLITE_DONE) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "reading messages failed: %s", sqlite3_errmsg(db));
            return false;
        }
        // Reached with no rows as well: an empty conversation is answered with two empty arrays.
        Util::Data::CreateMVData(&out);
        out->SetArray("pMsgPackList", packs);
        out->SetArray("pDataInfoList", bags);
        return true;
    }

    std::mutex mutex;
    sqlite3* db = nullptr;
    std::array<sqlite3_stmt*, kCount> stmts{};
};

namespace {

// Hands an answer to the main loop; false when the loop no longer runs.
bool Answer(IHistoryAnswerSink* sink, CComPtr<IMVData> data) {
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    if (!loop) {
        // Runs on the calling thread. The callers have left their locked scope by now, so the sink
        // may call the store again without a deadlock.
        sink->OnHistoryAnswer(IHistoryAnswerSink::kMessages, data);
        return true;
    }
    // The task holds references of its own to sink and data, so both outlive the request until the
    // loop has run or dropped it.
    return loop->Post([sink = CComPtr<IHistoryAnswerSink>(sink), data = std::move(data)] {
        sink->OnHistoryAnswer(IHistoryAnswerSink::kMessages, data);
    });
}

class HistoryStore final : public com::HostObject<IHistoryStore> {
public:
    HistoryStore(std::shared_ptr<MessageHistory::State> state, std::string channel, std::string peer)
        : m_pState(std::move(state)), m_strChannel(std::move(channel)), m_strPeer(std::move(peer)) {}

    HRESULT QueryMsg(uint64_t from, uint32_t count, uint32_t reverse, IHistoryAnswerSink* sink) override {
        if (!sink) return E_POINTER;
        CComPtr<IMVData> data;
        {
            std::lock_guard lock(m_pState->mutex);
            // Declared after the lock, so it is destroyed first and the statement is reset while
            // the lock is still held.
            Use use(m_pState->stmts[reverse ? kOlder : kNewer]);
            // A cursor of 0x0000000500000064 splits into time 100 and rand 5. All ones gives
            // 4294967295 for both, which no stored pair exceeds.
            Bind(use, static_cast<uint32_t>(from), static_cast<uint32_t>(from >> 32));
            // SQLite reads a negative LIMIT as no limit. A count of 0 stays 0 and brings an empty
            // answer.
            use.Int(5, count == 0xFFFFFFFF ? -1 : static_cast<int64_t>(count));
            if (!m_pState->Collect(use, data)) return E_FAIL;
        }
        return Answer(sink, std::move(data)) ? S_OK : E_FAIL;
    }

    HRESULT DeleteMsg(uint32_t time, uint32_t rand, uint32_t) override {
        std::lock_guard lock(m_pState->mutex);
        bool erased = false;
        const bool ok = m_pState->Transaction("deleting a message", [&] {
            Use use(m_pState->stmts[kErase]);
            Bind(use, time, rand);
            if (!use.Done()) return false;
            // The count belongs to the connection's latest write, so it is read here, before
            // another statement can change it.
            erased = sqlite3_changes(m_pState->db) > 0;
            return true;
        });
        return !ok ? E_FAIL : erased ? S_OK : S_FALSE;
    }

    HRESULT Rename(const wchar_t* peer, uint32_t) override {
        const std::string renamed = U8(peer);
        if (renamed.empty()) return E_INVALIDARG;
        std::lock_guard lock(m_pState->mutex);
        const bool ok = m_pState->Transaction("renaming a conversation", [&] {
            // If the new peer already has messages, the two conversations merge, and queries
            // interleave them by time, rand and id.
            Use use(m_pState->stmts[kRename]);
            use.Text(1, m_strChannel).Text(2, m_strPeer).Text(5, renamed);
            return use.Done();
        });
        if (!ok) return E_FAIL;
        // Changed only after the commit, so a failed rename leaves the store naming the rows where
        // they still are. Other stores open on the old peer keep the old name.
        m_strPeer = renamed;
        return S_OK;
    }

    HRESULT GetMsgByTime(uint32_t time, uint32_t rand, uint32_t, uint32_t,
                         IHistoryAnswerSink* sink) override {
        if (!sink) return E_POINTER;
        CComPtr<IMVData> data;
        {
            std::lock_guard lock(m_pState->mutex);
            Use use(m_pState->stmts[kExact]);
            Bind(use, time, rand);
            if (!m_pState->Collect(use, data)) return E_FAIL;
        }
        return Answer(sink, std::move(data)) ? S_OK : E_FAIL;
    }

    HRESULT ReplaceMsgData(uint32_t time, uint32_t rand, IMVData* data, uint32_t) override {
        if (!data) return E_POINTER;
        // Serialized before the lock is taken, so other threads do not wait for it.
        const std::vector<uint8_t> bytes = data->Serialize();
        if (bytes.empty()) return E_INVALIDARG;
        std::lock_guard lock(m_pState->mutex);
        bool found = false;
        const bool ok = m_pState->Transaction("replacing a message's data", [&] {
            Use use(m_pState->stmts[kUpdate]);
            Bind(use, time, rand);
            use.Blob(5, bytes);
            if (!use.Done()) return false;
            // SQLite counts the rows matched, even when the new bytes equal the old ones, so this
            // tells whether the message exists.
            found = sqlite3_changes(m_pState->db) > 0;
            return true;
        });
        if (ok && !found)
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no message (%u, %u) in (%s, %s) to replace the data of",
                     time, rand, m_strChannel.c_str(), m_strPeer.c_str());
        return ok && found ? S_OK : E_FAIL;
    }

private:
    // Under the lock.
    void Bind(Use& use, uint32_t time, uint32_t rand) const {
        // The peer is bound by pointer; Rename changes it only under the same lock, so it holds
        // still while the statement runs.
        use.Text(1, m_strChannel).Text(2, m_strPeer).Int(3, time).Int(4, rand);
    }

    std::shared_ptr<MessageHistory::State> m_pState;
    const std::string m_strChannel;
    std::string m_strPeer;  // under the state's lock
};

std::mutex g_historyMutex;
CComPtr<MessageHistory> g_history;

}  // namespace

CComPtr<MessageHistory> MessageHistory::Open(const std::string& path) {
    auto state = std::make_shared<State>();
    // State owns the handle from here on, so the early returns below also close it.
    state->db = OpenSqliteFile(path, kSchema, kProbe, kTag);
    if (!state->db) return {};
    // With a write-ahead log a commit is an append, and a crash loses at most the last writes.
    if (sqlite3_exec(state->db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "history keeps its default journal: %s",
                 sqlite3_errmsg(state->db));
    if (!state->Prepare()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "history statements do not prepare: %s",
                 sqlite3_errmsg(state->db));
        return {};
    }
    return CComPtr<MessageHistory>(new MessageHistory(std::move(state)));
}

MessageHistory::~MessageHistory() = default;

// The database is not consulted: a conversation without messages opens just as well.
HRESULT MessageHistory::OpenStore(const wchar_t* channel, const wchar_t* peer, IHistoryStore** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string name = U8(channel), key = U8(peer);
    if (!KnownChannel(name) || key.empty()) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no conversation store (\"%s\", \"%s\")", name.c_str(),
                 key.c_str());
        return E_INVALIDARG;
    }
    *out = new HistoryStore(m_pState, std::move(name), std::move(key));
    (*out)->AddRef();
    return S_OK;
}

HRESULT MessageHistory::Save(const wchar_t* channel, const wchar_t* self, const wchar_t* sender,
                             const wchar_t* peer, IMsgPack* pack, IMVData* data) {
    if (!pack || !data) return E_POINTER;
    const std::string name = U8(channel), key = U8(peer);
    if (!KnownChannel(name) || key.empty()) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "message for no conversation (\"%s\", \"%s\") not saved",
                 name.c_str(), key.c_str());
        return E_INVALIDARG;
    }
    const std::vector<uint8_t> packBytes = pack->Serialize();
    const std::vector<uint8_t> bagBytes = data->Serialize();
    if (packBytes.empty() || bagBytes.empty()) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "message nested too deep to be stored; not saved");
        return E_INVALIDARG;
    }
    bool replace = false;
    data->GetBool("bReplace", &replace);
    // Time is cut to 32 bits, the width in which cursors and the (time, rand) calls address a
    // message.
    const auto time = static_cast<uint32_t>(pack->GetTime());
    const uint32_t rand = pack->GetRand32();
    // Kept as named strings because the bound parameters point into them.
    const std::string selfText = U8(self), senderText = U8(sender);
    std::lock_guard lock(m_pState->mutex);
    // Erase and insert share a transaction, so when the insert fails the replaced message comes
    // back. The replacement is a new row with a new id.
    const bool ok = m_pState->Transaction("saving a message", [&] {
        Use erase(m_pState->stmts[kErase]);
        if (replace && !erase.Text(1, name).Text(2, key).Int(3, time).Int(4, rand).Done()) return false;
        Use insert(m_pState->stmts[kInsert]);
        insert.Text(1, name).Text(2, key).Int(3, time).Int(4, rand).Text(5, selfText).Text(6, senderText);
        return insert.Blob(7, packBytes).Blob(8, bagBytes).Done();
    });
    return ok ? S_OK : E_FAIL;
}

void SetMessageHistory(MessageHistory* history) {
    CComPtr<MessageHistory> old;  // released outside the lock
    std::lock_guard lock(g_historyMutex);
    old = std::exchange(g_history, CComPtr<MessageHistory>(history));
}

}  // namespace host

namespace Util::Msg {

HRESULT SaveMsg194(const wchar_t* channel, const wchar_t* self, const wchar_t* sender, const wchar_t* peer,
                   DWORD, DWORD, IMsgPack* pack, IMVData* data, IUnknown* callback) {
    if (callback) return E_INVALIDARG;
    CComPtr<host::MessageHistory> history;
    {
        std::lock_guard lock(host::g_historyMutex);
        // The reference taken here keeps the history alive through the save, even if
        // SetMessageHistory clears the global meanwhile.
        history = host::g_history;
    }
    if (!history) return E_UNEXPECTED;
    return history->Save(channel, self, sender, peer, pack, data);
}

}  // namespace Util::Msg
