#pragma once
// The demo service: every host of a VKontakte-style service on one loopback port, told apart
// by the Host header. The login host sets a session cookie for the whole domain; the main host
// answers the audio search page, with tracks only for requests that carry the session; the
// stream hosts csN serve the tracks. Texts are Windows-1251 bytes, as the real service sends.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
struct Response;
}

// The account the service accepts; the player has it built in.
constexpr const char* DemoLoginEmail = "player@muzyka.example";
constexpr const char* DemoLoginPassword = "271828";

struct DemoTrack {
    std::string performer; // Windows-1251 display text
    std::string title;
    int seconds;
    int server;
    int user;
    std::string file;
    int piece; // the demo music it plays; seconds is that piece's length
};

const std::vector<DemoTrack>& DemoCatalogue();
// The tracks whose performer and title hold every word of the query, letters of either case alike.
std::vector<const DemoTrack*> MatchDemoTracks(const std::string& query);
// The results page for a query, in the service's markup; without tracks when signedIn is false.
std::string DemoResultsPage(const std::string& query, bool signedIn);

// How the stream hosts send a file.
enum class StreamBehaviour {
    Whole,                // at once, with its Content-Length
    StallBeforeFirstByte, // no answer at all until the service stops
    CutHalfway,           // the Content-Length of the whole, then the connection closes halfway
    PauseHalfway,         // half, then nothing for two seconds, then the rest
    NoContentLength,      // the whole, in chunks, without a Content-Length
    HalfAfterFirst,       // the whole to the first request, the first half alone to later ones
    Slowly,               // the whole with its Content-Length, 64 KiB every 50 ms
    EmptyBody,            // 200 with an empty body, whatever the bytes
};

// How the search host answers the results page, for trying the program against a bad server.
enum class PageBehaviour {
    Normal,
    NeverAnswer,  // accepts and says nothing until the service stops
    Drip,         // the page one byte every 100 ms
    GzipUnasked,  // gzip-compressed with a Content-Encoding, whatever the request asked for
    Oversized,    // 65 MiB of text after the page
    RedirectToFtp,
};

class DemoService {
  public:
    explicit DemoService(std::string domain);
    ~DemoService();
    // Listens on 127.0.0.1 only, on the given port or a free one (0), serving from a thread of
    // its own; returns the port, or -1 when it could not listen.
    int Start(int port = 0);
    void Stop();
    // One line a request, in arrival order: host, path without the password, and whether it
    // carried the session cookie.
    std::vector<std::string> RequestLog() const;
    // Serves bytes as the track file NAME (".../audio/NAME.mp3") on every stream host. Names
    // of the demo catalogue play its music; any other name is 404 unless served here. Empty
    // bytes make the name 404 again.
    void ServeAudioFile(const std::string& name, std::string bytes, StreamBehaviour behaviour = StreamBehaviour::Whole);
    std::atomic<PageBehaviour> pageBehaviour{PageBehaviour::Normal};
    std::atomic<StreamBehaviour> catalogueBehaviour{StreamBehaviour::Whole}; // how the catalogue's music is sent
    bool echoLog = false; // also print each line on standard error

  private:
    void AnswerResultsPage(std::string page, httplib::Response& response);
    // Waits in small steps, so that stopping the service ends every wait at once.
    void WaitWhileServing(int milliseconds) const;
    struct Server;
    std::string domain;
    std::unique_ptr<Server> server;
    std::thread serving;
    mutable std::mutex mutex;
    std::vector<std::string> log;    // under mutex
    std::set<std::string> sessions;  // under mutex
    struct AudioFile {
        std::shared_ptr<const std::string> bytes; // shared with the answers in progress, never copied
        StreamBehaviour behaviour;
        int requests = 0;
    };
    std::map<std::string, AudioFile> audioFiles; // under mutex
    std::atomic<bool> stopping{false};           // ends stalled answers
    void AnswerAudio(const std::string& name, httplib::Response& response);
    void Record(const std::string& line);
};
