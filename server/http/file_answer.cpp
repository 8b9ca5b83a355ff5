/*
 * Builds the answer for a file or an in-memory byte string, with an optional byte range, and for a
 * file also its version headers. AnswerWithFile opens and checks the file, makes a tag from its
 * modification time and size, and passes both to PrepareVersionedBody. That function settles a 304
 * first, then lets PrepareBody set the status, length and range headers. The range that comes back
 * becomes a single step for the connection to play: SendFile for a file, Send for bytes.
 */
#include "file_answer.h"

#include "byte_ranges.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>

namespace {

// Sets the status, length and range headers of a body of size bytes; the part to send.
ByteRange PrepareBody(std::uint64_t size, const std::string& type, bool rangeUsable, const HttpRequest& request,
                      HttpAnswer& answer) {
    answer.SetHeader("Content-Type", type);
    answer.SetHeader("Accept-Ranges", "bytes");
    // When the range may not be used, the default ByteRange is taken, which this switch treats
    // like the whole body; the request's Range header is then ignored.
    ByteRange range = rangeUsable ? RangeAsked(request.Header("range"), size) : ByteRange{};
    std::string whole = std::to_string(size);
    switch (range.kind) {
    case ByteRange::Kind::Whole:
        answer.contentLength = size;
        range.first = 0;
        range.last = size - 1; // unused for an empty body
        break;
    case ByteRange::Kind::Part:
        answer.status = 206;
        answer.SetHeader("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + whole);
        // The range is inclusive at both ends, so bytes 100-199 give a length of 100.
        answer.contentLength = range.last - range.first + 1;
        break;
    case ByteRange::Kind::Unsatisfiable:
        answer.status = 416;
        answer.SetHeader("Content-Range", "bytes */" + whole);
        answer.contentLength = 0;
        break;
    }
    return range;
}

// Produces the fixed GMT form, weekday, day, month, four-digit year and time, that Last-Modified
// carries. PrepareVersionedBody compares If-Modified-Since and If-Range with this exact text.
std::string HttpDate(std::time_t seconds) {
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                  months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// Whether an If-None-Match list names the tag ("*", or the tag itself, weak or not).
bool ListNames(const std::string& list, const std::string& tag) {
    // This is a substring test on the raw list, so any entry that contains the quoted tag counts,
    // including a weak W/ form.
    return list.find('*') != std::string::npos || list.find(tag) != std::string::npos;
}

} // namespace

bool PrepareVersionedBody(const std::string& tag, std::time_t modifiedSeconds, std::uint64_t size, const std::string& type,
                          const HttpRequest& request, HttpAnswer& answer, ByteRange& range) {
    std::string modified = HttpDate(modifiedSeconds);
    answer.SetHeader("ETag", tag);
    answer.SetHeader("Last-Modified", modified);
    // When If-None-Match is present it alone decides. Only otherwise is If-Modified-Since checked,
    // and only by exact equality with this Last-Modified text, not by comparing times.
    bool unchanged = request.HasHeader("if-none-match") ? ListNames(request.Header("if-none-match"), tag)
                                                        : request.HasHeader("if-modified-since") &&
                                                              request.Header("if-modified-since") == modified;
    if (unchanged) {
        answer.status = 304;
        // No Content-Type, length or step is set here. Send treats 304 as bodiless and writes no
        // Content-Length.
        return false;
    }
    // A range is for the copy the client holds: when If-Range names another, it gets all of it.
    std::string ifRange = request.Header("if-range");
    bool rangeUsable = ifRange.empty() || ifRange == tag || ifRange == modified;
    range = PrepareBody(size, type, rangeUsable, request, answer);
    return true;
}

HttpAnswer AnswerWithFile(const std::string& path, const std::string& type, const HttpRequest& request) {
    HttpAnswer answer;
    // The walk never indexes a link, so a link found here now was put in the file's place since.
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (descriptor >= 0) close(descriptor);
        answer.SetText(404, "Not found");
        return answer;
    }
    // From here the OpenFile owns the descriptor and closes it in its destructor. On an early
    // return the shared pointer dies and the file is closed; otherwise the step keeps it open
    // while the body is sent.
    auto file = std::make_shared<const OpenFile>(descriptor);
    char tag[64];
    // The tag is the modification second and the size in hex, quoted. A file modified at second
    // 0x5f000000 with 1024 bytes gets "5f000000-400".
    std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(status.st_mtim.tv_sec),
                  static_cast<unsigned long long>(status.st_size));
    ByteRange range;
    // The short-circuit matters: a 304 returns before contentLength is read. A 416 or an empty
    // body returns with no step, so only the head is sent.
    if (!PrepareVersionedBody(tag, status.st_mtim.tv_sec, std::uint64_t(status.st_size), type, request, answer, range) ||
        range.kind == ByteRange::Kind::Unsatisfiable || *answer.contentLength == 0)
        return answer;
    AnswerStep step;
    step.kind = AnswerStep::Kind::SendFile;
    step.file = std::move(file);
    step.offset = range.first;
    step.length = *answer.contentLength;
    answer.steps.push_back(std::move(step));
    return answer;
}

HttpAnswer AnswerWithBytes(std::shared_ptr<const std::string> bytes, const std::string& type, const HttpRequest& request,
                           std::size_t piece) {
    HttpAnswer answer;
    ByteRange range = PrepareBody(bytes->size(), type, true, request, answer);
    if (range.kind != ByteRange::Kind::Unsatisfiable && *answer.contentLength > 0)
        answer.Send(std::move(bytes), range.first, *answer.contentLength, piece);
    return answer;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
