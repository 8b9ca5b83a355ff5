#pragma once
// A person's own music folders as a catalogue: a walker on a thread of its own keeps the index
// in step with the folders (at start, rereading only files whose size or modification time
// changed, and then within a second or two of every change, by inotify), while searches and
// streams read the index.
#include "../service/catalogue.h"
#include "library_index.h"
#include "track_tags.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct ScanFigures {
    std::int64_t tracks = 0;
    std::int64_t leftOut = 0; // files that are no track
    std::map<std::string, std::int64_t> leftOutByReason; // "not audio", "damaged", "unreadable"
    std::int64_t linksOut = 0; // links that lead out of the folders, never followed
    std::int64_t foldersUnreadable = 0; // folders that could not be listed (no permission, say)
    std::string firstUnreadable;        // the first of them, and why: "PATH: Permission denied"
    std::int64_t reread = 0;  // files whose tags were read in this scan
    std::int64_t measured = 0; // files whose length was found by decoding (their container's could not be believed)
    double seconds = 0;
    std::string writeError;   // why the index could not be written, "" when it was
};

class MusicLibrary : public Catalogue {
  public:
    // folders are made absolute; the index lives in databasePath.
    MusicLibrary(std::vector<std::string> folders, const std::string& databasePath);
    ~MusicLibrary() override;
    bool Opened() const { return index.Opened(); }
    const std::string& Error() const { return index.error; }
    const std::vector<std::string>& Folders() const { return folders; }

    // Starts the walker: the first scan, then watching. firstScanDone is called on the walker's
    // thread when the first scan has ended.
    void StartWalker(std::function<void(const ScanFigures&)> firstScanDone);
    // Told on the walker's thread when the index can no longer be written, and when it can again
    // (the folders that failed are synced anew every RetrySeconds meanwhile). Set before StartWalker.
    std::function<void(const std::string& message)> report;
    static constexpr int RetrySeconds = 5;
    // Told on the walker's thread of a file the index knew that changed or went, with the size
    // and modification time it had. Set before StartWalker.
    std::function<void(const std::string& path, std::int64_t size, std::int64_t modified)> fileChanged;
    // How tags stored as Latin-1 are read; set before StartWalker. A change from the index's
    // rereads every file.
    TagEncoding tagEncoding = TagEncoding::Auto;
    // Waits until the first scan has ended.
    void WaitForFirstScan();

    std::vector<CatalogueTrack> Search(const std::string& query, std::size_t limit) override;
    TrackBody Open(const std::string& file) override;
    bool OpensAtOnce(const std::string& file) override; // an MP3 does; a transcode takes a while
    WordMatch Matching() const override { return WordMatch::StartOfWord; }
    bool MarksMatchedWords() const override { return false; } // marks would show as double spaces

  private:
    std::vector<std::string> folders;        // absolute, without a trailing '/'
    LibraryIndex index;
    std::thread walker;
    std::atomic<bool> stopping{false};
    int inotifyDescriptor = -1;
    int wakeDescriptor = -1;                      // an eventfd that ends the walker's wait
    std::map<int, std::string> watchedFolders;    // by watch, walker's thread only
    std::map<std::string, int> watchedPaths;      // the other way round, walker's thread only
    std::set<std::string> unwritten;              // folders whose sync could not be written, walker's thread only
    std::mutex firstScanMutex;
    std::condition_variable firstScanEnded;
    bool firstScanDone = false; // under firstScanMutex

    void Walk(std::function<void(const ScanFigures&)> firstScanDone);
    // Brings the index in step with everything under the folder, of which it knew the files
    // known; adds to figures. False when the index could not be written.
    bool SyncFolder(const std::string& folder, std::unordered_map<std::string, LibraryIndex::Known> known, ScanFigures& figures);
    // Syncs each folder, and keeps those that failed for a later try.
    void SyncChanged(const std::set<std::string>& changed);
    // Finds by decoding the lengths of the tracks that wait for one, which are listed from then
    // on (or left out as damaged, when nothing decodes); adds to figures. Stops when stopping.
    void MeasureUnmeasured(ScanFigures& figures);
    bool LeadsInto(const std::string& link) const; // whether the link's target is in the folders
    void Watch(const std::string& folder);
    void Unwatch(int watch);
    // The folders that changed, from the inotify events read now; true when the queue overflowed.
    bool ReadChanges(std::set<std::string>& changed);
};
