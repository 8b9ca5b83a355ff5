/*
 * Keeps the library in a SQLite database: tracks and left-out files by path, plus an FTS5 index
 * over performer, title and album that triggers keep in step, folding the words through
 * muzyka_fold. The constructor brings the schema up to date by running each step in SchemaSteps
 * past the stored user_version, one transaction per step. All writes go through one writer
 * connection and its cached statements; Write records the first failure since Begin, and Commit
 * keeps or rolls back the transaction on that. Search and FileOf borrow pooled read-only
 * connections, which WAL lets read while the writer writes. FileOf caches paths, and every Commit
 * clears that cache and bumps a generation, so a look-up that overlaps a commit is not cached.
 */
#include "library_index.h"

#include "../text/text_forms.h"

#include <sqlite3.h>

#include <algorithm>

namespace {

// A text column as the full-text index held it up to version 4: ё and Ё as е and Е.
#define YO_AS_E(column) "replace(replace(" column ",'ё','е'),'Ё','Е')"
// ... and from version 5: folded as the search folds the query (muzyka_fold, FoldedText).
#define FOLDED(column) "muzyka_fold(" column ")"

// Each step takes the schema from the version before it to its own number.
const char* const SchemaSteps[] = {
    // 1: the files, the files left out, and the full-text index kept in step by triggers.
    "CREATE TABLE tracks(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL,"
    " modified INTEGER NOT NULL, performer TEXT NOT NULL, title TEXT NOT NULL, album TEXT NOT NULL,"
    " number INTEGER NOT NULL, seconds INTEGER NOT NULL);"
    "CREATE TABLE left_out(path TEXT PRIMARY KEY, size INTEGER NOT NULL, modified INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE VIRTUAL TABLE tracks_text USING fts5(performer, title, album, content='tracks', content_rowid='id',"
    " tokenize='unicode61 remove_diacritics 2', prefix='1 2 3');"
    "CREATE TRIGGER tracks_added AFTER INSERT ON tracks BEGIN"
    " INSERT INTO tracks_text(rowid, performer, title, album) VALUES (new.id, new.performer, new.title, new.album); END;"
    "CREATE TRIGGER tracks_removed AFTER DELETE ON tracks BEGIN"
    " INSERT INTO tracks_text(tracks_text, rowid, performer, title, album)"
    " VALUES ('delete', old.id, old.performer, old.title, old.album); END;"
    "CREATE TRIGGER tracks_changed AFTER UPDATE ON tracks BEGIN"
    " INSERT INTO tracks_text(tracks_text, rowid, performer, title, album)"
    " VALUES ('delete', old.id, old.performer, old.title, old.album);"
    " INSERT INTO tracks_text(rowid, performer, title, album) VALUES (new.id, new.performer, new.title, new.album); END;",
    // 2: how the index was made (the tags' encoding), so that a change rereads every file.
    "CREATE TABLE settings(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;",
    // 3: ё indexed as е, as the search folds it (the tokenizer keeps them apart).
    "DROP TRIGGER tracks_added; DROP TRIGGER tracks_removed; DROP TRIGGER tracks_changed;"
    "CREATE TRIGGER tracks_added AFTER INSERT ON tracks BEGIN"
    " INSERT INTO tracks_text(rowid, performer, title, album) VALUES (new.id, " YO_AS_E("new.performer") ", " YO_AS_E("new.title") ", " YO_AS_E("new.album") "); END;"
    "CREATE TRIGGER tracks_removed AFTER DELETE ON tracks BEGIN"
    " INSERT INTO tracks_text(tracks_text, rowid, performer, title, album)"
    " VALUES ('delete', old.id, " YO_AS_E("old.performer") ", " YO_AS_E("old.title") ", " YO_AS_E("old.album") "); END;"
    "CREATE TRIGGER tracks_changed AFTER UPDATE ON tracks BEGIN"
    " INSERT INTO tracks_text(tracks_text, rowid, performer, title, album)"
    " VALUES ('delete', old.id, " YO_AS_E("old.performer") ", " YO_AS_E("old.title") ", " YO_AS_E("old.album") ");"
    " INSERT INTO tracks_text(rowid, performer, title, album) VALUES (new.id, " YO_AS_E("new.performer") ", " YO_AS_E("new.title") ", " YO_AS_E("new.album") "); END;"
    "INSERT INTO tracks_text(tracks_text) VALUES ('delete-all');"
    "INSERT INTO tracks_text(rowid, performer, title, album) SELECT id, " YO_AS_E("performer") ", " YO_AS_E("title") ", " YO_AS_E("album") " FROM tracks;",
    // 4: files of every format (those that are no MP3 sent as MP3 made on the way), and why a
    // file was left out.
    ("ALTER TABLE tracks ADD COLUMN transcoded INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE left_out ADD COLUMN reason TEXT NOT NULL DEFAULT 'not audio';"),
    // 5: the words indexed folded as the query is: letters with no accent to strip too (ø as o,
    // ß as ss, æ as ae, ў as у, і as и), which the tokenizer keeps as they are.
    "DROP TRIGGER tracks_added; DROP TRIGGER tracks_removed; DROP TRIGGER tracks_changed;"
    "CREATE TRIGGER tracks_added AFTER INSERT ON tracks BEGIN"
    " INSERT INTO tracks_text(rowid, performer, title, album) VALUES (new.id, " FOLDED("new.performer") ", " FOLDED("new.title") ", " FOLDED("new.album") "); END;"
    "CREATE TRIGGER tracks_removed AFTER DELETE ON tracks BEGIN"
    " INSERT INTO tracks_text(tracks_text, rowid, performer, title, album)"
    " VALUES ('delete', old.id, " FOLDED("old.performer") ", " FOLDED("old.title") ", " FOLDED("old.album") "); END;"
    "CREATE TRIGGER tracks_changed AFTER UPDATE ON tracks BEGIN"
    " INSERT INTO tracks_text(tracks_text, rowid, performer, title, album)"
    " VALUES ('delete', old.id, " FOLDED("old.performer") ", " FOLDED("old.title") ", " FOLDED("old.album") ");"
    " INSERT INTO tracks_text(rowid, performer, title, album) VALUES (new.id, " FOLDED("new.performer") ", " FOLDED("new.title") ", " FOLDED("new.album") "); END;"
    "INSERT INTO tracks_text(tracks_text) VALUES ('delete-all');"
    "INSERT INTO tracks_text(rowid, performer, title, album) SELECT id, " FOLDED("performer") ", " FOLDED("title") ", " FOLDED("album") " FROM tracks;",
    // 6: the length found by decoding, for files whose container tells none that can be
    // believed; every file is read again, by a reading that takes any format FFmpeg decodes.
    "ALTER TABLE tracks ADD COLUMN samples INTEGER NOT NULL DEFAULT 0;"
    "UPDATE tracks SET modified = -1; UPDATE left_out SET modified = -1;",
};

// muzyka_fold(TEXT): the text folded as the search folds words (FoldedText).
void FoldFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    // sqlite3_value_text gives null for an SQL NULL, and the fold then returns NULL rather than
    // text.
    const unsigned char* text = sqlite3_value_text(arguments[0]);
    if (!text) return sqlite3_result_null(context);
    std::string folded = FoldedText(reinterpret_cast<const char*>(text), nullptr);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which it must, since folded is destroyed when
    // the function returns.
    sqlite3_result_text(context, folded.c_str(), int(folded.size()), SQLITE_TRANSIENT);
}

sqlite3* OpenConnection(const std::string& path, int flags, std::string& error) {
    sqlite3* connection = nullptr;
    // NOMUTEX drops SQLite's per-connection locking: each connection must be used by one thread at
    // a time, which holds for the writer and for a reader while it is out of the pool.
    if (sqlite3_open_v2(path.c_str(), &connection, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, so its message is read before
        // closing; it leaves the handle null only when it could not allocate one.
        error = connection ? sqlite3_errmsg(connection) : "out of memory";
        sqlite3_close(connection);
        return nullptr;
    }
    // A connection that finds the database locked retries for up to 5000 ms before a statement
    // fails with SQLITE_BUSY.
    sqlite3_busy_timeout(connection, 5000);
    // The index's triggers fold with it: every connection that writes must have it.
    sqlite3_create_function_v2(connection, "muzyka_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               FoldFunction, nullptr, nullptr, nullptr);
    // Pages read through a mapping of the file: a search ranks thousands of rows, each one a
    // look-up that would otherwise be a read of its own.
    sqlite3_exec(connection, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
    return connection;
}

// Gives "" for a NULL column, because building a std::string from a null pointer is undefined.
std::string Text(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// The query as FTS5 reads it: every word required, whole, folded as the index holds them;
// with lastWordStarts the last one may also be the start of a longer word, as it is while the
// user types it.
std::string MatchExpression(const std::string& query, bool lastWordStarts) {
    // Each word is quoted so FTS5 reads it as a plain phrase, never as an operator such as AND or
    // NEAR, and words separated by spaces must all match. For the words a and b, the result is "a"
    // "b" and, with lastWordStarts, "a" "b"*. A query with no words gives "", which Search treats
    // as no match.
    std::string expression;
    for (const std::string& word : FoldedWordsOf(query)) {
        if (!expression.empty()) expression += ' ';
        expression += '"' + word + '"';
    }
    if (lastWordStarts && !expression.empty()) expression += '*';
    return expression;
}

// Columns 1 to 4 follow the order of the reader's search statement: performer, title, seconds,
// album. server runs from 1 to 9; id 10 gives 1 + 10 % 9 = 2.
CatalogueTrack TrackAt(sqlite3_stmt* row, std::int64_t id) {
    CatalogueTrack track;
    track.performer = Text(row, 1);
    track.title = Text(row, 2);
    track.seconds = sqlite3_column_int(row, 3);
    track.album = Text(row, 4);
    track.server = int(1 + id % 9);
    track.user = 1;
    track.file = TrackFileIdentifier(id);
    return track;
}

} // namespace

// One read-only connection and its two statements. The destructor finalizes the statements before
// closing, because sqlite3_close refuses a connection that still has statements; finalizing null
// is a no-op.
struct LibraryIndex::Reader {
    sqlite3* connection = nullptr;
    sqlite3_stmt* search = nullptr;
    sqlite3_stmt* path = nullptr;
    ~Reader() {
        sqlite3_finalize(search);
        sqlite3_finalize(path);
        sqlite3_close(connection);
    }
};

// Id 42 gives "t42", which TrackIdFromFileIdentifier turns back into 42.
std::string TrackFileIdentifier(std::int64_t id) { return "t" + std::to_string(id); }

bool TrackIdFromFileIdentifier(const std::string& file, std::int64_t& id) {
    // A 't' and at most 18 digits: the largest such number, 999999999999999999, fits in int64, so
    // the accumulation cannot overflow. Leading zeros are accepted, so "t007" gives 7. id holds a
    // meaningful value only when the function returns true.
    if (file.size() < 2 || file.size() > 19 || file[0] != 't') return false;
    id = 0;
    for (std::size_t i = 1; i < file.size(); ++i) {
        if (file[i] < '0' || file[i] > '9') return false;
        id = id * 10 + (file[i] - '0');
    }
    return true;
}

LibraryIndex::LibraryIndex(const std::string& databasePath) : databasePath(databasePath) {
    // If this fails, writer stays null, so Opened() is false and error holds SQLite's message.
    writer = OpenConnection(databasePath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!writer) return;
    char* message = nullptr;
    auto run = [&](const char* sql) {
        if (sqlite3_exec(writer, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        error = message ? message : "SQLite failed";
        sqlite3_free(message);
        return false;
    };
    // WAL lets the readers' connections read the last commit while the writer writes. NORMAL syncs
    // at checkpoints rather than at every commit.
    bool ready = run("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    sqlite3_stmt* version = nullptr;
    int schema = 0;
    // A new file has user_version 0, so every step runs. A database at version 4 runs only
    // SchemaSteps[4] and [5], which take it to 6.
    if (ready && sqlite3_prepare_v2(writer, "PRAGMA user_version", -1, &version, nullptr) == SQLITE_OK &&
        sqlite3_step(version) == SQLITE_ROW)
        schema = sqlite3_column_int(version, 0);
    sqlite3_finalize(version);
    for (int step = schema; ready && step < int(std::size(SchemaSteps)); ++step) {
        std::string sql = "BEGIN;" + std::string(SchemaSteps[step]) + "PRAGMA user_version=" + std::to_string(step + 1) + ";COMMIT;";
        ready = run(sql.c_str());
        if (!ready) run("ROLLBACK");
    }
    // Any failed step leaves the index unopened rather than half upgraded.
    if (!ready) {
        sqlite3_close(writer);
        writer = nullptr;
    }
}

LibraryIndex::~LibraryIndex() {
    // Statements must be finalized before the writer can close. Idle readers close their own
    // connections when the members are destroyed.
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    sqlite3_close(writer);
}

sqlite3_stmt* LibraryIndex::Statement(const char* sql) {
    // Keyed by the SQL text, so each distinct text is prepared once, as a persistent statement,
    // for the writer's life. The reset and clear_bindings restart a statement an earlier caller
    // left mid-way. Two uses of the same text share one statement, so a caller must finish with it
    // before asking for that text again.
    sqlite3_stmt*& statement = statements[sql];
    if (!statement) sqlite3_prepare_v3(writer, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return statement;
}

std::unordered_map<std::string, LibraryIndex::Known> LibraryIndex::FilesUnder(const std::string& directory) {
    std::unordered_map<std::string, Known> files;
    // Paths under "D/" sort from "D/" to just before "D0", '0' being the byte after '/'.
    std::string from = directory + "/", to = directory + "0";
    for (const char* sql : {"SELECT path, size, modified FROM tracks WHERE path >= ?1 AND path < ?2",
                            "SELECT path, size, modified FROM left_out WHERE path >= ?1 AND path < ?2"}) {
        sqlite3_stmt* statement = Statement(sql);
        sqlite3_bind_text(statement, 1, from.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, to.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(statement) == SQLITE_ROW)
            files[Text(statement, 0)] = Known{sqlite3_column_int64(statement, 1), sqlite3_column_int64(statement, 2)};
    }
    return files;
}

std::unordered_map<std::string, LibraryIndex::Known> LibraryIndex::AllFiles() {
    std::unordered_map<std::string, Known> files;
    // A path is never in both tables, because Put deletes it from left_out and PutLeftOut removes
    // it first. If it were, emplace would keep the tracks row.
    sqlite3_stmt* statement = Statement("SELECT path, size, modified FROM tracks UNION ALL SELECT path, size, modified FROM left_out");
    while (sqlite3_step(statement) == SQLITE_ROW)
        files.emplace(Text(statement, 0), Known{sqlite3_column_int64(statement, 1), sqlite3_column_int64(statement, 2)});
    return files;
}

void LibraryIndex::Write(sqlite3_stmt* statement) {
    int result = sqlite3_step(statement);
    // Only the first failure since Begin is kept, so Commit reports the cause rather than a
    // failure it led to. SQLITE_ROW counts as success.
    if (result != SQLITE_DONE && result != SQLITE_ROW && transactionError.empty()) transactionError = sqlite3_errmsg(writer);
}

void LibraryIndex::Begin() {
    transactionError.clear();
    Write(Statement("BEGIN"));
}

bool LibraryIndex::Commit() {
    // A failed write skips COMMIT, and the ROLLBACK below undoes the whole transaction.
    if (transactionError.empty()) Write(Statement("COMMIT"));
    // Runs whether or not the commit succeeds, so FileOf cannot go on serving a path cached before
    // a change committed here.
    ForgetRecentPaths();
    if (transactionError.empty()) return true;
    sqlite3_step(Statement("ROLLBACK")); // fails harmlessly when SQLite has rolled back already
    // writeError is set only on failure, so it keeps the last failure's message after later
    // commits succeed.
    writeError = transactionError;
    return false;
}

void LibraryIndex::Put(const IndexedFile& file) {
    // Clearing left_out first keeps a path in at most one table.
    sqlite3_stmt* forget = Statement("DELETE FROM left_out WHERE path = ?1");
    sqlite3_bind_text(forget, 1, file.path.c_str(), -1, SQLITE_TRANSIENT);
    Write(forget);
    // The upsert changes an existing row in place, so its id, and with it the stream identifier
    // "t<id>", stays the same; the UPDATE fires tracks_changed, which re-indexes the row's words.
    sqlite3_stmt* put = Statement(
        "INSERT INTO tracks(path, size, modified, performer, title, album, number, seconds, transcoded, samples)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
        " ON CONFLICT(path) DO UPDATE SET size = excluded.size, modified = excluded.modified, performer = excluded.performer,"
        " title = excluded.title, album = excluded.album, number = excluded.number, seconds = excluded.seconds,"
        " transcoded = excluded.transcoded, samples = excluded.samples");
    sqlite3_bind_text(put, 1, file.path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(put, 2, file.size);
    sqlite3_bind_int64(put, 3, file.modified);
    sqlite3_bind_text(put, 4, file.performer.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(put, 5, file.title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(put, 6, file.album.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(put, 7, file.number);
    sqlite3_bind_int(put, 8, file.seconds);
    sqlite3_bind_int(put, 9, file.transcoded ? 1 : 0);
    sqlite3_bind_int64(put, 10, file.samples);
    Write(put);
}

std::vector<LibraryIndex::Unmeasured> LibraryIndex::AllUnmeasured() {
    std::vector<Unmeasured> files;
    // samples is -1 while the length is still to be found, and such rows are hidden from Search
    // and FileOf.
    sqlite3_stmt* statement = Statement("SELECT path, size, modified, transcoded FROM tracks WHERE samples < 0");
    while (sqlite3_step(statement) == SQLITE_ROW)
        files.push_back({Text(statement, 0), Known{sqlite3_column_int64(statement, 1), sqlite3_column_int64(statement, 2)},
                         sqlite3_column_int(statement, 3) != 0});
    return files;
}

void LibraryIndex::PutMeasured(const std::string& path, std::int64_t samples) {
    // 0: the length it was read with stands.
    sqlite3_stmt* put = Statement("UPDATE tracks SET samples = ?2, seconds = CASE WHEN ?2 > 0 THEN ?3 ELSE seconds END WHERE path = ?1");
    sqlite3_bind_text(put, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(put, 2, samples);
    sqlite3_bind_int64(put, 3, samples / 48000);
    Write(put);
}

void LibraryIndex::PutLeftOut(const std::string& path, std::int64_t size, std::int64_t modified, const std::string& reason) {
    // This removes any track row (its words leave the index through the trigger) and any earlier
    // left_out row, so the plain INSERT below cannot hit the primary key.
    Remove(path);
    sqlite3_stmt* put = Statement("INSERT INTO left_out(path, size, modified, reason) VALUES (?1, ?2, ?3, ?4)");
    sqlite3_bind_text(put, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(put, 2, size);
    sqlite3_bind_int64(put, 3, modified);
    sqlite3_bind_text(put, 4, reason.c_str(), -1, SQLITE_TRANSIENT);
    Write(put);
}

void LibraryIndex::Remove(const std::string& path) {
    for (const char* sql : {"DELETE FROM tracks WHERE path = ?1", "DELETE FROM left_out WHERE path = ?1"}) {
        sqlite3_stmt* statement = Statement(sql);
        sqlite3_bind_text(statement, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        Write(statement);
    }
}

std::unique_ptr<LibraryIndex::Reader> LibraryIndex::TakeReader() {
    {
        // The mutex is held only while the pool is touched, so opening a new connection does not
        // block other threads.
        std::lock_guard<std::mutex> lock(readersMutex);
        if (!idleReaders.empty()) {
            std::unique_ptr<Reader> reader = std::move(idleReaders.back());
            idleReaders.pop_back();
            return reader;
        }
    }
    auto reader = std::make_unique<Reader>();
    std::string ignored;
    // Opening failures are dropped; the caller sees only nullptr and answers with nothing.
    reader->connection = OpenConnection(databasePath, SQLITE_OPEN_READONLY, ignored);
    if (!reader->connection) return nullptr;
    // samples >= 0 keeps unmeasured tracks out of results; ?2 is the row limit Search binds.
    sqlite3_prepare_v3(reader->connection,
                       "SELECT t.id, t.performer, t.title, t.seconds, t.album FROM tracks_text JOIN tracks t ON t.id = tracks_text.rowid"
                       " WHERE tracks_text MATCH ?1 AND t.samples >= 0 ORDER BY t.performer COLLATE NOCASE, t.album COLLATE NOCASE, t.number, t.title LIMIT ?2",
                       -1, SQLITE_PREPARE_PERSISTENT, &reader->search, nullptr);
    sqlite3_prepare_v3(reader->connection, "SELECT path, transcoded, samples FROM tracks WHERE id = ?1 AND samples >= 0", -1, SQLITE_PREPARE_PERSISTENT, &reader->path,
                       nullptr);
    return reader;
}

// The pool grows to the largest number of readers ever out at once and is only emptied when the
// index is destroyed.
void LibraryIndex::GiveBack(std::unique_ptr<Reader> reader) {
    std::lock_guard<std::mutex> lock(readersMutex);
    idleReaders.push_back(std::move(reader));
}

// Tracks whose words match whole come first, tracks where the last word only starts a word fill
// what is left; each kind by performer, album and number, so an album comes in its order.
// Ordering costs a little for every match, so the narrower query goes first and the wider one
// often need not run.
std::vector<CatalogueTrack> LibraryIndex::Search(const std::string& query, std::size_t limit) {
    std::vector<CatalogueTrack> tracks;
    std::string whole = MatchExpression(query, false);
    // A query with no words returns nothing without taking a reader.
    if (whole.empty()) return tracks;
    std::unique_ptr<Reader> reader = TakeReader();
    if (!reader) return tracks;
    std::vector<std::int64_t> found;
    // The prefix query also matches every whole-word match, so results already taken are skipped
    // by id.
    for (const std::string& expression : {whole, MatchExpression(query, true)}) {
        // When the whole-word query fills the limit, the wider prefix query never runs.
        if (found.size() >= limit) break;
        sqlite3_reset(reader->search);
        sqlite3_bind_text(reader->search, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
        // Asking for limit + found rows leaves room for the repeats. With limit 50 and 30 found,
        // the prefix query may return 80 rows, at most 30 of them repeats, so at least the 20
        // still wanted remain.
        sqlite3_bind_int64(reader->search, 2, std::int64_t(limit + found.size()));
        while (tracks.size() < limit && sqlite3_step(reader->search) == SQLITE_ROW) {
            std::int64_t id = sqlite3_column_int64(reader->search, 0);
            if (std::find(found.begin(), found.end(), id) != found.end()) continue;
            found.push_back(id);
            tracks.push_back(TrackAt(reader->search, id));
        }
    }
    // A statement left between rows keeps its read transaction open; resetting it before the
    // reader returns to the pool releases that snapshot.
    sqlite3_reset(reader->search);
    GiveBack(std::move(reader));
    return tracks;
}



TrackFile LibraryIndex::FileOf(std::int64_t id) {
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(pathsMutex);
        // Served from the cache without a reader; the generation is read under the same lock that
        // clears the cache.
        if (auto known = recentPaths.find(id); known != recentPaths.end()) return known->second;
        generation = pathsGeneration;
    }
    std::unique_ptr<Reader> reader = TakeReader();
    if (!reader) return {};
    sqlite3_reset(reader->path);
    sqlite3_bind_int64(reader->path, 1, id);
    TrackFile file;
    // An unmeasured or missing track leaves file empty, with path "".
    if (sqlite3_step(reader->path) == SQLITE_ROW) file = TrackFile{Text(reader->path, 0), sqlite3_column_int(reader->path, 1) != 0, sqlite3_column_int64(reader->path, 2)};
    sqlite3_reset(reader->path);
    GiveBack(std::move(reader));
    std::lock_guard<std::mutex> lock(pathsMutex);
    // The row is cached only if no commit happened since the generation was read, since a read
    // that overlapped a commit may predate it. Empty results are not cached, so a track measured
    // later is found at the next look-up.
    if (generation == pathsGeneration && !file.path.empty()) {
        // At 4096 entries the whole cache is dropped rather than one entry evicted.
        if (recentPaths.size() >= RecentPaths) recentPaths.clear();
        recentPaths.emplace(id, file);
    }
    return file;
}

void LibraryIndex::ForgetRecentPaths() {
    std::lock_guard<std::mutex> lock(pathsMutex);
    recentPaths.clear();
    // The bump makes any FileOf that started before this call discard its result instead of
    // caching it.
    ++pathsGeneration;
}

std::int64_t LibraryIndex::TrackCount() {
    sqlite3_stmt* statement = Statement("SELECT count(*) FROM tracks");
    // Counts unmeasured tracks too, which Search does not list.
    return sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
}

std::string LibraryIndex::Setting(const std::string& name) {
    sqlite3_stmt* statement = Statement("SELECT value FROM settings WHERE name = ?");
    sqlite3_bind_text(statement, 1, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    // No row gives "", which is also what a setting set to "" gives.
    if (sqlite3_step(statement) != SQLITE_ROW) return {};
    return reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
}

void LibraryIndex::PutSetting(const std::string& name, const std::string& value) {
    // OR REPLACE overwrites the value when the name already exists.
    sqlite3_stmt* statement = Statement("INSERT OR REPLACE INTO settings(name, value) VALUES (?, ?)");
    sqlite3_bind_text(statement, 1, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
    Write(statement);
}

void LibraryIndex::ForgetStamps() {
    // Sets the stamps to -1, as schema step 6 does, so the stored stamps no longer match the files
    // and the next sync reads every file's tags again.
    Write(Statement("UPDATE tracks SET modified = -1"));
    Write(Statement("UPDATE left_out SET modified = -1"));
}

std::int64_t LibraryIndex::LeftOutCount() {
    sqlite3_stmt* statement = Statement("SELECT count(*) FROM left_out");
    return sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
}

std::map<std::string, std::int64_t> LibraryIndex::LeftOutByReason() {
    std::map<std::string, std::int64_t> counts;
    // The map orders reasons by name. Rows left out before schema step 4 carry its default reason,
    // 'not audio'.
    sqlite3_stmt* statement = Statement("SELECT reason, count(*) FROM left_out GROUP BY reason");
    while (sqlite3_step(statement) == SQLITE_ROW) counts[Text(statement, 0)] = sqlite3_column_int64(statement, 1);
    return counts;
}
