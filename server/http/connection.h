#pragma once
// One client connection of the HTTP front: reads a request, has it answered, sends the answer
// step by step (connection_send.h), and reads the next, until either side ends it.
#include "server_state.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>
#include <type_traits>

namespace front {

// A request that every server on its way reads alike: one Host at most, and a body framed by
// chunks alone or by its length alone (a coding other than "chunked", or both, is how a request
// is smuggled past a proxy that reads it otherwise).
inline bool Unambiguous(const HttpRequest& request) {
    int hosts = 0, codings = 0;
    bool length = false, chunkedOnly = true;
    for (const auto& [name, value] : request.headers) {
        std::string lowered = Lowered(name);
        if (lowered == "host") ++hosts;
        if (lowered == "content-length") length = true;
        if (lowered == "transfer-encoding") {
            ++codings;
            std::string_view coding = value;
            while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
            while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
            chunkedOnly = chunkedOnly && Lowered(coding) == "chunked";
        }
    }
    return hosts <= 1 && (codings == 0 || (codings == 1 && chunkedOnly && !length));
}

// One client connection: reads a request, has it answered, sends the answer step by step, and
// reads the next, until either side ends it. Runs on the I/O thread, but for the answers worked
// out on the pool. Over plain TCP a file goes by sendfile; over TLS it is read and encrypted.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
    static constexpr bool Tls = std::is_same_v<Stream, TlsStream>;
    using std::enable_shared_from_this<Connection<Stream>>::shared_from_this;

  public:
    template <class... Context>
    Connection(HttpServer::State& server, tcp::socket socket, std::string address, int port, Context&... context)
        : server(server), stream(std::move(socket), context...), buffer(server.limits.headerBytes + BodyLimit),
          timer(stream.get_executor()), watch(stream.get_executor()), address(std::move(address)), port(port) {}
    ~Connection() { server.Release(address); }

    void Start() {
        net::dispatch(stream.get_executor(), [self = shared_from_this()] {
            if constexpr (Tls) {
                self->Lowest().expires_after(HandshakeTime);
                self->stream.async_handshake(ssl::stream_base::server, [self](beast::error_code error) {
                    beast::error_code ignored;
                    if (error) self->Lowest().socket().close(ignored); // no TLS, or no more of it
                    else self->ReadRequest();
                });
            } else {
                self->ReadRequest();
            }
        });
    }

  private:
    HttpServer::State& server;
    Stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    net::steady_timer timer; // an answer's own pauses
    net::steady_timer watch; // whether the client still takes what is written
    const std::string address;
    const int port;
    int served = 0;
    std::array<char, 512> discard{}; // what a closing connection still reads
    std::unique_ptr<char[]> filePiece; // a file's bytes on their way through TLS
    std::array<net::const_buffer, 2> writeBuffers; // the head's and the piece's rest, while a write goes on

    // The answer in progress.
    HttpRequest request;
    HttpAnswer answer;
    std::chrono::steady_clock::time_point arrived;
    bool keepAlive = false, closeAfter = false, headOnly = false, pausedBeforePiece = false;
    std::string head;
    std::size_t headSent = 0;
    std::size_t step = 0;
    std::uint64_t stepSent = 0, bodySent = 0;
    const char* piece = nullptr;
    std::size_t pieceSize = 0, pieceSent = 0;
    std::string produced;              // a source's latest piece,
    std::uint64_t producedStart = 0;   // which begins at this byte of its body
    bool writing = false, watching = false, wroteSinceCheck = false;
    int lastQueued = 0; // bytes in the socket's send queue at the last check

    beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream); }

    void ReadRequest() {
        parser.emplace();
        parser->header_limit(std::uint32_t(server.limits.headerBytes));
        parser->body_limit(BodyLimit);
        Lowest().expires_after(server.limits.idle);
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRequest(error); });
    }

    void OnRequest(beast::error_code error) {
        arrived = std::chrono::steady_clock::now();
        request = HttpRequest{};
        request.remoteAddress = address;
        request.remotePort = port;
        request.overTls = Tls;
        keepAlive = false;
        headOnly = false;
        if (error) {
            if (error == http::error::header_limit || error == http::error::buffer_overflow) {
                std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
                return Refuse(seen.find("\r\n") == std::string_view::npos ? 414 : 431);
            }
            if (error == http::error::body_limit) return Refuse(413);
            if (error.category() == beast::error_code(http::error::bad_method).category() &&
                error != http::error::end_of_stream && error != http::error::partial_message)
                return Refuse(400);
            return Close(); // the client left, or sent nothing for too long
        }
        const auto& message = parser->get();
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        std::size_t question = request.target.find('?');
        request.path = PercentDecoded(std::string_view(request.target).substr(0, question), false);
        if (question != std::string::npos) request.query = request.target.substr(question + 1);
        for (const auto& field : message)
            request.headers.emplace_back(std::string_view(field.name_string().data(), field.name_string().size()),
                                         std::string_view(field.value().data(), field.value().size()));
        request.host = WithoutPort(Lowered(request.Header("host")));
        keepAlive = message.keep_alive() && ++served < server.limits.requestsPerConnection;
        headOnly = message.method() == http::verb::head;
        if (request.headers.size() > server.limits.headerCount) return Refuse(431);
        if (!Unambiguous(request)) return Refuse(400);
        if (message.method() != http::verb::get && !headOnly) {
            answer = HttpAnswer{};
            answer.SetText(405, "Method not allowed");
            answer.SetHeader("Allow", "GET, HEAD");
            return Send(message.version());
        }
        int version = message.version();
        if (server.atOnce(request)) {
            answer = Answered();
            return Send(version);
        }
        if (server.queue && server.queued(request)) return Queue(version);
        net::post(*server.pool, [self = shared_from_this(), version] {
            HttpAnswer made = self->Answered();
            net::post(self->stream.get_executor(), [self, version, made = std::move(made)]() mutable {
                self->answer = std::move(made);
                self->Send(version);
            });
        });
    }

    // On the queue's thread, after those before it; 429 at once when too many wait.
    void Queue(int version) {
        if (server.waiting.fetch_add(1) >= HttpServer::QueuedLimit) {
            server.waiting.fetch_sub(1);
            answer = HttpAnswer{};
            answer.SetText(429, StatusText(429));
            answer.SetHeader("Retry-After", "1");
            return Send(version);
        }
        net::post(*server.queue, [self = shared_from_this(), version] {
            HttpAnswer made = self->Answered();
            self->server.waiting.fetch_sub(1);
            net::post(self->stream.get_executor(), [self, version, made = std::move(made)]() mutable {
                self->answer = std::move(made);
                self->Send(version);
            });
        });
    }

    HttpAnswer Answered() {
        try {
            return server.handler(request);
        } catch (...) {
            HttpAnswer failed;
            failed.SetText(500, "Internal server error");
            return failed;
        }
    }

    // A request that is not answered by the handler: its error at once, then the end.
    void Refuse(int status) {
        if (request.method.empty()) request.method = "-";
        keepAlive = false;
        answer = HttpAnswer{};
        answer.SetText(status, StatusText(status));
        Send(11);
    }

    void Send(int version);

    // Takes the answer's next step: a piece of its body, a wait, or its end.
    void NextPiece();

    // What the source made that is still to go, or, when all of it has gone, its next piece,
    // made on the pool while the connection waits.
    void SendProduced(const AnswerStep& now, std::uint64_t size);

    // A file's bytes go from the page cache to the socket (sendfile), the head just before them
    // in the same segments (MSG_MORE), for as long as the socket takes them; then a wait until
    // it can take more.
    void SendFromFile(const AnswerStep& now, std::uint64_t size);

    // Over TLS: the file's next piece read into memory, then written as any other.
    void SendFileThroughTls(const AnswerStep& now, std::uint64_t size);

    void WaitUntilWritable();

    void WriteOut(const char* bytes, std::size_t size);

    // As much of the head and the piece as the socket takes now.
    void WriteSome();

    void OnWritten(beast::error_code error, std::size_t written);

    // A client that reads slowly is never cut off: the answer ends only when, over a whole idle
    // time, no write went through and the socket's send queue did not shrink, so the client
    // took no byte at all. (The kernel wakes a waiting write only once a third of a large send
    // queue has drained, which a slow reader may take longer than that to do.)
    void StartWatching();

    void WatchAgain();

    void OnWatch(beast::error_code error);

    int Queued();

    void Finish(bool complete);

    // Ends the connection: sends what is left, reads what the client still sends for a moment,
    // then closes.
    // Over TLS the end is said first (close_notify), and the client's own end is waited for.
    void Close() {
        beast::error_code ignored;
        if (!Lowest().socket().is_open()) return;
        Lowest().expires_after(LingeringClose);
        if constexpr (Tls) {
            stream.async_shutdown([self = shared_from_this()](beast::error_code) {
                beast::error_code ignored;
                self->Lowest().socket().close(ignored);
            });
        } else {
            Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
            Drain();
        }
    }

    void Drain() {
        Lowest().async_read_some(net::buffer(discard), [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (!error) return self->Drain();
            beast::error_code ignored;
            self->Lowest().socket().close(ignored);
        });
    }
};

} // namespace front
