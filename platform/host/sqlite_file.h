// Opening the host's SQLite files (configuration store, message history). A file that SQLite refuses
// as no database or a damaged one, or whose tables are not the ones expected, is moved aside with its
// journal files, under a name no earlier copy holds, and a new database is made in its place, so what
// it held can still be read by hand. A file that is only busy, locked or not permitted is left alone.
// Call from any thread; the connection returned belongs to the caller.
#pragma once

#include <string>

struct sqlite3;

namespace host {

// Opens `path`, runs `schema` (statements that create what is missing, no pragmas: they run in a
// transaction) and prepares `probe` (a statement over every table and column the caller reads).
// Null, logged under `tag`, when no database can be had.
sqlite3* OpenSqliteFile(const std::string& path, const char* schema, const char* probe, const char* tag);

}  // namespace host
