#include "file_answer.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace {

// The file mapped into memory for as long as an answer sends it: the bytes go from the page
// cache to the socket in one copy, in large pieces.
struct MappedFile {
    const char* bytes = nullptr;
    std::size_t size = 0;
    ~MappedFile() {
        if (bytes) munmap(const_cast<char*>(bytes), size);
    }
};

constexpr std::size_t Piece = std::size_t(1) << 20;

} // namespace

void AnswerWithFile(const std::string& path, const char* type, const httplib::Request& request, httplib::Response& response) {
    // The walk never indexes a link, so a link found here now was put in the file's place since.
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (descriptor >= 0) close(descriptor);
        response.status = 404;
        response.set_content("Not found", "text/plain");
        return;
    }
    auto file = std::make_shared<MappedFile>();
    file->size = std::size_t(status.st_size);
    if (file->size > 0) {
        void* mapped = mmap(nullptr, file->size, PROT_READ, MAP_SHARED, descriptor, 0);
        if (mapped != MAP_FAILED) {
            file->bytes = static_cast<const char*>(mapped);
            madvise(mapped, file->size, MADV_SEQUENTIAL);
        }
    }
    close(descriptor);
    if (file->size > 0 && !file->bytes) {
        response.status = 500;
        return;
    }
    response.set_header("Accept-Ranges", "bytes");
    if (!request.ranges.empty()) {
        // One range the library sends as 206 with its Content-Range; one that starts past the
        // end, or several, cannot be sent.
        auto [first, last] = request.ranges.front();
        bool satisfiable = request.ranges.size() == 1 && (first >= 0 ? std::size_t(first) < file->size : last > 0 && file->size > 0);
        if (!satisfiable) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(file->size));
            return;
        }
    }
    if (file->size == 0) {
        response.set_content("", type);
        return;
    }
    response.set_content_provider(file->size, type, [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset >= file->size) return false;
        return sink.write(file->bytes + offset, std::min({length, Piece, file->size - offset}));
    });
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
