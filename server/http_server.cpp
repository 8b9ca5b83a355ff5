#include "http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

constexpr int PoolThreads = 8;
constexpr std::size_t FilePiece = std::size_t(1) << 20; // the most one sendfile call is asked for
constexpr std::size_t BodyLimit = 65536; // a request's body, which nothing reads
// How long a closing connection reads what its client still sends, so that the client gets
// the answer before the connection's end rather than a reset.
constexpr auto LingeringClose = std::chrono::seconds(2);
// A TLS client has this long to finish its handshake.
constexpr auto HandshakeTime = std::chrono::seconds(10);
// A file's bytes that go through TLS are read and encrypted this many at a time.
constexpr std::size_t TlsFilePiece = std::size_t(1) << 16;

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return lowered;
}

std::string WithoutPort(const std::string& host) {
    if (host.starts_with("[")) return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.rfind(':'));
}

bool IsBody(const AnswerStep& step) {
    return step.kind == AnswerStep::Kind::Send || step.kind == AnswerStep::Kind::SendFile ||
           step.kind == AnswerStep::Kind::Produce;
}

} // namespace

struct HttpServer::State {
    Handler handler;
    AnswersAtOnce atOnce;
    HttpLimits limits;
    std::function<void(const AnsweredRequest&)> answered; // copied at Start
    std::unique_ptr<ssl::context> tls;                     // set before Start: every connection speaks TLS

    std::mutex countsMutex;
    std::unordered_map<std::string, std::size_t> perAddress; // open connections, under countsMutex
    std::size_t open = 0;                                    // under countsMutex

    // Destroyed in reverse: the pool's waiting tasks and then the acceptor go before the
    // io_context whose sockets they hold.
    net::io_context io;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    tcp::acceptor acceptor{io};
    net::steady_timer acceptPause{io};
    std::unique_ptr<net::thread_pool> pool;
    std::vector<std::thread> threads;
    bool stopped = false;

    void Accept();
    void Admit(tcp::socket socket);
    void Release(const std::string& address);
};

namespace {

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
        net::post(*server.pool, [self = shared_from_this(), version] {
            HttpAnswer made = self->Answered();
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

    void Send(int version) {
        bool chunked = false;
        for (const auto& [name, value] : answer.headers) chunked |= name == "Transfer-Encoding";
        bool bodiless = answer.status == 304 || answer.status == 204;
        closeAfter = !keepAlive || (!answer.contentLength && !chunked && !bodiless);
        for (const AnswerStep& each : answer.steps)
            closeAfter |= each.kind == AnswerStep::Kind::Reset || each.kind == AnswerStep::Kind::Close;
        head.clear();
        if (answer.sendsHead) {
            head = "HTTP/1.1 " + std::to_string(answer.status) + " " + StatusText(answer.status) + "\r\n";
            for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
            if (answer.contentLength && !bodiless) head += "Content-Length: " + std::to_string(*answer.contentLength) + "\r\n";
            if (closeAfter) head += "Connection: close\r\n";
            else if (version == 10) head += "Connection: keep-alive\r\n";
            head += "\r\n";
        }
        headSent = 0;
        step = 0;
        stepSent = bodySent = 0;
        produced.clear();
        producedStart = 0;
        pausedBeforePiece = false;
        Lowest().expires_never(); // the writes have their own watch
        NextPiece();
    }

    // Takes the answer's next step: a piece of its body, a wait, or its end.
    void NextPiece() {
        const std::vector<AnswerStep>& steps = answer.steps;
        while (step < steps.size() && IsBody(steps[step]) && (headOnly || stepSent >= steps[step].length)) {
            ++step;
            stepSent = 0;
        }
        if (step == steps.size() || !IsBody(steps[step])) {
            if (headSent < head.size()) return WriteOut(nullptr, 0); // the head goes before a wait or an end
            if (step == steps.size()) return Finish(true);
            const AnswerStep& now = steps[step];
            if (now.kind == AnswerStep::Kind::Wait) {
                timer.expires_after(now.pause);
                return timer.async_wait([self = shared_from_this()](beast::error_code error) {
                    if (error) return;
                    ++self->step;
                    self->NextPiece();
                });
            }
            if (now.kind == AnswerStep::Kind::Reset) {
                beast::error_code ignored;
                Lowest().socket().set_option(net::socket_base::linger(true, 0), ignored);
                Lowest().socket().close(ignored);
            }
            return Finish(true);
        }
        const AnswerStep& now = steps[step];
        if (now.pause.count() > 0 && !pausedBeforePiece) {
            pausedBeforePiece = true;
            timer.expires_after(now.pause);
            return timer.async_wait([self = shared_from_this()](beast::error_code error) {
                if (!error) self->NextPiece();
            });
        }
        pausedBeforePiece = false;
        std::uint64_t size = now.length - stepSent;
        if (now.piece > 0) size = std::min<std::uint64_t>(size, now.piece);
        if (now.kind == AnswerStep::Kind::Send) return WriteOut(now.bytes->data() + now.offset + stepSent, std::size_t(size));
        if (now.kind == AnswerStep::Kind::Produce) return SendProduced(now, size);
        SendFromFile(now, size);
    }

    // What the source made that is still to go, or, when all of it has gone, its next piece,
    // made on the pool while the connection waits.
    void SendProduced(const AnswerStep& now, std::uint64_t size) {
        std::uint64_t wanted = now.offset + stepSent;
        if (wanted >= producedStart && wanted < producedStart + produced.size()) {
            std::uint64_t left = producedStart + produced.size() - wanted;
            return WriteOut(produced.data() + (wanted - producedStart), std::size_t(std::min(size, left)));
        }
        net::post(*server.pool, [self = shared_from_this(), source = now.source] {
            std::string next;
            bool more = source->Next(next);
            net::post(self->stream.get_executor(), [self, more, next = std::move(next)]() mutable {
                if (!more && next.empty()) return self->Finish(false); // the source ended before its length
                self->producedStart += self->produced.size();
                self->produced = std::move(next);
                self->NextPiece();
            });
        });
    }

    // A file's bytes go from the page cache to the socket (sendfile), the head just before them
    // in the same segments (MSG_MORE), for as long as the socket takes them; then a wait until
    // it can take more.
    void SendFromFile(const AnswerStep& now, std::uint64_t size) {
        if constexpr (Tls) return SendFileThroughTls(now, size);
        int socket = Lowest().socket().native_handle();
        beast::error_code ignored;
        Lowest().socket().native_non_blocking(true, ignored);
        while (headSent < head.size()) {
            ssize_t sent = ::send(socket, head.data() + headSent, head.size() - headSent, MSG_MORE | MSG_NOSIGNAL);
            if (sent <= 0) return sent < 0 && errno == EAGAIN ? WaitUntilWritable() : Finish(false);
            headSent += std::size_t(sent);
        }
        while (size > 0) {
            off_t offset = off_t(now.offset + stepSent);
            ssize_t sent = ::sendfile(socket, now.file->descriptor, &offset, std::size_t(std::min<std::uint64_t>(size, FilePiece)));
            if (sent < 0 && errno == EAGAIN) return WaitUntilWritable();
            if (sent <= 0) return Finish(false); // the client left, or the file shrank under us
            stepSent += std::uint64_t(sent);
            bodySent += std::uint64_t(sent);
            size -= std::uint64_t(sent);
            wroteSinceCheck = true;
        }
        NextPiece();
    }

    // Over TLS: the file's next piece read into memory, then written as any other.
    void SendFileThroughTls(const AnswerStep& now, std::uint64_t size) {
        if (!filePiece) filePiece = std::make_unique<char[]>(TlsFilePiece);
        ssize_t read = ::pread(now.file->descriptor, filePiece.get(), std::size_t(std::min<std::uint64_t>(size, TlsFilePiece)),
                               off_t(now.offset + stepSent));
        if (read <= 0) return Finish(false); // the file shrank under us
        WriteOut(filePiece.get(), std::size_t(read));
    }

    void WaitUntilWritable() {
        StartWatching();
        Lowest().socket().async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code error) {
            self->writing = false;
            if (error) return self->Finish(false);
            self->NextPiece();
        });
    }

    void WriteOut(const char* bytes, std::size_t size) {
        piece = bytes;
        pieceSize = size;
        pieceSent = 0;
        WriteSome();
    }

    // As much of the head and the piece as the socket takes now.
    void WriteSome() {
        writeBuffers = {net::buffer(head.data() + headSent, head.size() - headSent), net::buffer(piece + pieceSent, pieceSize - pieceSent)};
        // No empty buffer first: TLS would write it alone, nothing at all, again and again. The
        // buffers are the connection's own: the write reads them until it completes.
        std::size_t first = writeBuffers[0].size() == 0 ? 1 : 0, count = writeBuffers[1].size() == 0 ? 1 : 2 - first;
        StartWatching();
        stream.async_write_some(std::span(writeBuffers.data() + first, count), [self = shared_from_this()](beast::error_code error, std::size_t written) {
            self->OnWritten(error, written);
        });
    }

    void OnWritten(beast::error_code error, std::size_t written) {
        writing = false;
        if (error) return Finish(false);
        wroteSinceCheck = true;
        std::size_t ofHead = std::min(written, head.size() - headSent);
        headSent += ofHead;
        written -= ofHead;
        pieceSent += written;
        stepSent += written;
        bodySent += written;
        if (headSent < head.size() || pieceSent < pieceSize) return WriteSome();
        NextPiece();
    }

    // A client that reads slowly is never cut off: the answer ends only when, over a whole idle
    // time, no write went through and the socket's send queue did not shrink, so the client
    // took no byte at all. (The kernel wakes a waiting write only once a third of a large send
    // queue has drained, which a slow reader may take longer than that to do.)
    void StartWatching() {
        writing = true;
        if (watching) return;
        watching = true;
        wroteSinceCheck = false;
        lastQueued = Queued();
        WatchAgain();
    }

    void WatchAgain() {
        watch.expires_after(server.limits.idle);
        watch.async_wait([self = shared_from_this()](beast::error_code error) { self->OnWatch(error); });
    }

    void OnWatch(beast::error_code error) {
        if (error || !writing) {
            watching = false;
            return;
        }
        int queued = Queued();
        if (wroteSinceCheck || queued < lastQueued) {
            wroteSinceCheck = false;
            lastQueued = queued;
            return WatchAgain();
        }
        watching = false;
        beast::error_code ignored;
        Lowest().socket().cancel(ignored); // the write ends as aborted
    }

    int Queued() {
        int queued = 0;
        if (ioctl(Lowest().socket().native_handle(), SIOCOUTQ, &queued) != 0) queued = 0;
        return queued;
    }

    void Finish(bool complete) {
        if (server.answered) {
            double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - arrived).count();
            server.answered(AnsweredRequest{request, answer.sendsHead ? answer.status : 0, bodySent, milliseconds, answer.note,
                                            complete});
        }
        watch.cancel();
        answer = HttpAnswer{};
        head.clear();
        if (!complete || closeAfter) return Close();
        ReadRequest();
    }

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

} // namespace

void HttpServer::State::Accept() {
    acceptor.async_accept(io, [this](beast::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted || !acceptor.is_open()) return;
        if (error) { // out of descriptors, most likely: try again in a moment rather than spin
            acceptPause.expires_after(std::chrono::milliseconds(100));
            acceptPause.async_wait([this](beast::error_code waitError) {
                if (!waitError) Accept();
            });
            return;
        }
        Admit(std::move(socket));
        Accept();
    });
}

void HttpServer::State::Admit(tcp::socket socket) {
    beast::error_code error;
    tcp::endpoint remote = socket.remote_endpoint(error);
    if (error) return;
    net::ip::address peer = remote.address();
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) peer = net::ip::make_address_v4(net::ip::v4_mapped, peer.to_v6());
    std::string address = peer.to_string();
    {
        std::lock_guard<std::mutex> lock(countsMutex);
        std::size_t& fromThere = perAddress[address];
        if (open >= limits.connections || fromThere >= limits.connectionsPerAddress) {
            if (fromThere == 0) perAddress.erase(address);
            return; // closed as the socket goes
        }
        ++fromThere;
        ++open;
    }
    socket.set_option(tcp::no_delay(true), error);
    if (tls) std::make_shared<Connection<TlsStream>>(*this, std::move(socket), std::move(address), remote.port(), *tls)->Start();
    else std::make_shared<Connection<PlainStream>>(*this, std::move(socket), std::move(address), remote.port())->Start();
}

void HttpServer::State::Release(const std::string& address) {
    std::lock_guard<std::mutex> lock(countsMutex);
    --open;
    auto found = perAddress.find(address);
    if (found != perAddress.end() && --found->second == 0) perAddress.erase(found);
}

HttpServer::HttpServer(Handler handler, AnswersAtOnce atOnce, HttpLimits limits) : state(std::make_unique<State>()) {
    state->handler = std::move(handler);
    state->atOnce = std::move(atOnce);
    state->limits = limits;
}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::ServeTls(const std::string& certificateFile, const std::string& keyFile, std::string& error) {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    beast::error_code failed;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                         failed);
    if (!failed) context->use_certificate_chain_file(certificateFile, failed);
    if (failed) {
        error = "cannot use the certificate " + certificateFile + ": " + failed.message();
        return false;
    }
    context->use_private_key_file(keyFile, ssl::context::pem, failed);
    if (failed) {
        error = "cannot use the key " + keyFile + ": " + failed.message();
        return false;
    }
    if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
        error = "the key " + keyFile + " is not the certificate's";
        return false;
    }
    state->tls = std::move(context);
    return true;
}

int HttpServer::Start(const std::string& address, int port, std::string& error) {
    beast::error_code failed;
    net::ip::address ip = net::ip::make_address(address, failed);
    if (failed) {
        error = address + " is no address to listen on";
        return -1;
    }
    tcp::endpoint endpoint(ip, std::uint16_t(port));
    tcp::acceptor& acceptor = state->acceptor;
    acceptor.open(endpoint.protocol(), failed);
    // Lets a restart listen at once past the last run's closing connections; on Linux it never
    // lets a second server listen on a port in use.
    if (!failed) acceptor.set_option(net::socket_base::reuse_address(true), failed);
    if (!failed) acceptor.bind(endpoint, failed);
    if (failed == net::error::address_in_use) {
        error = "port " + std::to_string(port) + " is in use";
        return -1;
    }
    if (!failed) acceptor.listen(state->limits.backlog, failed);
    if (failed) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + failed.message();
        return -1;
    }
    int bound = acceptor.local_endpoint().port();
    state->answered = answered;
    state->pool = std::make_unique<net::thread_pool>(PoolThreads);
    state->work.emplace(state->io.get_executor());
    state->Accept();
    state->threads.emplace_back([this] { state->io.run(); });
    return bound;
}

void HttpServer::Stop() {
    if (state->stopped) return;
    state->stopped = true;
    state->io.stop();
    for (std::thread& thread : state->threads) thread.join();
    state->threads.clear();
    // Answers being worked out are finished (none waits long); what they send back is dropped
    // with the io_context.
    if (state->pool) state->pool->join();
    beast::error_code ignored;
    state->acceptor.close(ignored);
}
