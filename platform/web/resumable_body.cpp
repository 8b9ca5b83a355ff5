#include "resumable_body.h"

#include "web_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace {

constexpr auto FirstWait = std::chrono::milliseconds(250);
constexpr auto LongestWait = std::chrono::seconds(4);

// The value of a header line "Name: value\r\n" when it is that header, else false.
bool HeaderValue(const std::string& line, const char* name, std::string& value) {
    std::size_t length = std::char_traits<char>::length(name);
    if (line.size() <= length || strncasecmp(line.c_str(), name, length) != 0 || line[length] != ':') return false;
    std::size_t begin = line.find_first_not_of(" \t", length + 1);
    std::size_t end = line.find_last_not_of(" \t\r\n");
    value = begin == std::string::npos || end < begin ? std::string() : line.substr(begin, end + 1 - begin);
    return true;
}

} // namespace

void ResumableBody::Prepare(CURL* request) {
    if (!again) return;
    std::string range = std::to_string(received) + "-";
    Curl().easy_setopt(request, CURLOPT_RANGE, range.c_str()); // curl copies it
    // A body that changed meanwhile comes whole, not as a piece of another.
    if (etag.empty()) return;
    ifRange = "If-Range: " + etag;
    ifRangeList.data = ifRange.data();
    Curl().easy_setopt(request, CURLOPT_HTTPHEADER, &ifRangeList);
}

void ResumableBody::TakeHeaderLine(const char* data, std::size_t size) {
    std::string line(data, size), value;
    if (line.compare(0, 5, "HTTP/") == 0) { // a new answer, after a redirect or a 100
        answerLength = answerStart = answerTotal = -1;
        answerEtag.clear();
    } else if (HeaderValue(line, "ETag", value)) {
        answerEtag = value;
    } else if (HeaderValue(line, "Content-Length", value)) {
        answerLength = std::strtoll(value.c_str(), nullptr, 10);
    } else if (HeaderValue(line, "Content-Range", value)) { // "bytes START-END/TOTAL"
        long long start = -1, end = -1, total = -1;
        if (std::sscanf(value.c_str(), "bytes %lld-%lld/%lld", &start, &end, &total) == 3)
            answerStart = start, answerTotal = total;
    }
}

bool ResumableBody::Accept(long status) {
    skip = 0;
    if (!again) {
        accepted = status >= 200 && status < 300;
        if (accepted && status == 200) length = answerLength, etag = answerEtag;
        return accepted;
    }
    if ((status == 401 || status == 403) && !sessionRenewed) { // the session went with the break
        sessionRenewed = true;
        RenewSession();
        return false; // asked again once the login is in
    }
    if (status == 200) { // the whole body again: what came before is dropped from its start
        skip = received;
        length = answerLength;
        etag = answerEtag;
        return true;
    }
    if (status != 206 || answerStart < 0 || std::uint64_t(answerStart) > received) return false;
    skip = received - std::uint64_t(answerStart);
    if (answerTotal >= 0) length = answerTotal;
    return true;
}

std::size_t ResumableBody::Take(std::size_t bytes) {
    std::size_t dropped = std::size_t(std::min<std::uint64_t>(skip, bytes));
    skip -= dropped;
    received += bytes - dropped;
    if (bytes > dropped) lastByte = Clock::now(), tries = 0, sessionRenewed = false;
    return dropped;
}

bool ResumableBody::Whole(bool endedWell) const {
    // A transfer that broke after its last byte brought it all the same.
    return length >= 0 ? received >= std::uint64_t(length) : endedWell;
}

bool ResumableBody::Broke(Clock::time_point now) {
    if (!accepted || now - lastByte >= GiveUpAfter) return false;
    again = true;
    nextTry = now + std::min<Clock::duration>(LongestWait, FirstWait * (1 << std::min(tries, 5)));
    ++tries;
    return true;
}
