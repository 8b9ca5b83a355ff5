#pragma once
// The service: every host of a VKontakte-style service on one port, told apart by the Host
// header. The login host checks the account and sets a session cookie for the whole domain;
// the main host answers the audio search page from the catalogue; the stream hosts csN send
// the tracks, with their length and in ranges. A layer may be wrapped around it (the demo's
// faults), answering with the service's parts in its place.
#include "account_check.h"
#include "catalogue.h"
#include "login_tries.h"
#include "sessions.h"
#include "../http/http_server.h"
#include "../transcode/transcode_cache.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class Access {
    OpenStreams,    // the demo: searches without the session list nothing, streams need none
    SessionRequired // searches and streams without a valid session get 403 and nothing else
};

// Answers requests in the service's place, with its parts.
class RequestLayer {
  public:
    virtual ~RequestLayer() = default;
    virtual HttpAnswer Answer(const HttpRequest& request) = 0;
    // Whether the request is answered on the I/O thread: only what never waits.
    virtual bool AnswersAtOnce(const HttpRequest& request) = 0;
};

class MusicServer {
  public:
    // The most tracks a results page lists.
    static constexpr std::size_t PageTracks = 112;
    // The most sessions one account keeps: a new login ends its least recently used one.
    static constexpr std::size_t SessionsPerAccount = Sessions::PerAccount;

    MusicServer(std::string domain, Catalogue& catalogue, std::unique_ptr<AccountCheck> accounts, Access access,
                HttpLimits limits = {});
    virtual ~MusicServer();
    // Listens on the address (127.0.0.1 unless told otherwise), on the given port or a free one
    // (0), serving from threads of its own; returns the port, or -1 with listenError set.
    int Start(int port = 0, const std::string& address = "127.0.0.1");
    void Stop();
    std::string listenError;
    // Serves HTTPS only, with the certificate and key of these PEM files; call before Start.
    // False, with listenError set, when they cannot be used.
    bool ServeTls(const std::string& certificateFile, const std::string& keyFile) { return http.ServeTls(certificateFile, keyFile, listenError); }
    // Requests are answered by the layer from now on; call before Start.
    void WrapIn(RequestLayer& layer) { this->layer = &layer; }
    // The last requestLogLines requests, a line each in arrival order: host, path without the
    // password, whether it carried the session cookie, and a layer's note ("fault MODE"). None
    // is kept unless asked for (the demo keeps 10,000).
    std::vector<std::string> RequestLog() const;
    std::size_t requestLogLines = 0; // set before Start
    // Also write a line a request on standard error, when its answer has gone or broke off:
    // client address, host and path, status, the body's bytes sent and time. Set before Start.
    bool echoLog = false;
    // Tracks that are no MP3 go out as MP3 of this bit rate, made on the way and kept in the
    // cache when there is one. Set before Start.
    int mp3Kilobits = 192;
    std::unique_ptr<TranscodeCache> transcodeCache;

    // The plain service's answer.
    HttpAnswer Answer(const HttpRequest& request);
    bool AnswersAtOnce(const HttpRequest& request);

    // Its parts, for a layer. Where a request goes, and whether it may go there: its arrival
    // is logged, with the layer's note.
    enum class Place { Login, Search, Stream, Elsewhere };
    struct Visit {
        Place place = Place::Elsewhere;
        bool signedIn = false;
        bool forbidden = false; // a search or a stream without the session it needs
    };
    Visit Arrive(const HttpRequest& request, const std::string& note = {});
    HttpAnswer AnswerLogin(const HttpRequest& request);
    // The results page for the request's query: without tracks when not signed in.
    std::shared_ptr<const std::string> SearchPage(const HttpRequest& request, bool signedIn);
    // The track a stream request names ("/u620/audio/NAME.mp3": NAME), as the catalogue opens it.
    static std::string StreamedFile(const std::string& path);
    TrackBody OpenTrack(const std::string& file) { return catalogue.Open(file); }
    // A track's answer, in ranges; its whole bytes at once (an MP3 made whole when transcoded).
    HttpAnswer AnswerTrack(const TrackBody& body, const HttpRequest& request);
    std::shared_ptr<const std::string> TrackBytes(const TrackBody& body);
    static HttpAnswer Forbidden();
    static HttpAnswer NotFound();
    // How the service sends bytes from memory: pieces of this many.
    static constexpr std::size_t Piece = 16384;

  private:
    std::string domain;
    std::string loginHost, streamSuffix; // "login.DOMAIN", ".DOMAIN"
    Catalogue& catalogue;
    std::unique_ptr<AccountCheck> accounts;
    Access access;
    Sessions sessions;
    LoginTries loginTries;
    RequestLayer* layer = nullptr;
    HttpServer http;
    mutable std::mutex logMutex;
    std::deque<std::string> log; // under logMutex

    bool IsStreamRequest(const HttpRequest& request) const;
    void Record(std::string line);
    void Echo(const AnsweredRequest& answered) const;
};
