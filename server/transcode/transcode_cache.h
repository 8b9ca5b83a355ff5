#pragma once
// Finished transcodes, kept as files in a folder of the server's state, so that a replay, a
// range or a download costs no encoding. One file a source version (path, size, modification
// time) and bit rate: a changed source is another key, and its old file ages out. The least
// recently used go first once the folder holds more than its limit; the folder survives
// restarts. A cached file carries its source's modification time, so that its ETag is the one
// the transcode had on its way.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class TranscodeCache {
  public:
    TranscodeCache(std::string folder, std::uint64_t limitBytes);

    static std::string Key(const std::string& path, std::int64_t size, std::int64_t modifiedNanoseconds, int kilobits);
    // The finished file of key, marked as used now; "" when there is none.
    std::string Find(const std::string& key);
    // Drops the file of key: its source changed or went.
    void Forget(const std::string& key);

    // A transcode being written: kept when Keep is called after its last byte, else removed.
    class Writer {
      public:
        ~Writer();
        void Write(const std::string& bytes);
        void Keep();

      private:
        friend class TranscodeCache;
        Writer(TranscodeCache& cache, std::string key, std::string partPath, int descriptor, std::int64_t modifiedSeconds);
        TranscodeCache& cache;
        std::string key, partPath;
        int descriptor;
        std::int64_t modifiedSeconds;
        bool failed = false;
    };
    // Null when the folder cannot be written.
    std::unique_ptr<Writer> Start(const std::string& key, std::int64_t sourceModifiedSeconds);

  private:
    void Trim(); // drops the least recently used until the folder is within its limit
    std::string folder;
    std::uint64_t limitBytes;
    std::mutex trimming;
    std::uint64_t parts = 0; // under trimming: names of files being written
};
