#pragma once
// Inside the HTTP front: what the listener and its connections share, with the names of the
// libraries they are built on.
#include "http_server.h"
#include "tls_stream.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/ssl.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = front::TlsStream;

namespace front {

constexpr int PoolThreads = 8;
// Connections that must have closed since the most there were before the heap is trimmed.
constexpr std::size_t TrimAfterConnections = 32;
constexpr std::size_t FilePiece = std::size_t(1) << 20; // the most one sendfile call is asked for
constexpr std::size_t BodyLimit = 65536; // a request's body, which nothing reads
// How long a closing connection reads what its client still sends, so that the client gets
// the answer before the connection's end rather than a reset.
constexpr auto LingeringClose = std::chrono::seconds(2);
// A TLS client has this long to finish its handshake.
constexpr auto HandshakeTime = std::chrono::seconds(10);
// TLS 1.2's suites and the key exchange groups of every version, as Mozilla's settings for
// modern servers name them.
constexpr const char* TlsTwelveSuites = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                        "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* TlsGroups = "X25519:P-256:P-384";
// A file's bytes that go through TLS are read and encrypted this many at a time.
constexpr std::size_t TlsFilePiece = std::size_t(1) << 16;

inline std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return lowered;
}

inline std::string WithoutPort(const std::string& host) {
    if (host.starts_with("[")) return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.rfind(':'));
}

inline bool IsBody(const AnswerStep& step) {
    return step.kind == AnswerStep::Kind::Send || step.kind == AnswerStep::Kind::SendFile ||
           step.kind == AnswerStep::Kind::Produce;
}

} // namespace front

struct HttpServer::State {
    Handler handler;
    AnswersAtOnce atOnce;
    HttpLimits limits;
    std::function<void(const AnsweredRequest&)> answered; // copied at Start
    std::unique_ptr<ssl::context> tls;                     // set before Start: every connection speaks TLS

    std::mutex countsMutex;
    std::unordered_map<std::string, std::size_t> perAddress; // open connections, under countsMutex
    std::size_t open = 0;                                    // under countsMutex
    std::size_t peakSinceTrim = 0;                           // under countsMutex: the most open since the last trim
    bool trimWaiting = false;                                // under countsMutex: a trim is on its way

    // Destroyed in reverse: the pool's waiting tasks and then the acceptor go before the
    // io_context whose sockets they hold.
    net::io_context io;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    tcp::acceptor acceptor{io};
    net::steady_timer acceptPause{io};
    net::steady_timer trimTimer{io};
    std::unique_ptr<net::thread_pool> pool;
    std::function<bool(const HttpRequest&)> queued; // copied at Start
    std::unique_ptr<net::thread_pool> queue;        // one thread: the queued requests, in turn
    std::atomic<int> waiting{0};                    // queued requests not yet answered
    std::vector<std::thread> threads;
    bool stopped = false;

    void Accept();
    void Admit(tcp::socket socket);
    // A client of this machine may speak plain HTTP to a server that speaks TLS to the network:
    // its first byte tells which (a TLS handshake begins with 22).
    void TellPlainFromTls(tcp::socket socket, std::string address, int port);
    void StartConnection(tcp::socket socket, std::string address, int port, bool tls);
    void Release(const std::string& address);
    void TrimSoon();
};

