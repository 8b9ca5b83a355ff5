#include "music_server.h"

#include "file_answer.h"
#include "results_page.h"
#include "text_forms.h"

#include <httplib.h>
#include <sys/random.h>

#include <cstdio>

struct MusicServer::Server {
    httplib::Server http;
};

namespace {

std::string HostOf(const httplib::Request& request) {
    std::string host = request.get_header_value("Host");
    if (host.starts_with("[")) return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.rfind(':') == std::string::npos ? host.size() : host.rfind(':'));
}

// 128 bits from the system's random source, in hex.
std::string NewSessionToken() {
    unsigned char random[16];
    for (std::size_t got = 0; got < sizeof random;) {
        ssize_t more = getrandom(random + got, sizeof random - got, 0);
        if (more > 0) got += std::size_t(more);
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : random) token += {hex[byte >> 4], hex[byte & 15]};
    return token;
}

// The value of the session cookie the request carries, "" without one.
std::string SessionCookie(const httplib::Request& request) {
    const std::string cookies = request.get_header_value("Cookie");
    for (std::size_t at = 0; at < cookies.size();) {
        std::size_t end = std::min(cookies.find(';', at), cookies.size());
        std::size_t begin = cookies.find_first_not_of(' ', at);
        if (begin < end && cookies.compare(begin, 9, "remixsid=") == 0) return cookies.substr(begin + 9, end - begin - 9);
        at = end + 1;
    }
    return {};
}

void Forbid(httplib::Response& response) {
    response.status = 403;
    response.set_content("Forbidden", "text/plain");
}

// When the request began, for the log: the handlers of one request run on one thread.
thread_local std::chrono::steady_clock::time_point requestStart;
thread_local Behaviour requestFault = Behaviour::Normal;

// The bytes an answer holds: the range sent, or the whole body.
std::size_t AnswerBytes(const httplib::Request& request, const httplib::Response& response) {
    std::size_t whole = response.content_length_ ? response.content_length_ : response.body.size();
    if (response.status != 206 || request.ranges.size() != 1) return whole;
    auto [first, last] = request.ranges.front();
    if (first < 0) return std::min(whole, std::size_t(last));
    std::size_t end = last < 0 ? whole : std::min(whole, std::size_t(last) + 1);
    return end > std::size_t(first) ? end - std::size_t(first) : 0;
}

// Every failure after the third makes the next try wait twice as long, up to a minute.
std::chrono::seconds LoginPause(int failures) {
    return failures < 3 ? std::chrono::seconds(0) : std::chrono::seconds(std::min(60, 1 << std::min(failures - 3, 6)));
}

} // namespace

MusicServer::MusicServer(std::string domain, Catalogue& catalogue, std::unique_ptr<AccountCheck> accounts, Access access)
    : domain(std::move(domain)), catalogue(catalogue), accounts(std::move(accounts)), access(access), server(new Server) {
    httplib::Server& http = server->http;
    // A streaming client holds its thread for the length of its transfer.
    http.new_task_queue = [] { return new httplib::ThreadPool(96); };
    // Headers and body leave in separate writes: without this, each answer waits on a delayed ACK.
    http.set_tcp_nodelay(true);
    http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        requestStart = std::chrono::steady_clock::now();
        requestFault = Behaviour::Normal;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.Get(".*", [this](const httplib::Request& request, httplib::Response& response) { Answer(request, response); });
    http.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        if (!echoLog) return;
        double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - requestStart).count();
        std::string fault = requestFault == Behaviour::Normal ? "" : " fault " + BehaviourName(requestFault);
        std::fprintf(stderr, "muzyka-server: %s %s %s%s %d %zu B %.1f ms%s\n", request.remote_addr.c_str(),
                     request.method.c_str(), HostOf(request).c_str(), request.path.c_str(), response.status,
                     AnswerBytes(request, response), milliseconds, fault.c_str());
    });
}

bool MusicServer::SignedIn(const httplib::Request& request) {
    std::string token = SessionCookie(request);
    std::lock_guard<std::mutex> lock(mutex);
    return !token.empty() && sessions.count(token) > 0;
}

void MusicServer::Answer(const httplib::Request& request, httplib::Response& response) {
    std::string host = HostOf(request);
    bool signedIn = SignedIn(request);
    std::string shownPath = request.path;
    if (request.has_param("pass")) shownPath += " (login, password not shown)";
    int earlier = 0;
    Behaviour misbehaviour = RuleFor(host + request.path, earlier);
    requestFault = misbehaviour;
    Record(host + " " + shownPath + (signedIn ? " session" : " no-session") +
           (misbehaviour == Behaviour::Normal ? "" : " fault " + BehaviourName(misbehaviour)));

    if (host == "login." + domain) {
        if (misbehaviour != Behaviour::Normal) {
            AnswerAs(misbehaviour, std::make_shared<const std::string>("<html><body>Welcome</body></html>"), "text/html", request,
                     response, earlier, stopping);
            return;
        }
        AnswerLogin(request, response);
        return;
    }
    bool forbidden = access == Access::SessionRequired && !signedIn;
    if (host == domain && request.path == "/gsearch.php") {
        if (forbidden) return Forbid(response);
        std::vector<CatalogueTrack> tracks;
        std::string query = Utf8FromWindows1251(request.get_param_value("q"));
        if (signedIn) tracks = catalogue.Search(query, PageTracks);
        AnswerAs(misbehaviour, std::make_shared<const std::string>(ResultsPage(tracks, query, catalogue.Matching())),
                 "text/html; charset=windows-1251", request, response, earlier, stopping);
        return;
    }
    std::string suffix = "." + domain;
    if (host.size() > suffix.size() + 2 && host.compare(0, 2, "cs") == 0 && host.ends_with(suffix) &&
        request.path.find("/audio/") != std::string::npos) {
        if (forbidden) return Forbid(response);
        std::size_t start = request.path.rfind("/audio/") + 7;
        std::size_t end = request.path.ends_with(".mp3") ? request.path.size() - 4 : request.path.size();
        AnswerAudio(request.path.substr(start, end > start ? end - start : 0), misbehaviour, earlier, request, response);
        return;
    }
    response.status = 404;
    response.set_content("Not found", "text/plain");
}

void MusicServer::AnswerLogin(const httplib::Request& request, httplib::Response& response) {
    if (request.get_param_value("act") != "login") {
        response.set_content("<html><body>Welcome</body></html>", "text/html");
        return;
    }
    const std::string& address = request.remote_addr;
    auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto failed = failedLogins.find(address);
        if (failed != failedLogins.end() && now < failed->second.nextAllowed) {
            response.status = 429;
            response.set_content("<html><body>Too many attempts; try again later</body></html>", "text/html");
            return;
        }
    }
    // E-mail and password come as the service's Windows-1251 bytes.
    if (!accounts->Accepts(Utf8FromWindows1251(request.get_param_value("email")), Utf8FromWindows1251(request.get_param_value("pass")))) {
        std::lock_guard<std::mutex> lock(mutex);
        if (failedLogins.size() > 10000) // many addresses: forget those whose pause has passed
            std::erase_if(failedLogins, [now](const auto& entry) { return entry.second.nextAllowed < now; });
        FailedLogins& failed = failedLogins[address];
        failed.nextAllowed = std::chrono::steady_clock::now() + LoginPause(++failed.count);
        response.status = 403;
        response.set_content("<html><body>Wrong e-mail or password</body></html>", "text/html");
        return;
    }
    std::string token = NewSessionToken();
    {
        std::lock_guard<std::mutex> lock(mutex);
        failedLogins.erase(address);
        sessions.insert(token);
    }
    response.set_header("Set-Cookie", "remixsid=" + token + "; Domain=" + domain + "; Path=/; HttpOnly");
    response.set_redirect("/?act=welcome");
}

void MusicServer::ServeAudioFile(const std::string& name, std::string bytes, Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex);
    audioFiles[name] = AudioFile{std::make_shared<const std::string>(std::move(bytes)), behaviour, 0};
}

void MusicServer::Misbehave(const std::string& where, Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex);
    std::erase_if(rules, [&](const Rule& rule) { return rule.where == where; });
    if (behaviour != Behaviour::Normal) rules.push_back(Rule{where, behaviour, 0});
}

void MusicServer::MisbehaveOneHostIn(int every) {
    std::lock_guard<std::mutex> lock(mutex);
    hostileEvery = every;
}

Behaviour MusicServer::RuleFor(const std::string& whereKey, int& earlierRequests) {
    std::lock_guard<std::mutex> lock(mutex);
    int server = 0;
    if (hostileEvery > 0 && std::sscanf(whereKey.c_str(), "cs%d.", &server) == 1 && server % hostileEvery == 0) {
        static const Behaviour faults[] = {Behaviour::Refuse,          Behaviour::NotFound,         Behaviour::ServerError,
                                           Behaviour::ResetMidBody,    Behaviour::ShorterThanLength, Behaviour::StallMidBody,
                                           Behaviour::PauseMidBody,    Behaviour::NeverAnswer,       Behaviour::LongerThanLength,
                                           Behaviour::NoContentLength, Behaviour::GzipUnasked};
        return faults[hostileRequests++ % std::size(faults)];
    }
    for (Rule& rule : rules)
        if (whereKey.find(rule.where) != std::string::npos) {
            earlierRequests = rule.requests++;
            return rule.behaviour;
        }
    return Behaviour::Normal;
}

void MusicServer::AnswerAudio(const std::string& name, Behaviour behaviour, int earlier, const httplib::Request& request,
                              httplib::Response& response) {
    TrackBody body;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto served = audioFiles.find(name);
        if (served != audioFiles.end() && served->second.bytes->empty() && served->second.behaviour != Behaviour::EmptyBody) {
            response.status = 404; // served empty: the file is gone
            return;
        }
        if (served != audioFiles.end()) {
            body.bytes = served->second.bytes;
            int fileRequests = served->second.requests++;
            if (behaviour == Behaviour::Normal) behaviour = served->second.behaviour, earlier = fileRequests;
        }
    }
    if (!body.Found()) body = catalogue.Open(name);
    if (!body.Found()) {
        response.status = 404;
        response.set_content("Not found", "text/plain");
        return;
    }
    if (!body.bytes && behaviour == Behaviour::Normal) return AnswerWithFile(body.path, "audio/mpeg", request, response);
    if (!body.bytes) body.bytes = std::make_shared<const std::string>(ReadWholeFile(body.path));
    AnswerAs(behaviour, std::move(body.bytes), "audio/mpeg", request, response, earlier, stopping);
}

MusicServer::~MusicServer() { Stop(); }

int MusicServer::Start(int port, const std::string& address) {
    httplib::Server& http = server->http;
    int bound = port == 0 ? http.bind_to_any_port(address) : (http.bind_to_port(address, port) ? port : -1);
    if (bound < 0) return -1;
    // The socket already listens once bound, so requests made from here on wait in its queue.
    serving = std::thread([&http] { http.listen_after_bind(); });
    return bound;
}

void MusicServer::Stop() {
    stopping = true;
    server->http.stop();
    if (serving.joinable()) serving.join();
}

std::vector<std::string> MusicServer::RequestLog() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

void MusicServer::Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(line);
}
