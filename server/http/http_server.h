#pragma once
// The HTTP/1.1 front of the server. One thread of event-driven I/O owns every connection, so a
// slow, idle or half-sent one costs a socket and a little memory, never a thread; answers that
// may take a while (a login's hash, a search, a piece composed on demand) are worked out on a
// small pool and sent from there. An answer is written as fast as its client takes it, and a
// connection ends only when its client has neither sent nor taken a byte for the idle time.
#include "http_message.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct HttpLimits {
    std::size_t headerBytes = 8192;         // the request line and headers together: 414 or 431 past it
    std::size_t headerCount = 100;          // 431 past it
    std::size_t connectionsPerAddress = 64; // more from one client address are closed at once
    std::size_t connections = 20000;
    std::chrono::seconds idle{60};
    std::size_t sendBufferBytes = 0; // a connection's socket send buffer; 0: the system's, which grows as it likes
    int requestsPerConnection = 1000;
    int backlog = 1024;
};

// What the log is told when an answer has gone, or broke off.
struct AnsweredRequest {
    const HttpRequest& request;
    int status;
    std::uint64_t bodyBytes; // sent, not promised
    double milliseconds;     // from the request's arrival
    const std::string& note;
    bool complete;
};

class HttpServer {
  public:
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;
    // Whether a request is answered on the I/O thread that read it: only what never waits.
    using AnswersAtOnce = std::function<bool(const HttpRequest&)>;

    HttpServer(Handler handler, AnswersAtOnce atOnce, HttpLimits limits = {});
    ~HttpServer();
    // Listens on the address and port (0: a free one) and serves from threads of its own; the
    // port, or -1 with error set ("port 8470 is in use").
    int Start(const std::string& address, int port, std::string& error);
    // Every connection speaks TLS (1.2 or 1.3) with the certificate and key of these PEM files;
    // call before Start. False, with error set, when they cannot be used.
    bool ServeTls(const std::string& certificateFile, const std::string& keyFile, std::string& error);
    // Ends every connection and waits for the threads; answers being worked out are finished
    // first. Idempotent.
    void Stop();
    // Told on an I/O thread once an answer has gone or broke off; set before Start.
    std::function<void(const AnsweredRequest&)> answered;
    // Requests for which it says true (logins, whose check of a password's hash takes a core
    // for a while) are answered one at a time on a thread of their own, never on the pool that
    // answers searches and streams; at most QueuedLimit wait there, and one more is answered
    // 429 at once. Set before Start.
    std::function<bool(const HttpRequest&)> queued;
    static constexpr int QueuedLimit = 16;

    struct State;

  private:
    std::unique_ptr<State> state;
};
