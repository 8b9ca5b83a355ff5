#pragma once
// TLS over a connection's TCP stream, with OpenSSL driven directly: what a connection holds is
// OpenSSL's own state (its record buffers given back whenever no record is half read or
// written), a small buffer for what arrives, and the encrypted bytes of a write while it goes
// out. Asio's TLS stream keeps four buffers of a whole record each for the life of every
// connection, 70 KB for one that only ever sends half a request.
#include <utility> // before Asio, whose coroutine header wants std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>

namespace front {

class TlsStream {
  public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using next_layer_type = boost::beast::tcp_stream;

    TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete; // OpenSSL holds the stream's address
    TlsStream& operator=(const TlsStream&) = delete;

    executor_type get_executor() { return next.get_executor(); }
    next_layer_type& next_layer() { return next; }

    // The server's side of the handshake.
    template <class Handler> auto async_handshake(boost::asio::ssl::stream_base::handshake_type, Handler&& handler) {
        return Run<false>([this](std::size_t& done, boost::system::error_code& failure) {
            done = 0;
            return Ended(SSL_do_handshake(ssl), failure);
        }, std::forward<Handler>(handler));
    }

    // Some of the client's text: what OpenSSL holds already, or the next record that arrives.
    template <class Buffers, class Handler> auto async_read_some(const Buffers& buffers, Handler&& handler) {
        boost::asio::mutable_buffer into;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); into.size() == 0 && it != boost::asio::buffer_sequence_end(buffers); ++it)
            into = *it;
        return Run<true>([this, into](std::size_t& done, boost::system::error_code& failure) {
            done = 0;
            return into.size() == 0 || Ended(SSL_read_ex(ssl, into.data(), into.size(), &done), failure);
        }, std::forward<Handler>(handler));
    }

    // All of the buffers, encrypted and sent.
    template <class Buffers, class Handler> auto async_write_some(const Buffers& buffers, Handler&& handler) {
        std::size_t total = 0;
        boost::system::error_code failure;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); !failure && it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::const_buffer piece = *it;
            std::size_t written = 0;
            if (piece.size() == 0) continue;
            if (!ssl) failure = boost::asio::error::no_memory;
            else if (ERR_clear_error(); SSL_write_ex(ssl, piece.data(), piece.size(), &written) != 1) Ended(0, failure);
            total += written;
        }
        if (total > 0) failure = {}; // the error comes with the next write
        return Run<true>([total, failure](std::size_t& done, boost::system::error_code& ended) {
            done = total;
            ended = failure;
            return true;
        }, std::forward<Handler>(handler));
    }

    // Says the end (close_notify) and waits for the client's, or for its connection's end.
    template <class Handler> auto async_shutdown(Handler&& handler) {
        return Run<false>([this](std::size_t& done, boost::system::error_code& failure) {
            done = 0;
            int said = SSL_shutdown(ssl);
            return Ended(said == 0 ? SSL_shutdown(ssl) : said, failure); // 0: said, the client's to come
        }, std::forward<Handler>(handler));
    }

  private:
    struct Bytes; // OpenSSL's reading and writing end (one BIO), given this stream's bytes

    // One step of OpenSSL (attempt: true once it has ended, with the bytes done or the
    // failure), tried again with what arrives for as long as it waits for more; what it made to
    // send goes out before the handler hears. The handler always runs later, never inside the
    // call that began the step.
    // Counted: the handler hears the bytes done too (a read or a write).
    template <bool Counted, class Attempt, class Handler> auto Run(Attempt attempt, Handler&& handler);
    template <class Attempt, bool Counted> struct Step;

    // Whether a step that gave result (1: done) has ended, and its failure if it has; false
    // when OpenSSL only waits for what is to arrive.
    bool Ended(int result, boost::system::error_code& failure);
    // Keeps no large buffer of written bytes once they have gone.
    void Sent();

    boost::beast::tcp_stream next;
    SSL* ssl = nullptr;
    std::array<unsigned char, 2048> incoming{}; // arrived, from incomingStart to incomingEnd not yet taken
    std::size_t incomingStart = 0, incomingEnd = 0;
    bool incomingEnded = false; // the client ended its side of the connection
    std::string outgoing;       // encrypted, to be sent
};

// A step of Run: tried, then repeated with each read, each sending of what it made before.
template <class Attempt, bool Counted> struct TlsStream::Step {
    enum class Stage { Posted, Trying, Reading, Sending };
    TlsStream& stream;
    Attempt attempt;
    Stage stage = Stage::Posted;
    bool done = false;
    std::size_t bytes = 0;
    boost::system::error_code failure{};

    template <class Self> void Complete(Self& self, boost::system::error_code error) {
        if constexpr (Counted) self.complete(error, error ? 0 : bytes);
        else self.complete(error);
    }

    template <class Self> void operator()(Self& self, boost::system::error_code error = {}, std::size_t moved = 0) {
        namespace net = boost::asio;
        TlsStream& s = stream;
        switch (stage) {
        case Stage::Posted: // so that no handler runs inside the call that began the step
            stage = Stage::Trying;
            return net::post(s.get_executor(), std::move(self));
        case Stage::Reading:
            if (error == net::error::eof) s.incomingEnded = true;
            else if (error) return Complete(self, error);
            s.incomingEnd += moved;
            break;
        case Stage::Sending:
            s.Sent();
            if (error) return Complete(self, error);
            if (done) return Complete(self, failure);
            break;
        case Stage::Trying:
            break;
        }
        if (!s.ssl) {
            failure = net::error::no_memory;
            done = true;
        } else {
            ERR_clear_error();
            done = attempt(bytes, failure);
        }
        if (!s.outgoing.empty()) { // what it made goes out first: the client may wait for it
            stage = Stage::Sending;
            return net::async_write(s.next, net::buffer(s.outgoing), std::move(self));
        }
        if (done) return Complete(self, failure);
        if (s.incomingStart == s.incomingEnd) s.incomingStart = s.incomingEnd = 0;
        stage = Stage::Reading;
        s.next.async_read_some(net::buffer(s.incoming.data() + s.incomingEnd, s.incoming.size() - s.incomingEnd),
                               std::move(self));
    }
};

template <bool Counted, class Attempt, class Handler> auto TlsStream::Run(Attempt attempt, Handler&& handler) {
    using Signature = std::conditional_t<Counted, void(boost::system::error_code, std::size_t), void(boost::system::error_code)>;
    return boost::asio::async_compose<Handler, Signature>(Step<Attempt, Counted>{*this, std::move(attempt)}, handler, next);
}

} // namespace front
