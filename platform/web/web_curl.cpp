#include "web.h"

#include "../text/cp1251.h"
#include "../system/fault_injection.h"
#include "../gui/gui_wait.h"
#include "../system/threads.h"
#include "web_session.h"
#include "web_tls.h"

#include <atomic>
#include <deque>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

CURLSH* cookieStore = nullptr; // made by the first request
std::once_flag cookieStoreMade;
std::mutex shareLocks[CURL_LOCK_DATA_LAST];
std::atomic<bool> stopping{false};
// Where every request connects: the server as "ADDRESS:PORT" and curl's list of one entry,
// "::ADDRESS:PORT". A request in flight keeps pointing at the list it was made with, so every
// target stays until the process ends (one for each change of server: a few bytes).
struct ConnectTarget {
    std::string server, entry;
    curl_slist list{nullptr, nullptr};
};
std::mutex connectMutex;
std::deque<ConnectTarget> connectTargets; // under connectMutex; the last is the one in use
const ConnectTarget* CurrentConnectTarget() {
    std::lock_guard<std::mutex> lock(connectMutex);
    return connectTargets.empty() ? nullptr : &connectTargets.back();
}
std::mutex backgroundMutex;

// Requests in flight; whatever still runs when the process ends is stopped and waited for.
struct BackgroundRequest {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};
struct BackgroundRequests {
    std::vector<BackgroundRequest> threads; // under backgroundMutex
    ~BackgroundRequests() {
        stopping = true;
        AbandonCurlLoad(); // the process is ending: no library loads while it does
        for (BackgroundRequest& request : threads)
            if (request.thread.joinable()) request.thread.join();
    }
} backgroundRequests;

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { shareLocks[data].unlock(); }

// A request given the read fault (any non-null data) breaks once its body has begun.
int StopWhenAsked(void* readFault, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    return stopping || (readFault && received > 0) ? 1 : 0;
}

// A status marker for a request whose answer is to count as a server error.
char StatusFaultMarker[] = "status fault";

// Test-only faults of a new request, decided when it is made.
void InjectRequestFaults(CURL* request) {
    if (FailsNow(FaultPoint::HttpConnect)) {
        static char refusingPortEntry[] = "::127.0.0.1:1"; // nothing listens there
        static curl_slist refusingPort{refusingPortEntry, nullptr};
        Curl().easy_setopt(request, CURLOPT_CONNECT_TO, &refusingPort);
    }
    if (FailsNow(FaultPoint::HttpStatus)) Curl().easy_setopt(request, CURLOPT_PRIVATE, StatusFaultMarker);
    if (FailsNow(FaultPoint::HttpRead)) Curl().easy_setopt(request, CURLOPT_XFERINFODATA, StatusFaultMarker);
}

// A fetch into a file holds the window: it ends, failed, after this long in all, whatever the
// server does, and it never writes more than the limit (a page, not a disk's worth).
constexpr long FileFetchTimeLimitMs = 10000;
constexpr curl_off_t FileFetchByteLimit = curl_off_t(64) << 20;

struct FileFetch {
    FILE* file = nullptr;
    curl_off_t written = 0;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
    FileFetch& fetch = *static_cast<FileFetch*>(user);
    std::size_t bytes = size * count;
    if (fetch.written + curl_off_t(bytes) > FileFetchByteLimit) return 0; // ends the transfer, failed
    fetch.written += curl_off_t(bytes);
    return FailsNow(FaultPoint::FileWrite) ? 0 : std::fwrite(data, 1, bytes, fetch.file);
}
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The one cookie store, shared by every request (and the name lookups with it).
CURLSH* CookieStore() {
    std::call_once(cookieStoreMade, [] {
        cookieStore = Curl().share_init();
        Curl().share_setopt(cookieStore, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        Curl().share_setopt(cookieStore, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        Curl().share_setopt(cookieStore, CURLSHOPT_LOCKFUNC, LockShare);
        Curl().share_setopt(cookieStore, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    });
    return cookieStore;
}

} // namespace

CURL* NewSessionRequest(const std::string& address) {
    InitialiseWeb();
    CURL* request = Curl().easy_init();
    if (!request) return nullptr;
    std::string wire = EncodeAddressForWire(address);
    Curl().easy_setopt(request, CURLOPT_URL, wire.c_str());
    Curl().easy_setopt(request, CURLOPT_SHARE, CookieStore());
    Curl().easy_setopt(request, CURLOPT_COOKIEFILE, ""); // the cookie engine, in memory only
    Curl().easy_setopt(request, CURLOPT_FOLLOWLOCATION, 1L);
    Curl().easy_setopt(request, CURLOPT_MAXREDIRS, 10L);
    Curl().easy_setopt(request, CURLOPT_CONNECTTIMEOUT, 10L);
    Curl().easy_setopt(request, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Curl().easy_setopt(request, CURLOPT_LOW_SPEED_TIME, 30L);
    Curl().easy_setopt(request, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(request, CURLOPT_USERAGENT, "Muzyka/0.1");
    Curl().easy_setopt(request, CURLOPT_NOPROGRESS, 0L);
    Curl().easy_setopt(request, CURLOPT_XFERINFOFUNCTION, StopWhenAsked);
    // Only web addresses, for the first request and for every redirect.
    Curl().easy_setopt(request, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(request, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    const ConnectTarget* target = CurrentConnectTarget();
    bool connectsToServer = target && !target->server.empty();
    curl_slist* connectTo = connectsToServer ? const_cast<curl_slist*>(&target->list) : nullptr;
    ApplyServerTls(request, wire, connectTo, connectsToServer ? target->server : std::string());
    // As a browser does: offer every encoding curl can decode, and decode whatever comes, asked or not.
    Curl().easy_setopt(request, CURLOPT_ACCEPT_ENCODING, "");
    if (connectTo) Curl().easy_setopt(request, CURLOPT_CONNECT_TO, connectTo);
    InjectRequestFaults(request);
    return request;
}

long ResponseStatus(CURL* request) {
    long status = 0;
    Curl().easy_getinfo(request, CURLINFO_RESPONSE_CODE, &status);
    char* marker = nullptr;
    Curl().easy_getinfo(request, CURLINFO_PRIVATE, &marker);
    return marker == StatusFaultMarker && status != 0 ? 500 : status;
}

namespace {

bool Succeeded(CURL* request, CURLcode result) {
    long status = ResponseStatus(request);
    return result == CURLE_OK && status >= 200 && status < 300;
}

// Performs the request as curl_easy_perform does, but asks now and then whether the program is
// closing: then the request ends at once, failed.
CURLcode PerformGivingWayToClose(CURL* request) {
    CURLM* multi = Curl().multi_init();
    if (!multi) return Curl().easy_perform(request);
    Curl().multi_add_handle(multi, request);
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (int running = 1;;) {
        if (Curl().multi_perform(multi, &running) != CURLM_OK) break;
        int queued = 0;
        while (CURLMsg* message = Curl().multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        if (!running || ProgramClosing()) break;
        Curl().multi_poll(multi, nullptr, 0, int(ClosingCheckInterval.count()), nullptr);
    }
    Curl().multi_remove_handle(multi, request);
    Curl().multi_cleanup(multi);
    return result;
}

} // namespace

void InitialiseWeb() { LoadCurlUnlessHeld(); }

void ForgetCookies() {
    InitialiseWeb();
    if (CURL* request = Curl().easy_init()) {
        Curl().easy_setopt(request, CURLOPT_SHARE, CookieStore());
        Curl().easy_setopt(request, CURLOPT_COOKIELIST, "ALL");
        Curl().easy_cleanup(request);
    }
}

void ConnectEveryRequestTo(const std::string& addressAndPort) {
    std::unique_lock<std::mutex> lock(connectMutex);
    // Another server: what the last one said (its session) means nothing to it.
    if (!connectTargets.empty() && connectTargets.back().server != addressAndPort) {
        lock.unlock();
        ForgetCookies();
        lock.lock();
    }
    ConnectTarget& target = connectTargets.emplace_back();
    target.server = addressAndPort;
    target.entry = "::" + addressAndPort;
    target.list.data = target.entry.data();
}

std::string PercentEncode(const std::string& bytes, bool (*keep)(unsigned char byte)) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(bytes.size());
    for (unsigned char byte : bytes) {
        if (keep(byte)) encoded += char(byte);
        else encoded += {'%', hex[byte >> 4], hex[byte & 15]};
    }
    return encoded;
}

std::string EncodeAddressForWire(const std::string& address) {
    return PercentEncode(address, [](unsigned char byte) {
        return byte > 0x20 && byte < 0x7F && byte != '"' && byte != '<' && byte != '>' && byte != '\\' &&
               byte != '^' && byte != '`' && byte != '{' && byte != '|' && byte != '}';
    });
}

namespace {

FetchOutcome lastFetch; // GUI thread

FetchOutcome EndOf(CURL* request, CURLcode result) {
    long status = ResponseStatus(request);
    if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_RESOLVE_PROXY)
        return {FetchEnd::NoConnection, status};
    if (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_ABORTED_BY_CALLBACK) return {FetchEnd::TimedOut, status};
    if (result == CURLE_OK && (status < 200 || status >= 300)) return {FetchEnd::Refused, status};
    if (result == CURLE_TOO_MANY_REDIRECTS || result == CURLE_UNSUPPORTED_PROTOCOL) return {FetchEnd::Refused, status};
    if (result == CURLE_WRITE_ERROR) return {FetchEnd::NotWritten, status};
    if (result == CURLE_SSL_PINNEDPUBKEYNOTMATCH) return {FetchEnd::UntrustedKey, status};
    if (result == CURLE_SSL_CONNECT_ERROR) return {FetchEnd::NoTls, status};
    return {result == CURLE_OK ? FetchEnd::Saved : FetchEnd::Broken, status};
}

FetchOutcome OutcomeOf(CURL* request, CURLcode result) {
    FetchOutcome outcome = EndOf(request, result);
    curl_off_t retryAfter = 0;
    if (Curl().easy_getinfo(request, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0)
        outcome.retryAfterSeconds = long(retryAfter);
    return outcome;
}

} // namespace

void ReportFetchFailure(const char* note, const FetchOutcome& outcome) {
    switch (outcome.end) {
    case FetchEnd::NoConnection: std::fprintf(stderr, "muzyka: %s: no connection to the server\n", note); break;
    case FetchEnd::Refused: std::fprintf(stderr, "muzyka: %s: the server answered %ld\n", note, outcome.status); break;
    case FetchEnd::TimedOut: std::fprintf(stderr, "muzyka: %s: no answer in time\n", note); break;
    case FetchEnd::Broken: std::fprintf(stderr, "muzyka: %s: the transfer broke\n", note); break;
    case FetchEnd::NotWritten: std::fprintf(stderr, "muzyka: %s: the page could not be written\n", note); break;
    case FetchEnd::UntrustedKey: std::fprintf(stderr, "muzyka: %s: %s\n", note, TrustedPinAdvice().c_str()); break;
    case FetchEnd::NoTls:
        std::fprintf(stderr, "muzyka: %s: the server does not speak HTTPS (a muzyka-server started with --plain-http: then "
                     "set plain-http = yes in the settings)\n", note);
        break;
    case FetchEnd::Saved: break;
    }
}

FetchOutcome LastFetchOutcome() { return lastFetch; }

bool URLDownloadToFileA(const std::string& address, const std::string& path) {
    InitialiseWeb();
    lastFetch = {FetchEnd::NotWritten, 0};
    if (path.empty()) return false;
    std::string target = Utf8FromCp1251(path);
    std::string partial = target + ".partXXXXXX";
    int descriptor = FailsNow(FaultPoint::FileCreate) ? -1 : mkstemp(partial.data());
    if (descriptor < 0) return false;
    FILE* file = fdopen(descriptor, "wb");
    if (!file) {
        close(descriptor);
        unlink(partial.c_str());
        return false;
    }
    CURL* request = NewSessionRequest(address);
    bool complete = false;
    if (request) {
        FileFetch fetch{file};
        Curl().easy_setopt(request, CURLOPT_WRITEFUNCTION, WriteToFile);
        Curl().easy_setopt(request, CURLOPT_WRITEDATA, &fetch);
        Curl().easy_setopt(request, CURLOPT_TIMEOUT_MS, FileFetchTimeLimitMs);
        CURLcode result = PerformGivingWayToClose(request);
        complete = Succeeded(request, result);
        lastFetch = OutcomeOf(request, result);
        Curl().easy_cleanup(request);
    }
    bool written = std::fclose(file) == 0 && !FailsNow(FaultPoint::FileFlush);
    if (complete && written && !FailsNow(FaultPoint::FileRename) && std::rename(partial.c_str(), target.c_str()) == 0) return true;
    if (lastFetch.end == FetchEnd::Saved) lastFetch.end = FetchEnd::NotWritten;
    unlink(partial.c_str());
    return false;
}

namespace {

// Runs work on a thread of its own, which the end of the process waits for.
void RunInBackground(std::function<void()> work) {
    InitialiseWeb();
    std::lock_guard<std::mutex> lock(backgroundMutex);
    // Requests that have ended are let go here, so a long run keeps no threads behind.
    std::erase_if(backgroundRequests.threads, [](BackgroundRequest& request) {
        if (!request.done->load()) return false;
        request.thread.join();
        return true;
    });
    BackgroundRequest started;
    bool running = StartThread(started.thread, [work = std::move(work), done = started.done] {
        work();
        done->store(true);
    });
    if (running) backgroundRequests.threads.push_back(std::move(started));
}

} // namespace

void StartBackgroundGet(const std::string& address, const char* failureNote, std::function<void(const FetchOutcome&)> ended) {
    RunInBackground([address, failureNote, ended = std::move(ended)] {
        if (CURL* request = NewSessionRequest(address)) {
            Curl().easy_setopt(request, CURLOPT_WRITEFUNCTION, Discard);
            CURLcode result = Curl().easy_perform(request);
            FetchOutcome outcome = OutcomeOf(request, result);
            if (failureNote && outcome.end != FetchEnd::Saved && !stopping) ReportFetchFailure(failureNote, outcome);
            Curl().easy_cleanup(request);
            if (ended) ended(outcome);
        } else if (ended) {
            ended({FetchEnd::NoConnection, 0});
        }
    });
}

void StartServerKeyRead(const std::string& addressAndPort, std::function<void(const std::string& pin)> read) {
    RunInBackground([addressAndPort, read = std::move(read)] { read(KeyPinShownBy(addressAndPort)); });
}

void ShutdownWeb() {
    stopping = true;
    // A request may still wait for the library, whose load this thread holds until the first
    // window is painted: a close before that lets it go without one.
    AbandonCurlLoad();
    std::vector<BackgroundRequest> running;
    {
        std::lock_guard<std::mutex> lock(backgroundMutex);
        running.swap(backgroundRequests.threads);
    }
    for (BackgroundRequest& request : running) request.thread.join();
    ResumeCurlLoad();
    stopping = false;
}
