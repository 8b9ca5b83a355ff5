/*
 * Runs TLS over memory rather than the socket. A custom BIO sends every byte OpenSSL writes into
 * the stream's outgoing string, and serves its reads from the incoming buffer between
 * incomingStart and incomingEnd, so the socket reads and writes happen elsewhere. Ended turns an
 * OpenSSL result into "finished, with or without error" versus "needs more input". Sent empties
 * outgoing once its bytes have been sent.
 */
#include "tls_stream.h"

#include <algorithm>
#include <cstring>

namespace front {

struct TlsStream::Bytes {
    static TlsStream& Of(BIO* bio) { return *static_cast<TlsStream*>(BIO_get_data(bio)); }

    // What OpenSSL encrypted waits in the stream until it is sent.
    static int Write(BIO* bio, const char* data, int size) {
        Of(bio).outgoing.append(data, std::size_t(size));
        return size;
    }

    // What has arrived; "try again" when nothing has, the end once the client ended.
    static int Read(BIO* bio, char* into, int size) {
        TlsStream& stream = Of(bio);
        BIO_clear_retry_flags(bio);
        std::size_t held = stream.incomingEnd - stream.incomingStart;
        if (held == 0) {
            if (stream.incomingEnded) return 0;
            // The retry flag with -1 makes OpenSSL report SSL_ERROR_WANT_READ, which Ended treats
            // as not yet finished; returning 0 signals end of stream instead.
            BIO_set_retry_read(bio);
            return -1;
        }
        std::size_t taken = std::min(held, std::size_t(size));
        std::memcpy(into, stream.incoming.data() + stream.incomingStart, taken);
        stream.incomingStart += taken;
        return int(taken);
    }

    // Only flush succeeds, and it has nothing to do because outgoing is sent by the caller.
    static long Control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

    static int Create(BIO* bio) {
        BIO_set_init(bio, 1);
        return 1;
    }

    static BIO_METHOD* Method() {
        // Built once, on first use; null if any setter fails, and then the constructor leaves ssl
        // null.
        static BIO_METHOD* method = [] {
            BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "connection");
            if (made && (BIO_meth_set_write(made, Write) != 1 || BIO_meth_set_read(made, Read) != 1 ||
                         BIO_meth_set_ctrl(made, Control) != 1 || BIO_meth_set_create(made, Create) != 1)) {
                BIO_meth_free(made);
                made = nullptr;
            }
            return made;
        }();
        return method;
    }
};

TlsStream::TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context) : next(std::move(socket)) {
    BIO* bio = Bytes::Method() ? BIO_new(Bytes::Method()) : nullptr;
    ssl = bio ? SSL_new(context.native_handle()) : nullptr;
    if (!ssl) {
        BIO_free(bio);
        return; // every step fails
    }
    // One BIO serves both directions. After SSL_set_bio the SSL owns it, so SSL_free in the
    // destructor frees it too.
    BIO_set_data(bio, this);
    SSL_set_bio(ssl, bio, bio);
    SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS); // no record buffers while no record is under way
    SSL_set_accept_state(ssl);
}

TlsStream::~TlsStream() { SSL_free(ssl); }

bool TlsStream::Ended(int result, boost::system::error_code& failure) {
    namespace net = boost::asio;
    if (result == 1) return true;
    switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return false;
    case SSL_ERROR_ZERO_RETURN: // the client said its end
        failure = net::error::eof;
        return true;
    default:
        // An OpenSSL error is reported only while input is still open; after the client's end, the
        // failure is reported as eof.
        if (unsigned long code = ERR_get_error(); code != 0 && !incomingEnded)
            failure = boost::system::error_code(int(code), net::error::get_ssl_category());
        else
            failure = incomingEnded ? boost::system::error_code(net::error::eof) : net::error::connection_aborted;
        return true;
    }
}

void TlsStream::Sent() {
    // A buffer grown past 4096 bytes is given back, so an idle connection holds no large buffer; a
    // smaller one is kept for reuse.
    if (outgoing.capacity() > 4096) std::string().swap(outgoing);
    else outgoing.clear();
}

} // namespace front
