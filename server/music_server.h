#pragma once
// The server: every host of a VKontakte-style service on one port, told apart by the Host
// header. The login host checks the account and sets a session cookie for the whole domain;
// the main host answers the audio search page from the catalogue; the stream hosts csN send
// the tracks, with their length and in ranges. Any request can be made to misbehave, so that
// the player can be tried against a bad server.
#include "catalogue.h"
#include "transcode/transcode_cache.h"
#include "http_server.h"
#include "demo/fault_rules.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Whom the login lets in.
class AccountCheck {
  public:
    virtual ~AccountCheck() = default;
    virtual bool Accepts(const std::string& email, const std::string& password) = 0; // UTF-8
    // What a session of the account holds on to: it changes when the password does, and is ""
    // once the account is gone. A session whose stamp is no longer its account's has ended.
    virtual std::string Stamp(const std::string&) { return "always"; }
    // Sessions kept across restarts, by a digest of their token (the token itself is never
    // stored): kept or refreshed with the time of their last use, forgotten, read back.
    struct StoredSession {
        std::string tokenDigest, account;
        std::int64_t usedAt = 0; // seconds since the epoch
    };
    virtual void KeepSession(const StoredSession&) {}
    virtual void ForgetSession(const std::string&) {}
    virtual std::vector<StoredSession> StoredSessions() { return {}; }
};

enum class Access {
    OpenStreams,    // the demo: searches without the session list nothing, streams need none
    SessionRequired // searches and streams without a valid session get 403 and nothing else
};

class MusicServer {
  public:
    // The most tracks a results page lists.
    static constexpr std::size_t PageTracks = 112;

    // The most sessions one account keeps: a new login ends its least recently used one.
    static constexpr std::size_t SessionsPerAccount = 64;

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
    // The last requestLogLines requests, a line each in arrival order: host, path without the
    // password, whether it carried the session cookie, and "fault MODE" when a fault set here
    // answered it. None is kept unless asked for (the demo keeps 10,000).
    std::vector<std::string> RequestLog() const;
    std::size_t requestLogLines = 0; // set before Start
    // Serves bytes as the track file NAME (".../audio/NAME.mp3") on every stream host, before
    // the catalogue. Empty bytes make the name 404.
    void ServeAudioFile(const std::string& name, std::string bytes, Behaviour behaviour = Behaviour::Normal);
    // Answers every request whose host and path ("cs51.demo.localhost/u620/audio/x.mp3") hold
    // where as the behaviour says, from now on; Normal ends that. Of several, the first set wins.
    // "/gsearch.php" is the search, "/audio/" every stream, "cs51." one stream host.
    void Misbehave(const std::string& where, Behaviour behaviour);
    // One stream host in every (csN with N % every == 0) answers each request with another fault
    // that breaks or slows a transfer, in turn; 0 ends that.
    void MisbehaveOneHostIn(int every);
    // Also write a line a request on standard error, when its answer has gone or broke off:
    // client address, host and path, status, the body's bytes sent and time. Set before Start.
    bool echoLog = false;
    // Tracks that are no MP3 go out as MP3 of this bit rate, made on the way and kept in the
    // cache when there is one. Set before Start.
    int mp3Kilobits = 192;
    std::unique_ptr<TranscodeCache> transcodeCache;

  private:
    std::string domain;
    std::string loginHost, streamSuffix; // "login.DOMAIN", ".DOMAIN"
    Catalogue& catalogue;
    std::unique_ptr<AccountCheck> accounts;
    Access access;
    HttpServer http;
    mutable std::mutex mutex;
    std::deque<std::string> log; // under mutex
    struct Session {
        std::string account;
        std::string stamp;          // the account's, at the login
        std::uint64_t lastUsed = 0; // a count of uses, for the least recently used
        std::int64_t usedAt = 0;    // seconds since the epoch, as last stored
    };
    std::unordered_map<std::string, Session> sessions;             // by token digest, under mutex
    std::unordered_map<std::string, std::size_t> sessionsOfAccount; // under mutex
    std::uint64_t sessionUses = 0;                                  // under mutex
    struct FailedLogins {
        int count = 0;
        std::chrono::steady_clock::time_point nextAllowed;
    };
    std::map<std::string, FailedLogins> failedLogins; // by client address, under mutex
    struct AccountTries {
        int count = 0;
        std::chrono::steady_clock::time_point windowStart;
    };
    std::map<std::string, AccountTries> accountTries; // by e-mail, this minute's, under mutex
    // The addresses each account logged in from: their tries are never held back.
    std::map<std::string, std::set<std::string>> knownAddresses; // under mutex
    FaultRules faults;

    HttpAnswer Answer(const HttpRequest& request);
    HttpAnswer AnswerLogin(const HttpRequest& request);
    HttpAnswer AnswerAudio(const std::string& name, Behaviour behaviour, int earlier, const HttpRequest& request);
    // Whether the request is answered on the I/O thread: a stream of a catalogue that opens at
    // once, with no fault set that could answer it.
    bool AnswersAtOnce(const HttpRequest& request);
    static std::string AudioFileName(const std::string& path); // of a stream request
    bool IsStreamRequest(const HttpRequest& request) const;
    bool SignedIn(const HttpRequest& request);
    void AddSession(const std::string& digest, const std::string& account, const std::string& stamp, std::int64_t usedAt);
    void EndSession(const std::string& digest); // under mutex
    void Record(std::string line);
    void Echo(const AnsweredRequest& answered) const;
};
