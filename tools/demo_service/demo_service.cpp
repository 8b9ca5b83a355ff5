/*
 * An HTTP test service on httplib: one catch-all GET handler serves a login host that issues
 * session cookies, a Windows-1251 search page that lists catalogue tracks only to signed-in
 * requests, and audio files on hosts starting with cs. Each request is logged and checked against
 * fault rules, set per place by Misbehave or for every nth audio server by MisbehaveOneHostIn, and
 * a chosen fault is carried out by AnswerAs. Sessions, rules, audio files and the log share one
 * mutex, as httplib runs handlers on its own threads.
 */
#include "demo_service.h"

#include "../../platform/web.h"
#include "demo_music.h"

#include <httplib.h>

#include <cctype>
#include <chrono>

#include <cstdio>
#include <random>

struct DemoService::Server {
    httplib::Server http;
};

namespace {

// Lower case for ASCII and the Cyrillic letters of Windows-1251.
std::string Folded(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        auto byte = static_cast<unsigned char>(c);
        // Works byte by byte and keeps the length, so positions in the folded copy match the
        // original.
        if (byte >= 'A' && byte <= 'Z') byte = byte - 'A' + 'a';
        else if (byte >= 0xC0 && byte <= 0xDF) byte += 0x20;
        else if (byte == 0xA8) byte = 0xB8;
        c = char(byte);
    }
    return out;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The added space flushes the last word; runs of spaces yield no empty words, so "  a  b "
    // gives two words.
    for (char c : text + " ") {
        if (c != ' ') word += c;
        else if (!word.empty()) words.push_back(Folded(word)), word.clear();
    }
    return words;
}

// The service's escaping: character references for quotes and a few signs and symbols.
std::string Escaped(unsigned char byte) {
    switch (byte) {
    case '\'': return "&#39;";
    case '"': return "&quot;";
    case '!': return "&#33;";
    case '$': return "&#036;";
    case 0x85: return "&#8230;";
    case 0x96: return "&#8211;";
    case 0xAB: return "&laquo;";
    case 0xBB: return "&raquo;";
    default: return std::string(1, char(byte));
    }
}

// The text with each matched word opened by the matched-word tag.
std::string Marked(const std::string& text, const std::vector<std::string>& words) {
    // Matches are found in the folded copy but the original bytes are written, so case is kept;
    // adjacent or overlapping matches of different words merge into one marked run.
    std::string folded = Folded(text);
    std::vector<bool> matched(text.size(), false);
    for (const std::string& word : words)
        for (std::size_t at = folded.find(word); at != std::string::npos; at = folded.find(word, at + word.size()))
            for (std::size_t i = at; i < at + word.size(); ++i) matched[i] = true;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (matched[i] && (i == 0 || !matched[i - 1])) out += "<span class=\"match\">";
        out += Escaped(static_cast<unsigned char>(text[i]));
        if (matched[i] && (i + 1 == text.size() || !matched[i + 1])) out += "</b>";
    }
    return out;
}

std::string QueryLink(const std::string& performer) {
    // The predicate accepts only ASCII letters and digits.
    return PercentEncode(performer, [](unsigned char byte) { return byte < 0x80 && std::isalnum(byte) != 0; });
}

std::string HostOf(const httplib::Request& request) {
    std::string host = request.get_header_value("Host");
    // Drops a port suffix: "demo.localhost:8080" gives "demo.localhost"; a Host without a colon is
    // kept whole.
    return host.substr(0, host.rfind(':') == std::string::npos ? host.size() : host.rfind(':'));
}

std::string NewSessionToken() {
    // One generator, seeded once for all calls; 64 random bits become 16 hex digits plus the
    // terminator in the 17-byte buffer.
    static std::mt19937_64 random{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
    return text;
}

} // namespace

std::vector<const DemoTrack*> MatchDemoTracks(const std::string& query) {
    std::vector<std::string> words = Words(query);
    std::vector<const DemoTrack*> found;
    // An empty or all-space query matches nothing rather than everything.
    if (words.empty()) return found;
    for (const DemoTrack& track : DemoCatalogue()) {
        std::string haystack = Folded(track.performer + " " + track.title);
        bool all = true;
        // Each query word must appear as a substring of performer and title together, so "kin"
        // matches "Kino".
        for (const std::string& word : words) all = all && haystack.find(word) != std::string::npos;
        if (all) found.push_back(&track);
    }
    return found;
}

std::string DemoResultsPage(const std::string& query, bool signedIn) {
    std::string page = "<html><head><title>Audio search</title></head>\n<body>\n<div id=\"results\">\n";
    std::vector<std::string> words = Words(query);
    int index = 0;
    // A signed-out request gets the same page with no tracks, so it shows the no-results line.
    for (const DemoTrack* track : signedIn ? MatchDemoTracks(query) : std::vector<const DemoTrack*>{}) {
        char duration[16];
        std::snprintf(duration, sizeof duration, "%d:%02d", track->seconds / 60, track->seconds % 60);
        // The element id joins the track's user with its position on this page, and the play
        // button passes that index with server, user, file and length.
        page += "<div class=\"audio\" id=\"audio" + std::to_string(track->user) + "_" + std::to_string(index) + "\">\n";
        page += "<div class=\"play_btn\"><img class=\"playimg\" src=\"/images/play.gif\" onclick=\"operate(" +
                std::to_string(index) + "," + std::to_string(track->server) + "," + std::to_string(track->user) + ",'" +
                track->file + "'," + std::to_string(track->seconds) + ");\"></div>\n";
        page += "<div class=\"performer\"><b><a href='/gsearch.php?section=audio&q=" + QueryLink(track->performer) +
                "' onclick='return searchPerformer(this);'>" + Marked(track->performer, words) + "</a></b> &#8211; " +
                Marked(track->title, words) + "</span></div>\n";
        page += "<div class=\"duration\">" + std::string(duration) + "</div>\n</div>\n";
        ++index;
    }
    if (index == 0) page += "<div class=\"no_results\">Nothing found</div>\n";
    return page + "</div>\n</body></html>\n";
}

DemoService::DemoService(std::string domain) : domain(std::move(domain)), server(new Server) {
    httplib::Server& http = server->http;
    http.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::string host = HostOf(request);
        std::string cookies = request.get_header_value("Cookie");
        bool signedIn = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Signed in when the Cookie header contains any issued token after the cookie's name.
            for (const std::string& token : sessions) signedIn = signedIn || cookies.find("remixsid=" + token) != std::string::npos;
        }
        std::string shownPath = request.path;
        // The logged line carries the path without its query, so the password's value is not in
        // it.
        if (request.has_param("pass")) shownPath += " (login, password not shown)";
        std::string whereKey = host + request.path;
        int earlier = 0;
        // The fault is looked up before logging so the line can name it; earlier receives how many
        // requests that rule had already matched.
        Behaviour misbehaviour = RuleFor(whereKey, earlier);
        Record(host + " " + shownPath + (signedIn ? " session" : " no-session") +
               (misbehaviour == Behaviour::Normal ? "" : " fault " + BehaviourName(misbehaviour)));

        if (host == "login." + this->domain) {
            if (misbehaviour != Behaviour::Normal) {
                AnswerAs(misbehaviour, std::make_shared<const std::string>("<html><body>Welcome</body></html>"), "text/html",
                         request, response, earlier, stopping);
                return;
            }
            if (request.get_param_value("act") != "login") {
                response.set_content("<html><body>Welcome</body></html>", "text/html");
                return;
            }
            if (request.get_param_value("email") != DemoLoginEmail || request.get_param_value("pass") != DemoLoginPassword) {
                response.set_content("<html><body>Wrong e-mail or password</body></html>", "text/html");
                return;
            }
            std::string token = NewSessionToken();
            {
                std::lock_guard<std::mutex> lock(mutex);
                sessions.insert(token);
            }
            // The cookie is scoped to the bare domain, which is the search host, and the redirect
            // lands on the login host's welcome page.
            response.set_header("Set-Cookie", "remixsid=" + token + "; Domain=" + this->domain + "; Path=/");
            response.set_redirect("/?act=welcome");
            return;
        }
        if (host == this->domain && request.path == "/gsearch.php") {
            AnswerAs(misbehaviour, std::make_shared<const std::string>(DemoResultsPage(request.get_param_value("q"), signedIn)),
                     "text/html; charset=windows-1251", request, response, earlier, stopping);
            return;
        }
        std::string suffix = "." + this->domain;
        // An audio host starts with "cs", ends with "." and the domain, with something between,
        // and its path contains /audio/; the name is what follows the last /audio/ less any .mp3,
        // so /x/audio/123_45.mp3 gives 123_45.
        if (host.size() > suffix.size() + 2 && host.compare(0, 2, "cs") == 0 &&
            host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0 && request.path.find("/audio/") != std::string::npos) {
            std::size_t start = request.path.rfind("/audio/") + 7;
            std::size_t end = request.path.size() >= 4 && request.path.ends_with(".mp3") ? request.path.size() - 4 : request.path.size();
            AnswerAudio(request.path.substr(start, end > start ? end - start : 0), misbehaviour, earlier, request, response);
            return;
        }
        response.status = 404;
        response.set_content("Not found", "text/plain");
    });
}

void DemoService::ServeAudioFile(const std::string& name, std::string bytes, Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces any earlier file of that name and restarts its request count.
    audioFiles[name] = AudioFile{std::make_shared<const std::string>(std::move(bytes)), behaviour, 0};
}

void DemoService::Misbehave(const std::string& where, Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex);
    // At most one rule per place: the old one is dropped, and Normal only clears it.
    std::erase_if(rules, [&](const Rule& rule) { return rule.where == where; });
    if (behaviour != Behaviour::Normal) rules.push_back(Rule{where, behaviour, 0});
}

void DemoService::MisbehaveOneHostIn(int every) {
    std::lock_guard<std::mutex> lock(mutex);
    hostileEvery = every;
}

Behaviour DemoService::RuleFor(const std::string& whereKey, int& earlierRequests) {
    std::lock_guard<std::mutex> lock(mutex);
    int server = 0;
    // Hostile hosts come before rules: with every 4, "cs12.demo.localhost/…" is hostile, and its
    // faults are taken in turn from the list by one counter shared by all hostile hosts, leaving
    // earlierRequests unset.
    if (hostileEvery > 0 && std::sscanf(whereKey.c_str(), "cs%d.", &server) == 1 && server % hostileEvery == 0) {
        static const Behaviour faults[] = {Behaviour::Refuse,          Behaviour::NotFound,         Behaviour::ServerError,
                                           Behaviour::ResetMidBody,    Behaviour::ShorterThanLength, Behaviour::StallMidBody,
                                           Behaviour::PauseMidBody,    Behaviour::NeverAnswer,       Behaviour::LongerThanLength,
                                           Behaviour::NoContentLength, Behaviour::GzipUnasked};
        return faults[hostileRequests++ % std::size(faults)];
    }
    // The first rule whose place is a substring of host plus path wins; its count says how many
    // matches came before.
    for (Rule& rule : rules)
        if (whereKey.find(rule.where) != std::string::npos) {
            earlierRequests = rule.requests++;
            return rule.behaviour;
        }
    return Behaviour::Normal;
}

void DemoService::AnswerAudio(const std::string& name, Behaviour behaviour, int earlier, const httplib::Request& request,
                              httplib::Response& response) {
    std::shared_ptr<const std::string> bytes;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto served = audioFiles.find(name);
        // Empty bytes answer 404 unless the file's behaviour is EmptyBody, which serves them.
        if (served != audioFiles.end() && served->second.bytes->empty() && served->second.behaviour != Behaviour::EmptyBody) {
            response.status = 404; // served empty: the file is gone
            return;
        }
        if (served != audioFiles.end()) {
            bytes = served->second.bytes;
            int fileRequests = served->second.requests++;
            // A fault from the rules or a hostile host outranks the file's own; only without one
            // do the file's behaviour and request count apply.
            if (behaviour == Behaviour::Normal) behaviour = served->second.behaviour, earlier = fileRequests;
        }
    }
    // Names not registered fall back to the catalogue, encoding the track's piece anew on each
    // request.
    if (!bytes)
        for (const DemoTrack& track : DemoCatalogue())
            if (track.file == name) bytes = std::make_shared<const std::string>(DemoPieceMp3(track.piece));
    if (!bytes) {
        response.status = 404;
        response.set_content("Not found", "text/plain");
        return;
    }
    AnswerAs(behaviour, std::move(bytes), "audio/mpeg", request, response, earlier, stopping);
}

DemoService::~DemoService() { Stop(); }

int DemoService::Start(int port) {
    httplib::Server& http = server->http;
    int bound = port == 0 ? http.bind_to_any_port("127.0.0.1") : (http.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound < 0) return -1;
    // The socket already listens once bound, so requests made from here on wait in its queue.
    serving = std::thread([&http] { http.listen_after_bind(); });
    return bound;
}

void DemoService::Stop() {
    // stopping, which each AnswerAs call is given, is set before the server stops; the listening
    // thread is then joined.
    stopping = true;
    server->http.stop();
    if (serving.joinable()) serving.join();
}

std::vector<std::string> DemoService::RequestLog() const {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, so the caller can read it while requests keep arriving.
    return log;
}

void DemoService::Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(line);
    if (echoLog) std::fprintf(stderr, "demo service: %s\n", line.c_str());
}
