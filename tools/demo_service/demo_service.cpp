#include "demo_service.h"

#include "../../platform/web.h"
#include "demo_music.h"

#include <httplib.h>
#include <zlib.h>

#include <cctype>
#include <chrono>

#include <cstdio>
#include <random>

struct DemoService::Server {
    httplib::Server http;
};

namespace {

// The bytes in gzip's format, as a server's compression would send them.
std::string Gzip(const std::string& bytes) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); // 16: a gzip wrapper
    std::string out(deflateBound(&stream, uLong(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}


// Lower case for ASCII and the Cyrillic letters of Windows-1251.
std::string Folded(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        auto byte = static_cast<unsigned char>(c);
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
    return PercentEncode(performer, [](unsigned char byte) { return byte < 0x80 && std::isalnum(byte) != 0; });
}

std::string HostOf(const httplib::Request& request) {
    std::string host = request.get_header_value("Host");
    return host.substr(0, host.rfind(':') == std::string::npos ? host.size() : host.rfind(':'));
}

std::string NewSessionToken() {
    static std::mt19937_64 random{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
    return text;
}

} // namespace

std::vector<const DemoTrack*> MatchDemoTracks(const std::string& query) {
    std::vector<std::string> words = Words(query);
    std::vector<const DemoTrack*> found;
    if (words.empty()) return found;
    for (const DemoTrack& track : DemoCatalogue()) {
        std::string haystack = Folded(track.performer + " " + track.title);
        bool all = true;
        for (const std::string& word : words) all = all && haystack.find(word) != std::string::npos;
        if (all) found.push_back(&track);
    }
    return found;
}

std::string DemoResultsPage(const std::string& query, bool signedIn) {
    std::string page = "<html><head><title>Audio search</title></head>\n<body>\n<div id=\"results\">\n";
    std::vector<std::string> words = Words(query);
    int index = 0;
    for (const DemoTrack* track : signedIn ? MatchDemoTracks(query) : std::vector<const DemoTrack*>{}) {
        char duration[16];
        std::snprintf(duration, sizeof duration, "%d:%02d", track->seconds / 60, track->seconds % 60);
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
            for (const std::string& token : sessions) signedIn = signedIn || cookies.find("remixsid=" + token) != std::string::npos;
        }
        std::string shownPath = request.path;
        if (request.has_param("pass")) shownPath += " (login, password not shown)";
        Record(host + " " + shownPath + (signedIn ? " session" : " no-session"));

        if (host == "login." + this->domain) {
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
            response.set_header("Set-Cookie", "remixsid=" + token + "; Domain=" + this->domain + "; Path=/");
            response.set_redirect("/?act=welcome");
            return;
        }
        if (host == this->domain && request.path == "/gsearch.php") {
            AnswerResultsPage(DemoResultsPage(request.get_param_value("q"), signedIn), response);
            return;
        }
        std::string suffix = "." + this->domain;
        if (host.size() > suffix.size() + 2 && host.compare(0, 2, "cs") == 0 &&
            host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0 && request.path.find("/audio/") != std::string::npos) {
            std::size_t start = request.path.rfind("/audio/") + 7;
            std::size_t end = request.path.size() >= 4 && request.path.ends_with(".mp3") ? request.path.size() - 4 : request.path.size();
            AnswerAudio(request.path.substr(start, end > start ? end - start : 0), response);
            return;
        }
        response.status = 404;
        response.set_content("Not found", "text/plain");
    });
}

void DemoService::AnswerResultsPage(std::string page, httplib::Response& response) {
    const char* type = "text/html; charset=windows-1251";
    auto shared = std::make_shared<const std::string>(std::move(page));
    switch (pageBehaviour.load()) {
    case PageBehaviour::Normal: response.set_content(*shared, type); return;
    case PageBehaviour::NeverAnswer:
        WaitWhileServing(600000);
        response.status = 503;
        return;
    case PageBehaviour::Drip:
        response.set_content_provider(shared->size(), type, [this, shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            WaitWhileServing(100);
            return !stopping && sink.write(shared->data() + offset, 1);
        });
        return;
    case PageBehaviour::GzipUnasked:
        response.set_header("Content-Encoding", "gzip");
        response.set_content(Gzip(*shared), type);
        return;
    case PageBehaviour::Oversized: {
        constexpr std::size_t Size = std::size_t(65) << 20;
        response.set_content_provider(Size, type, [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            static const std::string filler(65536, 'x');
            if (offset < shared->size()) return sink.write(shared->data() + offset, shared->size() - offset);
            return sink.write(filler.data(), std::min(length, filler.size()));
        });
        return;
    }
    case PageBehaviour::RedirectToFtp: response.set_redirect("ftp://127.0.0.1/gsearch.php"); return;
    }
}

void DemoService::WaitWhileServing(int milliseconds) const {
    for (int waited = 0; waited < milliseconds && !stopping; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void DemoService::ServeAudioFile(const std::string& name, std::string bytes, StreamBehaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex);
    audioFiles[name] = AudioFile{std::make_shared<const std::string>(std::move(bytes)), behaviour, 0};
}

void DemoService::AnswerAudio(const std::string& name, httplib::Response& response) {
    std::shared_ptr<const std::string> bytes;
    StreamBehaviour behaviour = StreamBehaviour::Whole;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto served = audioFiles.find(name);
        if (served != audioFiles.end() && served->second.behaviour == StreamBehaviour::EmptyBody) {
            response.set_content("", "audio/mpeg");
            return;
        }
        if (served != audioFiles.end() && served->second.bytes->empty()) {
            response.status = 404; // served empty: the file is gone
            return;
        }
        if (served != audioFiles.end()) {
            behaviour = served->second.behaviour;
            bool half = behaviour == StreamBehaviour::HalfAfterFirst && served->second.requests++ > 0;
            const std::shared_ptr<const std::string>& whole = served->second.bytes;
            bytes = half ? std::make_shared<const std::string>(whole->substr(0, whole->size() / 2)) : whole;
        }
    }
    if (!bytes)
        for (const DemoTrack& track : DemoCatalogue())
            if (track.file == name) {
                bytes = std::make_shared<const std::string>(DemoPieceMp3(track.piece));
                behaviour = catalogueBehaviour.load();
            }
    if (!bytes) {
        response.status = 404;
        response.set_content("Not found", "text/plain");
        return;
    }
    auto waitFor = [this](int milliseconds) { WaitWhileServing(milliseconds); };
    if (behaviour == StreamBehaviour::StallBeforeFirstByte) {
        waitFor(60000);
        response.status = 503;
        return;
    }
    if (behaviour == StreamBehaviour::NoContentLength) {
        response.set_chunked_content_provider("audio/mpeg", [bytes](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= bytes->size()) {
                sink.done();
                return true;
            }
            return sink.write(bytes->data() + offset, std::min<std::size_t>(bytes->size() - offset, 16384));
        });
        return;
    }
    if (behaviour == StreamBehaviour::Slowly) {
        response.set_content_provider(bytes->size(), "audio/mpeg",
                                      [bytes, waitFor](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          waitFor(50);
                                          return sink.write(bytes->data() + offset, std::min<std::size_t>(length, 65536));
                                      });
        return;
    }
    const std::size_t half = bytes->size() / 2;
    response.set_content_provider(bytes->size(), "audio/mpeg",
                                  [bytes, behaviour, half, waitFor](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      if (behaviour == StreamBehaviour::CutHalfway && offset >= half) return false;
                                      if (behaviour == StreamBehaviour::PauseHalfway && offset == half) waitFor(2000);
                                      std::size_t end = offset + std::min<std::size_t>(length, 16384);
                                      if (offset < half && (behaviour == StreamBehaviour::CutHalfway || behaviour == StreamBehaviour::PauseHalfway))
                                          end = std::min(end, half);
                                      return sink.write(bytes->data() + offset, end - offset);
                                  });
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
    stopping = true;
    server->http.stop();
    if (serving.joinable()) serving.join();
}

std::vector<std::string> DemoService::RequestLog() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

void DemoService::Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(line);
    if (echoLog) std::fprintf(stderr, "demo service: %s\n", line.c_str());
}
