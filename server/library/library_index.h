#pragma once
// The library's index: a SQLite database of one row a file (path, size, modification time and
// tags) with a full-text index over performer, title and album that folds case and accents.
// One connection writes (the walker's thread); searches and look-ups take readers of their own,
// so that a scan never stops the server from answering.
#include "../service/catalogue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

struct IndexedFile {
    std::string path; // as walked, UTF-8
    std::int64_t size = 0;
    std::int64_t modified = 0; // nanoseconds since the epoch
    std::string performer, title, album;
    int number = 0;
    int seconds = 0;
    bool transcoded = false; // no MP3: sent as MP3 made on the way
    // Its length at 48 kHz as decoding found it: 0 where the container's is believed; -1 while
    // it is still to be found (such a track is not listed, nor opened, until then).
    std::int64_t samples = 0;
};

// Where a track's bytes come from.
struct TrackFile {
    std::string path; // "" when there is no such track
    bool transcoded = false;
    std::int64_t samples = 0; // as IndexedFile's
};

class LibraryIndex {
  public:
    // Opens or makes the database; Opened() says whether that worked, error says why not.
    explicit LibraryIndex(const std::string& databasePath);
    ~LibraryIndex();
    bool Opened() const { return writer != nullptr; }
    std::string error;

    // ---- The writer's side: one thread at a time.
    struct Known {
        std::int64_t size, modified;
    };
    // Every file the index knows under the directory (ending without '/'), tracks and files
    // left out alike, by path.
    std::unordered_map<std::string, Known> FilesUnder(const std::string& directory);
    // Every file the index knows, read in the tables' own order (cheaper than by path).
    std::unordered_map<std::string, Known> AllFiles();
    void Begin();
    // Ends the transaction: kept when every write in it succeeded, undone otherwise, and then
    // false with writeError saying why (a full disk, most likely).
    bool Commit();
    std::string writeError;
    void Put(const IndexedFile& file); // a track: added, or changed in place (it keeps its identifier)
    // A file that is no track, and why ("not audio", "damaged", "unreadable").
    void PutLeftOut(const std::string& path, std::int64_t size, std::int64_t modified, const std::string& reason);
    void Remove(const std::string& path);
    // The tracks whose length is still to be found by decoding, and that length once found
    // (samples at 48 kHz; 0 keeps the length the file was read with); the track is listed
    // from then on.
    struct Unmeasured {
        std::string path;
        Known stamp;
        bool transcoded;
    };
    std::vector<Unmeasured> AllUnmeasured();
    void PutMeasured(const std::string& path, std::int64_t samples);
    // A setting the index was made with ("" when never set), and its new value.
    std::string Setting(const std::string& name);
    void PutSetting(const std::string& name, const std::string& value);
    // Every file counts as changed at the next sync: its tags are read again.
    void ForgetStamps();
    std::int64_t TrackCount();
    std::int64_t LeftOutCount();
    std::map<std::string, std::int64_t> LeftOutByReason();

    // ---- The readers' side: any thread.
    // At most limit tracks that hold every word of the query at the start of one of their
    // words: those that hold them whole first, each kind by performer, album and number.
    std::vector<CatalogueTrack> Search(const std::string& query, std::size_t limit);
    // The file of the track with that identifier.
    TrackFile FileOf(std::int64_t id);

  private:
    struct Reader;
    std::string databasePath;
    sqlite3* writer = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements; // the writer's, kept for its life
    // The paths of the tracks streamed lately: every stream asks for one. Forgotten whenever the
    // writer commits, so that a path read before a change is never kept past it.
    static constexpr std::size_t RecentPaths = 4096;
    std::mutex pathsMutex;
    std::unordered_map<std::int64_t, TrackFile> recentPaths; // under pathsMutex
    std::uint64_t pathsGeneration = 0;                         // under pathsMutex
    void ForgetRecentPaths();
    std::mutex readersMutex;
    std::vector<std::unique_ptr<Reader>> idleReaders; // under readersMutex
    std::string transactionError; // the first failed write since Begin
    sqlite3_stmt* Statement(const char* sql);
    void Write(sqlite3_stmt* statement);
    std::unique_ptr<Reader> TakeReader();
    void GiveBack(std::unique_ptr<Reader> reader);
};

// The stream address's identifier of a track and back; false for text that is no identifier.
std::string TrackFileIdentifier(std::int64_t id);
bool TrackIdFromFileIdentifier(const std::string& file, std::int64_t& id);
