// The download's transfers: a body read block by block, and the size probe. Each runs a curl
// multi handle on the caller's thread, so that another thread can wake and stop it at once.
#include "web.h"

#include "resumable_body.h"
#include "web_session.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t BufferedLimit = 1 << 20; // body bytes held before the transfer pauses
constexpr long ReceiveBufferBytes = 256 * 1024;
// A transfer that receives nothing for this long has broken (not counting time paused because
// the reader has not taken what came).
constexpr auto SilenceLimit = std::chrono::seconds(30);

} // namespace

struct BodyReader {
    bool probe = false;
    std::string address;
    CURLM* multi = nullptr;
    CURL* request = nullptr; // a download that broke off asks again with another
    ResumableBody body;
    bool answerRead = false; // the headers of the current request's final answer
    bool badAnswer = false;  // a later answer was not the rest of the body
    std::atomic<bool> stopRequested{false};

    std::vector<char> buffered; // body bytes received and not yet read, from taken on
    std::size_t taken = 0;
    bool paused = false;
    bool headersDone = false; // the final response's headers are all in
    bool refused = false;     // its status was not 2xx
    bool done = false;
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string contentLength;
    Clock::time_point lastData = Clock::now();

    std::size_t Available() const { return buffered.size() - taken; }
};

namespace {

bool IsRedirect(long status) { return status >= 300 && status < 400; }

size_t TakeHeader(char* data, size_t size, size_t count, void* user) {
    BodyReader& reader = *static_cast<BodyReader*>(user);
    std::size_t bytes = size * count;
    std::string line(data, bytes);
    reader.lastData = Clock::now();
    reader.body.TakeHeaderLine(data, bytes);
    if (line.compare(0, 5, "HTTP/") == 0) { // a new response, after a redirect or a 100
        reader.contentLength.clear();
        return bytes;
    }
    if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
        std::size_t end = line.find_first_of("\r\n", 15);
        reader.contentLength = line.substr(15, end == std::string::npos ? std::string::npos : end - 15);
        return bytes;
    }
    if (line != "\r\n" && line != "\n") return bytes;
    long status = ResponseStatus(reader.request);
    if (status == 100 || (IsRedirect(status) && status != 304)) { // more follow
        if (!reader.body.AskedAgain()) reader.status = status;
        return bytes;
    }
    reader.answerRead = true;
    if (reader.body.AskedAgain()) { // the rest of a body that broke off, or not
        reader.badAnswer = !reader.body.Accept(status);
        return reader.badAnswer ? 0 : bytes;
    }
    reader.status = status;
    reader.headersDone = true;
    reader.refused = !reader.body.Accept(status);
    // The probe has what it came for; a refused download hands out no error page.
    return reader.probe || reader.refused ? 0 : bytes;
}

size_t TakeBody(char* data, size_t size, size_t count, void* user) {
    BodyReader& reader = *static_cast<BodyReader*>(user);
    std::size_t bytes = size * count;
    if (reader.probe || reader.refused) return 0;
    if (reader.Available() >= BufferedLimit) {
        reader.paused = true;
        return CURL_WRITEFUNC_PAUSE; // curl offers these bytes again after the unpause
    }
    if (reader.taken == reader.buffered.size()) {
        reader.buffered.clear();
        reader.taken = 0;
    }
    std::size_t repeated = reader.probe ? 0 : reader.body.Take(bytes);
    reader.buffered.insert(reader.buffered.end(), data + repeated, data + bytes);
    reader.lastData = Clock::now();
    return bytes;
}

// Makes the reader's request (for the rest of the body, when it broke off) and adds it.
bool Ask(BodyReader& reader) {
    reader.request = NewSessionRequest(reader.address);
    if (!reader.request) return false;
    reader.answerRead = reader.badAnswer = reader.paused = false;
    reader.lastData = Clock::now();
    CURL* request = reader.request;
    if (!reader.probe) {
        Curl().easy_setopt(request, CURLOPT_USERAGENT, nullptr); // no agent name
        Curl().easy_setopt(request, CURLOPT_PROXY, "");           // direct, whatever the environment says
    }
    reader.body.Prepare(request);
    Curl().easy_setopt(request, CURLOPT_LOW_SPEED_TIME, 0L); // the reader's own silence check instead
    Curl().easy_setopt(request, CURLOPT_BUFFERSIZE, ReceiveBufferBytes);
    Curl().easy_setopt(request, CURLOPT_HEADERFUNCTION, TakeHeader);
    Curl().easy_setopt(request, CURLOPT_HEADERDATA, &reader);
    Curl().easy_setopt(request, CURLOPT_WRITEFUNCTION, TakeBody);
    Curl().easy_setopt(request, CURLOPT_WRITEDATA, &reader);
    Curl().multi_add_handle(reader.multi, request);
    return true;
}

void LetGo(BodyReader& reader) {
    if (!reader.request) return;
    Curl().multi_remove_handle(reader.multi, reader.request);
    Curl().easy_cleanup(reader.request);
    reader.request = nullptr;
}

// A download that broke off before its end waits a moment and asks for the rest; true when it
// will, false when the body ends here.
bool AskAgainLater(BodyReader& reader, bool endedWell) {
    if (reader.probe || reader.refused || (!reader.badAnswer && reader.body.Whole(endedWell))) return false;
    if (!reader.body.Broke(Clock::now())) return false;
    LetGo(reader);
    return true;
}

// Runs the transfer until the condition holds, it ends, or a stop is asked for.
template <typename Condition> void Pump(BodyReader& reader, Condition condition) {
    while (!reader.done && !reader.stopRequested.load() && !condition()) {
        if (!reader.request) { // waiting to ask for the rest
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(reader.body.NextTry() - Clock::now()).count();
            if (wait > 0) {
                Curl().multi_poll(reader.multi, nullptr, 0, int(std::min<long long>(wait, 1000)), nullptr);
                continue;
            }
            if (!Ask(reader)) reader.done = true, reader.result = CURLE_FAILED_INIT;
            continue;
        }
        int running = 0;
        Curl().multi_perform(reader.multi, &running);
        int left = 0;
        while (CURLMsg* message = Curl().multi_info_read(reader.multi, &left))
            if (message->msg == CURLMSG_DONE) {
                reader.result = message->data.result;
                if (!AskAgainLater(reader, reader.result == CURLE_OK)) reader.done = true;
            }
        if (reader.done || condition() || !reader.request) continue;
        if (!reader.paused && Clock::now() - reader.lastData > SilenceLimit) {
            if (AskAgainLater(reader, false)) continue;
            reader.done = true;
            reader.result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        Curl().multi_poll(reader.multi, nullptr, 0, 1000, nullptr);
    }
}

BodyReader* Create(const std::string& address, bool probe) {
    auto* reader = new BodyReader;
    reader->probe = probe;
    reader->address = address;
    reader->multi = Curl().multi_init();
    if (!reader->multi || !Ask(*reader)) {
        reader->done = true;
        reader->result = CURLE_FAILED_INIT;
    }
    return reader;
}

} // namespace

BodyReader* CreateBodyReader(const std::string& address) { return Create(address, false); }
BodyReader* CreateProbe(const std::string& address) { return Create(address, true); }

void WaitForHeaders(BodyReader* reader) {
    if (reader) Pump(*reader, [reader] { return reader->headersDone; });
}

std::size_t ReadBodyBlock(BodyReader* reader, char* buffer, std::size_t size) {
    if (!reader || reader->refused || reader->stopRequested.load()) return 0;
    if (reader->request && reader->paused && reader->Available() < BufferedLimit / 2) {
        reader->paused = false;
        Curl().easy_pause(reader->request, CURLPAUSE_CONT); // may hand over body bytes at once
    }
    Pump(*reader, [reader] { return reader->Available() > 0; });
    if (reader->stopRequested.load()) return 0;
    std::size_t count = std::min(size, reader->Available());
    if (count == 0) return 0;
    std::memcpy(buffer, reader->buffered.data() + reader->taken, count);
    reader->taken += count;
    return count;
}

BodyEnd BodyReaderEnd(BodyReader* reader, int& status) {
    status = int(reader ? reader->status : 0);
    if (!reader) return BodyEnd::NoConnection;
    if (reader->stopRequested.load()) return BodyEnd::Stopped;
    if (reader->refused) return BodyEnd::Refused;
    if (!reader->done || reader->Available() > 0) return BodyEnd::Reading;
    if (!reader->headersDone && reader->status >= 300) return BodyEnd::Refused; // a redirect that led nowhere
    if (reader->result == CURLE_OK && reader->headersDone) return BodyEnd::Complete;
    return reader->status == 0 ? BodyEnd::NoConnection : BodyEnd::Broken; // no answer at all, or a broken one
}

void StopBodyReader(BodyReader* reader) {
    if (!reader) return;
    reader->stopRequested = true;
    if (reader->multi) Curl().multi_wakeup(reader->multi);
}

void CloseBodyReader(BodyReader* reader) {
    if (!reader) return;
    if (reader->multi) LetGo(*reader);
    if (reader->multi) Curl().multi_cleanup(reader->multi);
    delete reader;
}

std::string ProbeHeaderValue(BodyReader* probe, std::size_t maxLength) {
    if (!probe || !probe->headersDone) return {};
    return probe->contentLength.substr(0, maxLength);
}
