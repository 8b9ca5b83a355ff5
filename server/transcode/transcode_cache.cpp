/*
 * Keeps finished MP3 transcodes as files named by their key in one folder. Start opens a uniquely
 * named ".part" file, and its Writer appends the bytes. Keep stamps the times, closes the file and
 * renames it to "<key>.mp3", then Trim deletes the least recently used ".mp3" files until the
 * total fits the limit. Find counts as a use by setting the access time, which is the order Trim
 * sorts by. The mutex guards both the part counter and trimming.
 */
#include "transcode_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

TranscodeCache::TranscodeCache(std::string folder, std::uint64_t limitBytes) : folder(std::move(folder)), limitBytes(limitBytes) {
    std::error_code ignored;
    // Errors are ignored here; if the folder cannot be made, a later Start fails to open its part
    // file and returns null.
    fs::create_directories(this->folder, ignored);
    // Pieces of transcodes that a stopped server left unfinished.
    for (const auto& entry : fs::directory_iterator(this->folder, ignored))
        if (entry.path().extension() == ".part") fs::remove(entry.path(), ignored);
}

std::string TranscodeCache::Key(const std::string& path, std::int64_t size, std::int64_t modifiedNanoseconds, int kilobits) {
    // FNV-1a over what names the version: stable across runs and builds.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto add = [&](const std::string& text) {
        for (unsigned char byte : text) hash = (hash ^ byte) * 0x100000001b3ull;
        // Each field ends with an extra 0xFF step, so the field boundaries also feed the hash, not
        // only the concatenated text.
        hash = (hash ^ 0xFF) * 0x100000001b3ull;
    };
    add(path);
    add(std::to_string(size));
    add(std::to_string(modifiedNanoseconds));
    add(std::to_string(kilobits));
    add("id3v2.4"); // what is made: transcodes made before the tag was are not used
    char key[40];
    // The key is 16 hex digits, a dash and the bit rate, for example "…-192". 40 bytes hold that
    // with room for any int.
    std::snprintf(key, sizeof key, "%016llx-%d", static_cast<unsigned long long>(hash), kilobits);
    return key;
}

std::string TranscodeCache::Find(const std::string& key) {
    std::string path = folder + "/" + key + ".mp3";
    // The access time marks the use; the modification time stays the source's.
    struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    // The call fails when no file of that key exists, which is the "none" answer.
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return {};
    return path;
}

void TranscodeCache::Forget(const std::string& key) { unlink((folder + "/" + key + ".mp3").c_str()); }

std::unique_ptr<TranscodeCache::Writer> TranscodeCache::Start(const std::string& key, std::int64_t sourceModifiedSeconds) {
    std::string part;
    {
        std::lock_guard<std::mutex> lock(trimming);
        // The process id and a per-cache counter make each part name distinct, and O_EXCL below
        // refuses any clash that remains.
        part = folder + "/" + key + "." + std::to_string(getpid()) + "-" + std::to_string(++parts) + ".part";
    }
    int descriptor = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) return nullptr;
    return std::unique_ptr<Writer>(new Writer(*this, key, part, descriptor, sourceModifiedSeconds));
}

TranscodeCache::Writer::Writer(TranscodeCache& cache, std::string key, std::string partPath, int descriptor,
                               std::int64_t modifiedSeconds)
    : cache(cache), key(std::move(key)), partPath(std::move(partPath)), descriptor(descriptor), modifiedSeconds(modifiedSeconds) {}

TranscodeCache::Writer::~Writer() {
    if (descriptor >= 0) close(descriptor);
    if (!partPath.empty()) unlink(partPath.c_str());
}

void TranscodeCache::Writer::Write(const std::string& bytes) {
    for (std::size_t done = 0; !failed && done < bytes.size();) {
        ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        // After a failure nothing more is written, and Keep will not rename the file, so the
        // destructor removes it.
        if (written <= 0) failed = true; // a full disk: the transcode goes on, unkept
        else done += std::size_t(written);
    }
}

void TranscodeCache::Writer::Keep() {
    struct timespec times[2] = {{0, UTIME_NOW}, {modifiedSeconds, 0}};
    // The modification time is set to the source's seconds, so the cached file carries the same
    // date as the ETag of the live transcode. The descriptor is then marked closed, so the
    // destructor does not close it a second time.
    bool kept = !failed && futimens(descriptor, times) == 0 && close(descriptor) == 0;
    descriptor = -1;
    if (!kept || rename(partPath.c_str(), (cache.folder + "/" + key + ".mp3").c_str()) != 0) return;
    // With the path cleared, the destructor no longer unlinks it; on any failure above, the part
    // file is still removed there.
    partPath.clear();
    cache.Trim();
}

void TranscodeCache::Trim() {
    std::lock_guard<std::mutex> lock(trimming);
    struct Kept {
        std::string path;
        std::uint64_t size;
        struct timespec used;
    };
    std::vector<Kept> kept;
    std::uint64_t total = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        struct stat status {};
        if (entry.path().extension() != ".mp3" || stat(entry.path().c_str(), &status) != 0) continue;
        kept.push_back({entry.path().string(), std::uint64_t(status.st_size), status.st_atim});
        total += std::uint64_t(status.st_size);
    }
    // The oldest access time comes first, with nanoseconds breaking ties within a second.
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
    });
    for (const Kept& oldest : kept) {
        if (total <= limitBytes) break;
        // A file that cannot be removed leaves the total unchanged, so the loop goes on to newer
        // files.
        if (unlink(oldest.path.c_str()) == 0) total -= oldest.size;
    }
}
