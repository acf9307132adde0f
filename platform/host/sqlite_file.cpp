#include "platform/host/sqlite_file.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/base/log.h"
#include "platform/host/unreadable_file.h"

namespace host {
namespace {

enum class Opened { kOk, kUnusable, kFailed };

Opened TryOpen(const std::string& path, const char* schema, const char* probe, const char* tag,
               sqlite3** db) {
    *db = nullptr;
    int rc = sqlite3_open(path.c_str(), db);
    bool ours = true;  // false once the file's tables are found to be others than ours
    // One transaction, so a file found to be someone else's is left as it was.
    if (rc == SQLITE_OK) rc = sqlite3_exec(*db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_exec(*db, schema, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(*db, probe, -1, &stmt, nullptr);
        sqlite3_finalize(stmt);
        ours = rc != SQLITE_ERROR;
        if (rc == SQLITE_OK) rc = sqlite3_exec(*db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) return Opened::kOk;
    vxsyslog(VXLOG_ERROR, tag, __LINE__, "database %s cannot be opened: %s", path.c_str(),
             *db ? sqlite3_errmsg(*db) : sqlite3_errstr(rc));
    sqlite3_close(*db);  // rolls back what the transaction did
    *db = nullptr;
    return !ours || rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT ? Opened::kUnusable : Opened::kFailed;
}

bool MoveAside(const std::string& path, const char* tag) {
    const std::optional<std::string> aside = MoveUnreadableFileAside(path, tag, "database");
    if (!aside) return false;
    // The journals go with it: replayed into the new file they would bring the old pages back.
    std::error_code ec;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        if (std::filesystem::exists(path + suffix, ec))
            std::filesystem::rename(path + suffix, *aside + suffix, ec);
    }
    return true;
}

// A file that does not even begin as a database is known before SQLite opens it, which would
// otherwise already have taken over its journal.
bool HeaderIsNoDatabase(const std::string& path) {
    static constexpr char kHeader[] = "SQLite format 3";  // with its terminating zero: 16 bytes
    std::ifstream in(path, std::ios::binary);
    char head[sizeof kHeader] = {};
    if (!in.read(head, sizeof head) && in.gcount() == 0) return false;  // missing or empty: a new database
    return std::memcmp(head, kHeader, sizeof kHeader) != 0;
}

}  // namespace

sqlite3* OpenSqliteFile(const std::string& path, const char* schema, const char* probe, const char* tag) {
    sqlite3* db = nullptr;
    if (HeaderIsNoDatabase(path)) {
        vxsyslog(VXLOG_ERROR, tag, __LINE__, "database %s cannot be opened: file is not a database",
                 path.c_str());
        if (!MoveAside(path, tag)) return nullptr;
    }
    const Opened first = TryOpen(path, schema, probe, tag, &db);
    if (first == Opened::kOk) return db;
    if (first == Opened::kFailed || !MoveAside(path, tag)) return nullptr;
    return TryOpen(path, schema, probe, tag, &db) == Opened::kOk ? db : nullptr;
}

}  // namespace host
