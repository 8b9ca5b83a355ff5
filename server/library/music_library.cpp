/*
 * Keeps an index of the music folders in step with what is on disk, on a walker thread of its own.
 * Walk first drops index entries outside the folders and syncs each folder with SyncFolder, which
 * rereads only files whose size or modification time changed. It then measures track lengths that
 * still need decoding and signals that the first scan is done. After that it waits on inotify and
 * an eventfd, collects the folders that changed, and resyncs them through SyncChanged, trying
 * again later on folders whose writes failed. Watch and Unwatch keep two maps, watch to path and
 * path to watch, and only the walker thread touches them.
 */
#include "music_library.h"

#include "track_tags.h"
#include "../transcode/audio_source.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Each watched folder reports these events. IN_DELETE_SELF and IN_MOVE_SELF concern the folder
// itself; the others concern entries inside it.
constexpr std::uint32_t WatchedChanges =
    IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;
// Changes are taken together once the folders have been quiet this long, or at the latest after
// the longest wait, so that a copy of many files is read once and a steady stream is not put off.
constexpr int QuietMilliseconds = 300;
constexpr auto LongestWait = std::chrono::seconds(2);
// SyncFolder commits after this many rereads and begins a new transaction. With 1200 changed files
// it commits at the 500th and the 1000th, and the final Commit takes the last 200.
constexpr int WritesPerTransaction = 500;

// The '/' check keeps a sibling with a longer name out. IsUnder("/music/a", "/music") is true;
// IsUnder("/musicx", "/music") is false.
bool IsUnder(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

} // namespace

// Folders are normalised and stripped of trailing slashes so they compare with the paths the walk
// builds as directory + "/" + name.
MusicLibrary::MusicLibrary(std::vector<std::string> folderList, const std::string& databasePath) : index(databasePath) {
    for (const std::string& folder : folderList) {
        std::string absolute = std::filesystem::absolute(folder).lexically_normal().string();
        while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
        folders.push_back(absolute);
    }
    // Either descriptor may be -1 on failure. Watch and the destructor check for this, and without
    // inotify no change events ever arrive.
    inotifyDescriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wakeDescriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// stopping is set before the wake, so the walker sees it as soon as poll returns. The descriptors
// are closed only after join, because the walker reads them until it ends.
MusicLibrary::~MusicLibrary() {
    stopping = true;
    if (wakeDescriptor >= 0) {
        std::uint64_t one = 1;
        (void)!write(wakeDescriptor, &one, sizeof one);
    }
    if (walker.joinable()) walker.join();
    if (inotifyDescriptor >= 0) close(inotifyDescriptor);
    if (wakeDescriptor >= 0) close(wakeDescriptor);
}

// Call this only once: assigning a thread over one that is still joinable calls std::terminate.
void MusicLibrary::StartWalker(std::function<void(const ScanFigures&)> firstScanDone) {
    walker = std::thread([this, firstScanDone] { Walk(firstScanDone); });
}

// Returns at once if the first scan has already ended; the predicate also covers a notify that
// came before the wait.
void MusicLibrary::WaitForFirstScan() {
    std::unique_lock<std::mutex> lock(firstScanMutex);
    firstScanEnded.wait(lock, [this] { return firstScanDone; });
}

std::vector<CatalogueTrack> MusicLibrary::Search(const std::string& query, std::size_t limit) { return index.Search(query, limit); }

TrackBody MusicLibrary::Open(const std::string& file) {
    std::int64_t id = 0;
    // An identifier that names no track gives an empty TrackBody.
    if (!TrackIdFromFileIdentifier(file, id)) return {};
    TrackFile found = index.FileOf(id);
    return TrackBody{nullptr, found.path, found.transcoded, found.samples};
}

bool MusicLibrary::OpensAtOnce(const std::string& file) {
    std::int64_t id = 0;
    // An identifier that names no track counts as opening at once; only a file the index marks as
    // transcoded does not.
    return !TrackIdFromFileIdentifier(file, id) || !index.FileOf(id).transcoded;
}

bool MusicLibrary::LeadsInto(const std::string& link) const {
    std::error_code error;
    // canonical follows every link in the chain. A dangling link sets error and counts as not
    // leading into the library.
    std::string target = std::filesystem::canonical(link, error).string();
    if (error) return false;
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) { return IsUnder(target, folder) || target == folder; });
}

// inotify gives a folder the same watch however it is reached, so a watch found under a new
// name was moved there: it takes the new name, and a name whose folder was replaced takes the
// new folder's watch.
void MusicLibrary::Watch(const std::string& folder) {
    if (inotifyDescriptor < 0) return;
    int watch = inotify_add_watch(inotifyDescriptor, folder.c_str(), WatchedChanges);
    if (watch < 0) return;
    auto named = watchedPaths.find(folder);
    // The name had a different watch, meaning its folder was replaced, so the old watch goes.
    if (named != watchedPaths.end() && named->second != watch) Unwatch(named->second);
    auto known = watchedFolders.find(watch);
    // The watch was known under another name, meaning the folder was moved, so the old name is
    // dropped.
    if (known != watchedFolders.end() && known->second != folder) watchedPaths.erase(known->second);
    watchedFolders[watch] = folder;
    watchedPaths[folder] = watch;
}

// Unknown watches are ignored. The path entry is erased only if it still points to this watch,
// because Watch may have given that name a newer one.
void MusicLibrary::Unwatch(int watch) {
    auto known = watchedFolders.find(watch);
    if (known == watchedFolders.end()) return;
    inotify_rm_watch(inotifyDescriptor, watch);
    auto named = watchedPaths.find(known->second);
    if (named != watchedPaths.end() && named->second == watch) watchedPaths.erase(named);
    watchedFolders.erase(known);
}

// known is taken by value. Each file found on disk is erased from it, so whatever remains
// afterwards went away and is removed. A failed Commit does not stop the walk; it only makes the
// result false.
bool MusicLibrary::SyncFolder(const std::string& folder, std::unordered_map<std::string, LibraryIndex::Known> known,
                              ScanFigures& figures) {
    std::set<std::pair<dev_t, ino_t>> visited; // a folder reached twice (a bind mount) is walked once
    int writes = 0;
    bool written = true;
    index.Begin();
    // A recursive lambda: it passes itself as self so it can call itself for subfolders.
    auto visit = [&](auto& self, const std::string& directory) -> void {
        Watch(directory);
        DIR* listing = opendir(directory.c_str());
        if (!listing) {
            // Every unreadable folder is counted, but only the first one's path and errno message
            // are kept.
            if (figures.foldersUnreadable++ == 0) figures.firstUnreadable = directory + ": " + std::strerror(errno);
            return;
        }
        while (dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string path = directory + "/" + name;
            struct stat status {};
            if (lstat(path.c_str(), &status) != 0) continue;
            // A link that leads out of the library is not followed, and one that leads into it
            // would only list again what the walk finds at its own place.
            if (S_ISLNK(status.st_mode)) {
                if (!LeadsInto(path)) ++figures.linksOut;
                continue;
            }
            if (S_ISDIR(status.st_mode)) {
                // Folders are keyed by (device, inode), so a folder reached by two paths is walked
                // once. The root is inserted before the walk starts.
                if (visited.insert({status.st_dev, status.st_ino}).second) self(self, path);
                continue;
            }
            if (!S_ISREG(status.st_mode)) continue;
            // The modification time is in nanoseconds: 12 s and 5 ns give 12000000005. Both it and
            // the size must match the stored stamp for the file to be skipped.
            std::int64_t modified = std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
            auto found = known.find(path);
            bool unchanged = found != known.end() && found->second.size == status.st_size && found->second.modified == modified;
            // fileChanged gets the stamp the index held, before the file is reread.
            if (found != known.end() && !unchanged && fileChanged) fileChanged(path, found->second.size, found->second.modified);
            if (found != known.end()) known.erase(found);
            if (unchanged) continue;
            IndexedFile file;
            file.path = path;
            file.size = status.st_size;
            file.modified = modified;
            std::string why;
            // A file that is no track is still stored, with its size, time and reason, rather than
            // dropped.
            if (ReadTrackTags(file, tagEncoding, why)) index.Put(file);
            else index.PutLeftOut(path, file.size, modified, why);
            ++figures.reread;
            if (++writes % WritesPerTransaction == 0) {
                written &= index.Commit();
                index.Begin();
            }
        }
        closedir(listing);
    };
    struct stat status {};
    // A folder that is missing or is not a directory is not walked, so every file the index knew
    // under it stays in known and is removed below.
    if (stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        visited.insert({status.st_dev, status.st_ino});
        visit(visit, folder);
    }
    for (const auto& [path, gone] : known) {
        if (fileChanged) fileChanged(path, gone.size, gone.modified);
        index.Remove(path);
    }
    written &= index.Commit();
    return written;
}

// Reads until read returns 0 or -1 (EAGAIN, since the descriptor is non-blocking). Events vary in
// length: a header followed by len bytes of name, which is why the buffer is aligned for the cast.
bool MusicLibrary::ReadChanges(std::set<std::string>& changed) {
    alignas(inotify_event) char buffer[16384];
    bool overflowed = false;
    for (;;) {
        ssize_t size = read(inotifyDescriptor, buffer, sizeof buffer);
        if (size <= 0) return overflowed;
        for (char* at = buffer; at < buffer + size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            auto watched = watchedFolders.find(event->wd);
            // Events for watches that have already been dropped are skipped.
            if (watched == watchedFolders.end()) continue;
            std::string folder = watched->second;
            // Every event marks the watched folder itself as changed, whatever entry it names,
            // because the sync walks the whole folder again.
            changed.insert(folder);
            // IN_IGNORED means the kernel has already removed the watch, so only the maps are
            // cleared, without inotify_rm_watch.
            if (event->mask & IN_IGNORED) {
                auto named = watchedPaths.find(folder);
                if (named != watchedPaths.end() && named->second == event->wd) watchedPaths.erase(named);
                watchedFolders.erase(watched);
            } else if (event->mask & IN_MOVE_SELF) {
                // Moved away: its watch follows it, so it is dropped; its new place, if in the
                // library, is found through the folder it went to.
                Unwatch(event->wd);
                // The parent is found by cutting at the last '/': "/music/a/b" gives "/music/a".
                changed.insert(folder.substr(0, folder.rfind('/')));
            }
        }
    }
}

void MusicLibrary::SyncChanged(const std::set<std::string>& changed) {
    // Each folder once, and none inside another that is synced whole anyway.
    ScanFigures ignored;
    std::string last;
    bool failedBefore = !unwritten.empty();
    for (const std::string& folder : changed) {
        // A set iterates in sorted order, so a folder comes before its subfolders, and a subfolder
        // of the one just synced is skipped.
        if (!last.empty() && IsUnder(folder, last)) continue;
        // Folders outside the library are ignored, such as the parent of a library folder that was
        // moved away.
        if (!std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return IsUnder(folder, f); })) continue;
        // Pending retries under this folder are dropped because this sync covers them; if it
        // fails, the folder is added again.
        std::erase_if(unwritten, [&](const std::string& earlier) { return IsUnder(earlier, folder); });
        if (!SyncFolder(folder, index.FilesUnder(folder), ignored)) unwritten.insert(folder);
        last = folder;
    }
    MeasureUnmeasured(ignored);
    // A report is made only when the state flips. A failure that continues from the last pass says
    // nothing more.
    if (!report || failedBefore == !unwritten.empty()) return;
    if (unwritten.empty())
        report("the index is written again: " + std::to_string(index.TrackCount()) + " tracks indexed");
    else
        report("the index cannot be written (" + index.writeError + "); trying again every " + std::to_string(RetrySeconds) + " s");
}

// Each file gets its own transaction, so stopping partway loses no file already measured. MP3s are
// decoded with an "mp3" hint. A decode giving no samples lists an MP3 anyway but leaves a
// transcoded file out.
void MusicLibrary::MeasureUnmeasured(ScanFigures& figures) {
    for (const LibraryIndex::Unmeasured& file : index.AllUnmeasured()) {
        if (stopping) return;
        std::int64_t samples = DecodedSamples(file.path, file.transcoded ? nullptr : "mp3");
        index.Begin();
        if (samples > 0) index.PutMeasured(file.path, samples);
        else if (!file.transcoded) index.PutMeasured(file.path, 0); // an MP3 goes out as it is: listed as TagLib read it
        else index.PutLeftOut(file.path, file.stamp.size, file.stamp.modified, "damaged");
        index.Commit();
        ++figures.measured;
    }
}

void MusicLibrary::Walk(std::function<void(const ScanFigures&)> firstScanDoneCallback) {
    auto started = std::chrono::steady_clock::now();
    ScanFigures figures;
    // With no index, the callback still runs and the first scan is marked done so WaitForFirstScan
    // returns, but nothing is ever watched.
    if (!index.Opened()) { // nothing to scan into: the first scan is over, with nothing found
        figures.writeError = index.error;
        if (firstScanDoneCallback) firstScanDoneCallback(figures);
        std::lock_guard<std::mutex> lock(firstScanMutex);
        firstScanDone = true;
        firstScanEnded.notify_all();
        return;
    }
    // What the index knows, by folder; files of folders that are no longer in the library go.
    std::vector<std::unordered_map<std::string, LibraryIndex::Known>> known(folders.size());
    index.Begin();
    // A different tag encoding than the one stored forgets every stamp, so each file looks changed
    // and is reread with the new encoding.
    if (index.Setting("tag_encoding") != TagEncodingName(tagEncoding)) {
        index.ForgetStamps();
        index.PutSetting("tag_encoding", TagEncodingName(tagEncoding));
    }
    // Each indexed file goes to the first library folder that contains it, in the order the
    // folders were given.
    for (auto& file : index.AllFiles()) {
        auto folder = std::find_if(folders.begin(), folders.end(), [&](const std::string& f) { return IsUnder(file.first, f); });
        if (folder == folders.end()) index.Remove(file.first);
        else known[std::size_t(folder - folders.begin())].insert(std::move(file));
    }
    index.Commit();
    for (std::size_t i = 0; i < folders.size(); ++i)
        if (!SyncFolder(folders[i], std::move(known[i]), figures)) unwritten.insert(folders[i]);
    MeasureUnmeasured(figures);
    figures.tracks = index.TrackCount();
    figures.leftOut = index.LeftOutCount();
    figures.leftOutByReason = index.LeftOutByReason();
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!unwritten.empty()) figures.writeError = index.writeError;
    // The callback runs before firstScanDone is set, so WaitForFirstScan returns only after it has
    // finished. The notify is outside the lock.
    if (firstScanDoneCallback) firstScanDoneCallback(figures);
    {
        std::lock_guard<std::mutex> lock(firstScanMutex);
        firstScanDone = true;
    }
    firstScanEnded.notify_all();

    std::set<std::string> changed;
    auto firstChange = std::chrono::steady_clock::now();
    auto nextRetry = std::chrono::steady_clock::now() + std::chrono::seconds(RetrySeconds);
    while (!stopping) {
        pollfd waits[2] = {{inotifyDescriptor, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
        // With nothing pending it waits without end; otherwise it waits for the quiet period. A
        // pending retry can shorten this, never below 0: with changes pending and a retry due in
        // 120 ms, the timeout is 120.
        int timeout = changed.empty() ? -1 : QuietMilliseconds;
        if (!unwritten.empty()) {
            auto untilRetry = std::chrono::duration_cast<std::chrono::milliseconds>(nextRetry - std::chrono::steady_clock::now());
            timeout = std::max(0, timeout < 0 ? int(untilRetry.count()) : std::min(timeout, int(untilRetry.count())));
        }
        int ready = poll(waits, 2, timeout);
        if (stopping) break;
        if (ready > 0 && (waits[0].revents & POLLIN)) {
            if (changed.empty()) firstChange = std::chrono::steady_clock::now();
            // If the queue overflowed, events were lost, so every library folder is resynced.
            if (ReadChanges(changed)) changed.insert(folders.begin(), folders.end());
            // Events keep extending the wait until LongestWait after the first one. After that it
            // falls through and syncs even if events are still arriving. A quiet poll returns 0
            // and also falls through.
            if (std::chrono::steady_clock::now() - firstChange < LongestWait) continue;
        }
        if (!unwritten.empty() && std::chrono::steady_clock::now() >= nextRetry) {
            // Failed folders are added to the next sync, and the retry clock restarts.
            changed.insert(unwritten.begin(), unwritten.end());
            nextRetry = std::chrono::steady_clock::now() + std::chrono::seconds(RetrySeconds);
        }
        if (changed.empty()) continue;
        SyncChanged(changed);
        changed.clear();
    }
}
