#include "files.h"

#include "../text/cp1251.h"
#include "../system/fault_injection.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A directory that only its owner, this user, can enter and write; never a link.
bool IsPrivateDirectory(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) return false;
    if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

} // namespace

std::string TemporaryDirectory() {
    // A folder of the program's own, so that the user's folder keeps its mode.
    std::string directory;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        directory = std::string(runtime) + "/muzyka";
    } else {
        const char* system = std::getenv("TMPDIR");
        directory = std::string(system && *system ? system : "/tmp") + "/muzyka-" + std::to_string(getuid());
    }
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) directory.clear();
    if (directory.empty() || !IsPrivateDirectory(directory)) {
        std::fprintf(stderr, "muzyka: no private temporary directory (%s is missing or not the user's own)\n",
                     directory.c_str());
        return {};
    }
    return Cp1251FromUtf8(directory) + "/";
}

namespace {

// name under the folder the environment variable names, or else under HOME's folder below.
std::string UserFilePath(const char* variable, const char* belowHome, const std::string& name) {
    std::string folder;
    if (const char* set = std::getenv(variable); set && *set) folder = set;
    else if (const char* home = std::getenv("HOME"); home && *home) folder = std::string(home) + belowHome;
    else return {};
    return Cp1251FromUtf8(folder) + "/" + name;
}

} // namespace

std::string UserSettingsFilePath(const std::string& name) { return UserFilePath("XDG_CONFIG_HOME", "/.config", name); }

std::string UserStateFilePath(const std::string& name) { return UserFilePath("XDG_STATE_HOME", "/.local/state", name); }

bool OthersMayReadFile(const std::string& path) {
    struct stat info {};
    return stat(Utf8FromCp1251(path).c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

struct TextFile {
    FILE* stream;
    char buffer[65536];
    std::size_t position = 0;
    std::size_t length = 0;

    bool fill() {
        if (position < length) return true;
        position = 0;
        length = std::fread(buffer, 1, sizeof buffer, stream);
        return length > 0;
    }
};

TextFile* OpenTextFileForReading(const std::string& path) {
    FILE* stream = std::fopen(Utf8FromCp1251(path).c_str(), "rb");
    if (!stream) return nullptr;
    struct stat info {};
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) { // a directory, say: no text to read
        std::fclose(stream);
        return nullptr;
    }
    auto* file = new TextFile;
    file->stream = stream;
    return file;
}

bool TextFileAtEnd(TextFile* file) { return !file->fill(); }

bool TextFileReadFailed(TextFile* file) { return std::ferror(file->stream) != 0; }

namespace {

// Where the line that goes on at the file's position ends: the first ending in what is buffered,
// or the end of the buffer.
const char* LineStop(const TextFile* file) {
    const char* stop = file->buffer + file->position;
    const char* end = file->buffer + file->length;
    while (stop < end && *stop != '\n' && *stop != '\r' && *stop != '\0') ++stop;
    return stop;
}

// How many bytes the line has from the file's position on, read ahead and then gone back to;
// -1 when the file cannot be gone back in.
long long MeasureRestOfLine(TextFile* file) {
    off_t from = ftello(file->stream);
    if (from < 0) return -1;
    from -= off_t(file->length - file->position);
    long long size = 0;
    while (file->fill()) {
        const char* stop = LineStop(file);
        size += stop - (file->buffer + file->position);
        file->position = std::size_t(stop - file->buffer);
        if (stop < file->buffer + file->length) break;
    }
    if (fseeko(file->stream, from, SEEK_SET) != 0) return -1;
    file->position = file->length = 0;
    return size;
}

} // namespace

std::string ReadTextLine(TextFile* file) {
    std::string line;
    bool measured = false;
    while (file->fill()) {
        const char* start = file->buffer + file->position;
        const char* stop = LineStop(file);
        line.append(start, stop);
        file->position = std::size_t(stop - file->buffer);
        if (stop == file->buffer + file->length) {
            // A line longer than the buffer: its string grows once, to the size the rest of it
            // is measured to have, rather than by doubling to up to twice its size.
            if (!measured && line.size() >= sizeof file->buffer) {
                measured = true;
                long long rest = MeasureRestOfLine(file);
                if (rest > 0) line.reserve(line.size() + std::size_t(rest));
            }
            continue;
        }
        ++file->position;
        if (*stop == '\r' && file->fill() && file->buffer[file->position] == '\n') ++file->position;
        return line;
    }
    return line;
}

void CloseTextFile(TextFile* file) {
    if (!file) return;
    std::fclose(file->stream);
    delete file;
}

// Writing back to the disk starts every few megabytes while the file is written, so that the
// flush at its end, which a saved download waits for, has little left to do.
constexpr off_t WriteBackStep = 8 << 20;

struct OutputFile {
    int descriptor = -1;
    bool failed = false;
    off_t written = 0;
    off_t writtenBack = 0;
};

OutputFile* CreateOutputFile(const std::string& path) {
    if (FailsNow(FaultPoint::FileCreate)) return nullptr;
    int descriptor = open(Utf8FromCp1251(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return descriptor < 0 ? nullptr : new OutputFile{descriptor, false, 0, 0};
}

bool WriteOutputFile(OutputFile* file, const char* data, std::size_t size) {
    while (size > 0 && !file->failed) {
        ssize_t written = FailsNow(FaultPoint::FileWrite) ? -1 : write(file->descriptor, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            file->failed = true;
            break;
        }
        data += written;
        size -= std::size_t(written);
        file->written += written;
    }
    if (file->written - file->writtenBack >= WriteBackStep) {
        sync_file_range(file->descriptor, file->writtenBack, file->written - file->writtenBack, SYNC_FILE_RANGE_WRITE);
        file->writtenBack = file->written;
    }
    return !file->failed;
}

bool FinishOutputFile(OutputFile* file) {
    bool flushed = !FailsNow(FaultPoint::FileFlush) && (fdatasync(file->descriptor) == 0 || errno == EINVAL); // some file systems cannot
    bool closed = close(file->descriptor) == 0;
    bool good = !file->failed && flushed && closed;
    delete file;
    return good;
}

void CloseOutputFile(OutputFile* file) {
    if (!file) return;
    close(file->descriptor);
    delete file;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    if (FailsNow(FaultPoint::FileRename)) return false;
    return std::rename(Utf8FromCp1251(from).c_str(), Utf8FromCp1251(to).c_str()) == 0;
}

void RemoveFile(const std::string& path) { unlink(Utf8FromCp1251(path).c_str()); }

std::size_t FileSystemNameLength(const std::string& name) {
    std::size_t length = 0;
    for (unsigned char byte : name) length += FileSystemByteLength(byte);
    return length;
}

std::size_t FileSystemByteLength(unsigned char byte) {
    static const auto lengths = [] {
        std::array<unsigned char, 256> table{};
        for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(Utf8FromCp1251(std::string(1, char(i))).size());
        return table;
    }();
    return lengths[byte];
}

bool WritePrivateFile(const std::string& path, const std::string& bytes) {
    const std::string target = Utf8FromCp1251(path);
    // The folders on the way, as the user's own (mkdir leaves alone those that exist).
    for (std::size_t slash = target.find('/', 1); slash != std::string::npos; slash = target.find('/', slash + 1))
        mkdir(target.substr(0, slash).c_str(), 0700);
    const std::string temporary = target + ".new";
    int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return false;
    bool written = fchmod(descriptor, 0600) == 0; // a file left by an earlier try keeps its mode otherwise
    for (std::size_t done = 0; written && done < bytes.size();) {
        ssize_t now = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (now < 0 && errno == EINTR) continue;
        written = now > 0;
        if (written) done += std::size_t(now);
    }
    written = fsync(descriptor) == 0 && written;
    written = close(descriptor) == 0 && written;
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
