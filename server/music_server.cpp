/*
 * Serves a login host, a search page on the main domain and audio on stream hosts named cs… under
 * that domain, all through one HTTP server. The constructor gives that server Answer and
 * AnswersAtOnce as callbacks. Answer checks the session cookie, logs the request and picks a
 * handler by host and path. Any of these answers can be replaced by a fault rule. Sessions are
 * held in memory by the digest of their token and copied through AccountCheck, so that Start can
 * load them again after a restart. The session maps, login counters and request log are shared
 * between request threads under one mutex.
 */
#include "music_server.h"

#include "file_answer.h"
#include "transcode/transcoded_answer.h"
#include "results_page.h"
#include "text_forms.h"

#include <sodium.h>
#include <sys/random.h>

#include <optional>

#include <cstdio>

namespace {

// 128 bits from the system's random source, in hex.
std::string NewSessionToken() {
    unsigned char random[16];
    // getrandom can return fewer bytes than asked, or -1, which adds nothing, so the loop asks
    // again until all 16 bytes are filled.
    for (std::size_t got = 0; got < sizeof random;) {
        ssize_t more = getrandom(random + got, sizeof random - got, 0);
        if (more > 0) got += std::size_t(more);
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    // Each byte becomes two hex digits, high nibble first (0xa7 gives "a7"), so the token is 32
    // characters long.
    for (unsigned char byte : random) token += {hex[byte >> 4], hex[byte & 15]};
    return token;
}

// What identifies a session where it is kept: a digest of its token, never the token.
std::string TokenDigest(const std::string& token) {
    unsigned char digest[crypto_generichash_BYTES];
    // This is libsodium's unkeyed generic hash with its default 32-byte output, so the digest text
    // is 64 hex characters.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) text += {hex[byte >> 4], hex[byte & 15]};
    return text;
}

std::int64_t SecondsNow() {
    // This uses wall-clock seconds rather than the steady clock, because usedAt values are stored
    // and compared again after a restart.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A session unused this long has ended; its last use is stored again at most this often.
constexpr std::int64_t SessionUnusedSeconds = 30 * 24 * 3600;
// This limits KeepSession writes to one an hour for each busy session.
constexpr std::int64_t SessionStoreSeconds = 3600;

// The value of the session cookie the request carries, "" without one.
std::string SessionCookie(const HttpRequest& request) {
    const std::string cookies = request.Header("cookie");
    for (std::size_t at = 0; at < cookies.size();) {
        // end is the position of the next ';', or the header's length for the last cookie, so the
        // final cookie still gets a segment.
        std::size_t end = std::min(cookies.find(';', at), cookies.size());
        std::size_t begin = cookies.find_first_not_of(' ', at);
        // The first remixsid wins. For "a=1; remixsid=abc", the second segment has begin 5 and end
        // 17, which gives substr(14, 3) = "abc". A segment that holds only spaces is skipped.
        if (begin < end && cookies.compare(begin, 9, "remixsid=") == 0) return cookies.substr(begin + 9, end - begin - 9);
        at = end + 1;
    }
    return {};
}

HttpAnswer Forbidden() {
    HttpAnswer answer;
    answer.SetText(403, "Forbidden");
    return answer;
}

HttpAnswer NotFound() {
    HttpAnswer answer;
    answer.SetText(404, "Not found");
    return answer;
}

// Every failure after the third makes the next try wait twice as long, up to a minute.
constexpr int AccountTriesAMinute = 10;
constexpr auto AccountTryWindow = std::chrono::minutes(1);
constexpr std::size_t KnownAddressesPerAccount = 16;

// 429, saying in whole seconds when to try again.
HttpAnswer TooManyTries(std::chrono::steady_clock::duration wait) {
    HttpAnswer answer;
    // The wait is rounded up, so a 0.2 s wait is reported as 1 s and never as 0.
    auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    answer.SetText(429, "<html><body>Too many attempts; try again in " + std::to_string(seconds) + " s</body></html>", "text/html");
    answer.SetHeader("Retry-After", std::to_string(seconds));
    return answer;
}

std::chrono::seconds LoginPause(int failures) {
    // Failure counts 1 and 2 give no pause, 3 gives 1 s, 4 gives 2 s and 8 gives 32 s. From 9 on,
    // the shift stops at 6 (64), so the pause is capped at 60 s.
    return failures < 3 ? std::chrono::seconds(0) : std::chrono::seconds(std::min(60, 1 << std::min(failures - 3, 6)));
}

} // namespace

// loginHost and streamSuffix read this->domain because the parameter has already been moved from.
// This relies on domain being declared before them in the class.
MusicServer::MusicServer(std::string domain, Catalogue& catalogue, std::unique_ptr<AccountCheck> accounts, Access access,
                         HttpLimits limits)
    : domain(std::move(domain)), loginHost("login." + this->domain), streamSuffix("." + this->domain), catalogue(catalogue), accounts(std::move(accounts)), access(access),
      http([this](const HttpRequest& request) { return Answer(request); },
           [this](const HttpRequest& request) { return AnswersAtOnce(request); }, limits) {}

// The map is read under the mutex, but Stamp is called without it. The mutex is taken again only
// when the session has to end.
bool MusicServer::SignedIn(const HttpRequest& request) {
    std::string token = SessionCookie(request);
    if (token.empty()) return false;
    std::string digest = TokenDigest(token), account, stamp;
    std::int64_t now = SecondsNow();
    std::optional<AccountCheck::StoredSession> refreshed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = sessions.find(digest);
        if (found == sessions.end()) return false;
        // An expired session is dropped from memory and from storage.
        if (now - found->second.usedAt > SessionUnusedSeconds) {
            EndSession(digest);
            return false;
        }
        // This counter orders the account's sessions for the eviction in AddSession.
        found->second.lastUsed = ++sessionUses;
        // usedAt moves only once an hour, so expiry counts from the last refresh. That refresh may
        // be up to an hour before the last use.
        if (now - found->second.usedAt > SessionStoreSeconds) {
            found->second.usedAt = now;
            refreshed = AccountCheck::StoredSession{digest, found->second.account, now};
        }
        account = found->second.account, stamp = found->second.stamp;
    }
    // An account removed, or its password changed, since the login: the session has ended.
    if (accounts->Stamp(account) == stamp) {
        if (refreshed) accounts->KeepSession(*refreshed);
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Another thread may already have ended this session in the meantime, and EndSession returns
    // quietly when the digest is gone.
    EndSession(digest);
    return false;
}

void MusicServer::EndSession(const std::string& digest) {
    auto found = sessions.find(digest);
    if (found == sessions.end()) return;
    // The account's count can reach zero, and its entry stays in the map.
    --sessionsOfAccount[found->second.account];
    sessions.erase(found);
    accounts->ForgetSession(digest);
}

void MusicServer::AddSession(const std::string& digest, const std::string& account, const std::string& stamp, std::int64_t usedAt) {
    std::lock_guard<std::mutex> lock(mutex);
    // The count is raised before the check, so the 65th session of an account evicts the account's
    // least recently used session, both in memory and in storage.
    if (++sessionsOfAccount[account] > SessionsPerAccount) {
        auto oldest = sessions.end();
        for (auto each = sessions.begin(); each != sessions.end(); ++each)
            if (each->second.account == account && (oldest == sessions.end() || each->second.lastUsed < oldest->second.lastUsed))
                oldest = each;
        accounts->ForgetSession(oldest->first);
        sessions.erase(oldest);
        --sessionsOfAccount[account];
    }
    // An existing entry under the same digest is overwritten.
    sessions[digest] = Session{account, stamp, ++sessionUses, usedAt};
}

// The file identifier of a stream's path: what follows "/audio/", without ".mp3".
std::string MusicServer::AudioFileName(const std::string& path) {
    // Callers pass only paths that contain "/audio/". For "/u620/audio/x.mp3", start is 12 and end
    // is 13, which gives "x".
    std::size_t start = path.rfind("/audio/") + 7;
    std::size_t end = path.ends_with(".mp3") ? path.size() - 4 : path.size();
    return path.substr(start, end > start ? end - start : 0);
}

// "cs51.demo.localhost" passes for the domain "demo.localhost". The host is checked only for the
// "cs" prefix, the suffix and at least one more character between them.
bool MusicServer::IsStreamRequest(const HttpRequest& request) const {
    const std::string& host = request.host;
    return host.size() > streamSuffix.size() + 2 && host.compare(0, 2, "cs") == 0 && host.ends_with(streamSuffix) &&
           request.path.find("/audio/") != std::string::npos;
}

bool MusicServer::AnswersAtOnce(const HttpRequest& request) {
    // Because && short-circuits, AudioFileName and the catalogue are consulted only for stream
    // requests.
    return IsStreamRequest(request) && catalogue.OpensAtOnce(AudioFileName(request.path)) && faults.None();
}

HttpAnswer MusicServer::Answer(const HttpRequest& request) {
    const std::string& host = request.host;
    // The session is checked for every host, including the login host, where it only feeds the log
    // line.
    bool signedIn = SignedIn(request);
    std::string shownPath = request.path;
    if (request.HasParam("pass")) shownPath += " (login, password not shown)";
    int earlier = 0;
    // earlier is filled in by the fault rules and passed on to AnswerAs together with the
    // behaviour.
    Behaviour misbehaviour = faults.RuleFor(host + request.path, earlier);
    if (requestLogLines > 0)
        Record(host + " " + shownPath + (signedIn ? " session" : " no-session") +
               (misbehaviour == Behaviour::Normal ? "" : " fault " + BehaviourName(misbehaviour)));

    if (host == loginHost) {
        // A fault on the login host replaces the login check entirely with the welcome page.
        if (misbehaviour != Behaviour::Normal)
            return AnswerAs(misbehaviour, std::make_shared<const std::string>("<html><body>Welcome</body></html>"), "text/html",
                            request, earlier);
        return AnswerLogin(request);
    }
    bool forbidden = access == Access::SessionRequired && !signedIn;
    if (host == domain && request.path == "/gsearch.php") {
        if (forbidden) return Forbidden();
        std::vector<CatalogueTrack> tracks;
        std::string query = Utf8FromWindows1251(request.Param("q"));
        if (signedIn) tracks = catalogue.Search(query, PageTracks);
        return AnswerAs(misbehaviour, std::make_shared<const std::string>(ResultsPage(tracks, query, catalogue.Matching(), catalogue.MarksMatchedWords())),
                        "text/html; charset=windows-1251", request, earlier);
    }
    if (IsStreamRequest(request)) {
        if (forbidden) return Forbidden();
        return AnswerAudio(AudioFileName(request.path), misbehaviour, earlier, request);
    }
    // Every other host and path, including the bare domain root, gets 404.
    return NotFound();
}

HttpAnswer MusicServer::AnswerLogin(const HttpRequest& request) {
    HttpAnswer answer;
    // Any request other than act=login just gets the welcome page with status 200.
    if (request.Param("act") != "login") {
        answer.SetText(200, "<html><body>Welcome</body></html>", "text/html");
        return answer;
    }
    const std::string& address = request.remoteAddress;
    // E-mail and password come as the service's Windows-1251 bytes.
    std::string email = Utf8FromWindows1251(request.Param("email"));
    auto now = std::chrono::steady_clock::now();
    bool counted = false;
    {
        // A try from an address the account logged in from before is never held back. Any other
        // counts before it is checked, so that tries sent at once are held back as well: by its
        // address (a pause after the third failure in a row) and by its account (ten a minute).
        std::lock_guard<std::mutex> lock(mutex);
        auto known = knownAddresses.find(email);
        // A known address skips both limits and is never counted.
        if (known == knownAddresses.end() || !known->second.count(address)) {
            FailedLogins& failed = failedLogins[address];
            // Stale e-mail windows are pruned only once the map holds more than 10,000 entries.
            if (accountTries.size() > 10000) // many e-mails: forget those whose minute has passed
                std::erase_if(accountTries, [now](const auto& entry) { return now - entry.second.windowStart > AccountTryWindow; });
            AccountTries& tries = accountTries[email];
            // The window is fixed, not sliding: it restarts with a zero count once a minute has
            // passed since it began.
            if (now - tries.windowStart > AccountTryWindow) tries = AccountTries{0, now};
            // The try waits for the later of the address pause and, once ten tries are used, the
            // end of the account's window. For example, with ten tries at t0, an eleventh try at
            // t0+20 s gets 429 with 40 s.
            auto allowed = std::max(failed.nextAllowed, tries.count >= AccountTriesAMinute ? tries.windowStart + AccountTryWindow : now);
            if (now < allowed) return TooManyTries(allowed - now);
            // This try counts as a failure before the password is checked, and a success later
            // undoes it. The third try in a row therefore makes the next one wait 1 s.
            failed.nextAllowed = now + LoginPause(++failed.count);
            ++tries.count;
            counted = true;
        }
    }
    // The password is checked outside the mutex, so a slow check does not hold back other
    // requests.
    if (!accounts->Accepts(email, Utf8FromWindows1251(request.Param("pass")))) {
        std::lock_guard<std::mutex> lock(mutex);
        // Expired pauses are pruned only on a failure, and only when more than 10,000 addresses
        // are held.
        if (failedLogins.size() > 10000) // many addresses: forget those whose pause has passed
            std::erase_if(failedLogins, [now](const auto& entry) { return entry.second.nextAllowed < now; });
        answer.SetText(403, "<html><body>Wrong e-mail or password</body></html>", "text/html");
        return answer;
    }
    std::string token = NewSessionToken();
    {
        std::lock_guard<std::mutex> lock(mutex);
        failedLogins.erase(address);
        // Only a try that was counted is given back. The count > 0 test covers a window that has
        // restarted since the try.
        if (auto tries = accountTries.find(email); counted && tries != accountTries.end() && tries->second.count > 0)
            --tries->second.count; // the limit is on guesses, and this was none
        std::set<std::string>& addresses = knownAddresses[email];
        // At 16 addresses, the one that sorts first is dropped, which is not necessarily the one
        // remembered earliest.
        if (addresses.size() >= KnownAddressesPerAccount) addresses.erase(addresses.begin());
        addresses.insert(address);
    }
    std::string digest = TokenDigest(token);
    std::int64_t loggedAt = SecondsNow();
    // Storage receives only the digest and the login time. The stamp stored in memory is the
    // account's stamp at this moment.
    accounts->KeepSession(AccountCheck::StoredSession{digest, email, loggedAt});
    AddSession(digest, email, accounts->Stamp(email), loggedAt);
    // The cookie's Domain makes the browser send the session to the main host and to every csN
    // host as well.
    answer.SetHeader("Set-Cookie", "remixsid=" + token + "; Domain=" + domain + "; Path=/; HttpOnly");
    answer.Redirect("/?act=welcome");
    return answer;
}

void MusicServer::ServeAudioFile(const std::string& name, std::string bytes, Behaviour behaviour) {
    faults.ServeAudioFile(name, std::move(bytes), behaviour);
}
void MusicServer::Misbehave(const std::string& where, Behaviour behaviour) { faults.Misbehave(where, behaviour); }
void MusicServer::MisbehaveOneHostIn(int every) { faults.MisbehaveOneHostIn(every); }

HttpAnswer MusicServer::AnswerAudio(const std::string& name, Behaviour behaviour, int earlier, const HttpRequest& request) {
    TrackBody body;
    // A file set with ServeAudioFile takes precedence over the catalogue.
    if (FaultRules::ServedFile served = faults.AudioFile(name); served.found) {
        if (served.gone) {
            HttpAnswer gone; // served empty: the file is gone
            gone.status = 404;
            gone.contentLength = 0;
            return gone;
        }
        body.bytes = served.bytes;
        // A fault matched by host and path takes precedence over the served file's own behaviour
        // and request count.
        if (behaviour == Behaviour::Normal) behaviour = served.behaviour, earlier = served.earlierRequests;
    }
    if (!body.Found()) body = catalogue.Open(name);
    if (!body.Found()) return NotFound();
    if (!body.bytes && behaviour == Behaviour::Normal)
        return body.transcoded ? AnswerWithTranscode(body.path, mp3Kilobits, transcodeCache.get(), request)
                               : AnswerWithFile(body.path, "audio/mpeg", request);
    if (!body.bytes)
        body.bytes = std::make_shared<const std::string>(body.transcoded ? TranscodeWholeFile(body.path, mp3Kilobits)
                                                                         : ReadWholeFile(body.path));
    return AnswerAs(behaviour, std::move(body.bytes), "audio/mpeg", request, earlier);
}

// Stop runs in the destructor's body, before any member is destroyed. Otherwise members declared
// after http, such as faults and sessions, would be destroyed while http still exists with
// callbacks into this object.
MusicServer::~MusicServer() { Stop(); }

int MusicServer::Start(int port, const std::string& address) {
    // The sessions of the last run, of accounts that are still there, used within their time.
    std::int64_t now = SecondsNow();
    for (const AccountCheck::StoredSession& stored : accounts->StoredSessions()) {
        std::string stamp = accounts->Stamp(stored.account);
        // An empty stamp means the account is gone. Sessions of a gone account, or idle past 30
        // days, are removed from storage rather than loaded.
        if (stamp.empty() || now - stored.usedAt > SessionUnusedSeconds) accounts->ForgetSession(stored.tokenDigest);
        else AddSession(stored.tokenDigest, stored.account, stamp, stored.usedAt);
    }
    // The hook is installed only here, which is why echoLog must be set before Start.
    if (echoLog) http.answered = [this](const AnsweredRequest& answered) { Echo(answered); };
    return http.Start(address, port, listenError);
}

void MusicServer::Stop() { http.Stop(); }

std::vector<std::string> MusicServer::RequestLog() const {
    std::lock_guard<std::mutex> lock(mutex);
    // The log is copied under the mutex, so the caller gets a snapshot while requests keep
    // arriving.
    return {log.begin(), log.end()};
}

void MusicServer::Record(std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(std::move(line));
    while (log.size() > requestLogLines) log.pop_front();
}

void MusicServer::Echo(const AnsweredRequest& answered) const {
    const HttpRequest& request = answered.request;
    // The time is rounded to tenths of a millisecond: 12.36 ms becomes 124 tenths and is printed
    // as "12.4".
    long long tenths = static_cast<long long>(answered.milliseconds * 10 + 0.5);
    std::string line = "muzyka-server: " + request.remoteAddress + " " + request.method + " " +
                       (request.host.empty() ? "-" : request.host) + request.path + " " + std::to_string(answered.status) + " " +
                       std::to_string(answered.bodyBytes) + " B " + std::to_string(tenths / 10) + "." +
                       std::to_string(tenths % 10) + " ms" + (answered.note.empty() ? "" : " " + answered.note) +
                       (answered.complete ? "" : " broken off") + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr); // one write: stderr is unbuffered
}
