/*
 * Serves every host of the service from one HttpServer and routes each request by its Host header.
 * The constructor gives the server two callbacks that go to a wrapped layer when there is one,
 * else to Answer and AnswersAtOnce. Answer asks Arrive where a request goes; Arrive also checks
 * the session cookie and may log the request. Start restores sessions and known login addresses
 * before it listens. The request log is a bounded deque under logMutex, and Echo writes one line
 * to stderr for each answered request.
 */
#include "music_server.h"

#include "results_page.h"
#include "../http/file_answer.h"
#include "../text/text_forms.h"
#include "../transcode/transcoded_answer.h"

#include <cstdio>

namespace {

// The value of the session cookie the request carries, "" without one.
std::string SessionCookie(const HttpRequest& request) {
    const std::string cookies = request.Header("cookie");
    for (std::size_t at = 0; at < cookies.size();) {
        // Splits the header on ';' and skips leading spaces; the first remixsid cookie wins.
        // Example: "a=1; remixsid=abc" has a second piece from 5 to 17, so it returns substr(14,
        // 3), which is "abc".
        std::size_t end = std::min(cookies.find(';', at), cookies.size());
        std::size_t begin = cookies.find_first_not_of(' ', at);
        if (begin < end && cookies.compare(begin, 9, "remixsid=") == 0) return cookies.substr(begin + 9, end - begin - 9);
        at = end + 1;
    }
    return {};
}

// What a client sent, safe for a line of the log: control bytes (a line's end, a terminal's
// escape) as %XX, so that nobody can start a line of their own or steer the terminal.
std::string Printable(std::string_view sent) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    // A line feed becomes "%0A". Bytes from 0x80 up are kept as they are.
    for (unsigned char byte : sent)
        if (byte < 0x20 || byte == 0x7F) text += {'%', hex[byte >> 4], hex[byte & 15]};
        else text += char(byte);
    return text;
}

} // namespace

// loginHost, streamSuffix and sessions read the members, because the parameters have already been
// moved. The lambdas read layer on each call, so WrapIn takes effect even though it is called
// after construction.
MusicServer::MusicServer(std::string domain, Catalogue& catalogue, std::unique_ptr<AccountCheck> accounts, Access access,
                         HttpLimits limits)
    : domain(std::move(domain)), loginHost("login." + this->domain), streamSuffix("." + this->domain), catalogue(catalogue),
      accounts(std::move(accounts)), access(access), sessions(*this->accounts),
      http([this](const HttpRequest& request) { return layer ? layer->Answer(request) : Answer(request); },
           [this](const HttpRequest& request) { return layer ? layer->AnswersAtOnce(request) : AnswersAtOnce(request); }, limits) {
    // A login checks a password's hash: never on the threads that answer searches and streams.
    http.queued = [this](const HttpRequest& request) { return request.host == loginHost && request.Param("act") == "login"; };
}

MusicServer::~MusicServer() { Stop(); }

HttpAnswer MusicServer::Forbidden() {
    HttpAnswer answer;
    answer.SetText(403, "Forbidden");
    return answer;
}

HttpAnswer MusicServer::NotFound() {
    HttpAnswer answer;
    answer.SetText(404, "Not found");
    return answer;
}

std::string MusicServer::StreamedFile(const std::string& path) {
    // For "/u620/audio/song.mp3", start is 12 and end is size-4, which gives "song". Without
    // ".mp3", the rest of the path is used.
    std::size_t start = path.rfind("/audio/") + 7;
    std::size_t end = path.ends_with(".mp3") ? path.size() - 4 : path.size();
    return path.substr(start, end > start ? end - start : 0);
}

bool MusicServer::IsStreamRequest(const HttpRequest& request) const {
    const std::string& host = request.host;
    // The host must start with "cs", end with the suffix and have at least one character between
    // them. "cs1.DOMAIN" matches, "cs.DOMAIN" does not.
    return host.size() > streamSuffix.size() + 2 && host.compare(0, 2, "cs") == 0 && host.ends_with(streamSuffix) &&
           request.path.find("/audio/") != std::string::npos;
}

MusicServer::Visit MusicServer::Arrive(const HttpRequest& request, const std::string& note) {
    Visit visit;
    visit.signedIn = sessions.Live(SessionCookie(request));
    if (requestLogLines > 0) {
        std::string shownPath = request.path;
        if (request.HasParam("pass")) shownPath += " (login, password not shown)";
        Record(request.host + " " + shownPath + (visit.signedIn ? " session" : " no-session") + (note.empty() ? "" : " " + note));
    }
    if (request.host == loginHost) visit.place = Place::Login;
    else if (request.host == domain && request.path == "/gsearch.php") visit.place = Place::Search;
    else if (IsStreamRequest(request)) visit.place = Place::Stream;
    // The login host is never forbidden, and nothing is forbidden under OpenStreams.
    visit.forbidden = visit.place != Place::Login && access == Access::SessionRequired && !visit.signedIn;
    return visit;
}

HttpAnswer MusicServer::Answer(const HttpRequest& request) {
    Visit visit = Arrive(request);
    if (visit.place == Place::Login) return AnswerLogin(request);
    // Elsewhere is checked before forbidden, so an unknown host gets 404 even without a session.
    if (visit.place == Place::Elsewhere) return NotFound();
    if (visit.forbidden) return Forbidden();
    if (visit.place == Place::Search)
        return AnswerWithBytes(SearchPage(request, visit.signedIn), "text/html; charset=windows-1251", request, Piece);
    TrackBody body = OpenTrack(StreamedFile(request.path));
    return body.Found() ? AnswerTrack(body, request) : NotFound();
}

bool MusicServer::AnswersAtOnce(const HttpRequest& request) {
    // Only stream requests whose track the catalogue opens at once are answered on the I/O thread;
    // everything else may wait.
    return IsStreamRequest(request) && catalogue.OpensAtOnce(StreamedFile(request.path));
}

std::shared_ptr<const std::string> MusicServer::SearchPage(const HttpRequest& request, bool signedIn) {
    std::vector<CatalogueTrack> tracks;
    std::string query = Utf8FromWindows1251(request.Param("q"));
    // Without a session no search runs, and the page shows "Nothing found".
    if (signedIn) tracks = catalogue.Search(query, PageTracks);
    return std::make_shared<const std::string>(ResultsPage(tracks, query, catalogue.Matching(), catalogue.MarksMatchedWords()));
}

HttpAnswer MusicServer::AnswerTrack(const TrackBody& body, const HttpRequest& request) {
    // Bytes in memory go out in Piece-sized pieces. Otherwise the file is transcoded on the way or
    // sent as it is.
    if (body.bytes) return AnswerWithBytes(body.bytes, "audio/mpeg", request, Piece);
    return body.transcoded ? AnswerWithTranscode(body.path, mp3Kilobits, body.samples, transcodeCache.get(), request)
                           : AnswerWithFile(body.path, "audio/mpeg", request);
}

std::shared_ptr<const std::string> MusicServer::TrackBytes(const TrackBody& body) {
    if (body.bytes) return body.bytes;
    return std::make_shared<const std::string>(body.transcoded ? TranscodeWholeFile(body.path, mp3Kilobits, body.samples) : ReadWholeFile(body.path));
}

int MusicServer::Start(int port, const std::string& address) {
    // Both are loaded before http.Start, so the first requests already see restored sessions and
    // known addresses.
    sessions.Restore();
    for (const auto& [account, known] : accounts->RememberedAddresses()) loginTries.Know(account, known);
    // The callback is installed only here, which is why echoLog must be set before Start.
    if (echoLog) http.answered = [this](const AnsweredRequest& answered) { Echo(answered); };
    return http.Start(address, port, listenError);
}

void MusicServer::Stop() { http.Stop(); }

std::vector<std::string> MusicServer::RequestLog() const {
    std::lock_guard<std::mutex> lock(logMutex);
    return {log.begin(), log.end()};
}

void MusicServer::Record(std::string line) {
    std::lock_guard<std::mutex> lock(logMutex);
    log.push_back(std::move(line));
    while (log.size() > requestLogLines) log.pop_front();
}

void MusicServer::Echo(const AnsweredRequest& answered) const {
    const HttpRequest& request = answered.request;
    // Rounds to tenths of a millisecond: 12.34 ms becomes 123.9, which truncates to 123 and prints
    // as "12.3".
    long long tenths = static_cast<long long>(answered.milliseconds * 10 + 0.5);
    std::string line = "muzyka-server: " + request.remoteAddress + " " + Printable(request.method) + " " +
                       (request.host.empty() ? "-" : Printable(request.host)) + Printable(request.path) + " " +
                       std::to_string(answered.status) + " " +
                       std::to_string(answered.bodyBytes) + " B " + std::to_string(tenths / 10) + "." +
                       std::to_string(tenths % 10) + " ms" + (answered.note.empty() ? "" : " " + answered.note) +
                       (answered.complete ? "" : " broken off") + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr); // one write: stderr is unbuffered
}
