#pragma once
// The demo service: every host of a VKontakte-style service on one loopback port, told apart
// by the Host header. The login host sets a session cookie for the whole domain; the main host
// answers the audio search page, with tracks only for requests that carry the session; the
// stream hosts csN serve the tracks. Texts are Windows-1251 bytes, as the real service sends.
#include "misbehaviour.h"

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

class DemoService {
  public:
    explicit DemoService(std::string domain);
    ~DemoService();
    // Listens on 127.0.0.1 only, on the given port or a free one (0), serving from a thread of
    // its own; returns the port, or -1 when it could not listen.
    int Start(int port = 0);
    void Stop();
    // One line a request, in arrival order: host, path without the password, whether it
    // carried the session cookie, and "fault MODE" when a fault set here answered it.
    std::vector<std::string> RequestLog() const;
    // Serves bytes as the track file NAME (".../audio/NAME.mp3") on every stream host. Names
    // of the demo catalogue play its music; any other name is 404 unless served here. Empty
    // bytes make the name 404 again.
    void ServeAudioFile(const std::string& name, std::string bytes, Behaviour behaviour = Behaviour::Normal);
    // Answers every request whose host and path ("cs51.demo.localhost/u620/audio/x.mp3") hold
    // where as the behaviour says, from now on; Normal ends that. Of several, the first set wins.
    // "/gsearch.php" is the search, "/audio/" every stream, "cs51." one stream host.
    void Misbehave(const std::string& where, Behaviour behaviour);
    // One stream host in every (csN with N % every == 0) answers each request with another fault
    // that breaks or slows a transfer, in turn; 0 ends that.
    void MisbehaveOneHostIn(int every);
    bool echoLog = false; // also print each line on standard error

  private:
    struct Server;
    std::string domain;
    std::unique_ptr<Server> server;
    std::thread serving;
    mutable std::mutex mutex;
    std::vector<std::string> log;    // under mutex
    std::set<std::string> sessions;  // under mutex
    struct AudioFile {
        std::shared_ptr<const std::string> bytes; // shared with the answers in progress, never copied
        Behaviour behaviour;
        int requests = 0;
    };
    std::map<std::string, AudioFile> audioFiles; // under mutex
    struct Rule {
        std::string where;
        Behaviour behaviour;
        int requests = 0;
    };
    std::vector<Rule> rules;           // under mutex
    int hostileEvery = 0;              // under mutex
    int hostileRequests = 0;           // under mutex
    std::atomic<bool> stopping{false}; // ends stalled answers
    // A track file as a rule's behaviour says, or else as it is served.
    void AnswerAudio(const std::string& name, Behaviour behaviour, int earlier, const httplib::Request& request,
                     httplib::Response& response);
    // The behaviour of the first rule that matches, and how many requests it answered before.
    Behaviour RuleFor(const std::string& whereKey, int& earlierRequests);
    void Record(const std::string& line);
};
