// The listener of the HTTP front: accepts connections within the limits, and starts and stops
// the I/O thread and the pool.
#include "connection_send.h"

#include <malloc.h>

using namespace front;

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
        peakSinceTrim = std::max(peakSinceTrim, open);
    }
    socket.set_option(tcp::no_delay(true), error);
    if (limits.sendBufferBytes > 0) socket.set_option(net::socket_base::send_buffer_size(int(limits.sendBufferBytes)), error);
    if (tls && peer.is_loopback()) return TellPlainFromTls(std::move(socket), std::move(address), remote.port());
    StartConnection(std::move(socket), std::move(address), remote.port(), tls != nullptr);
}

void HttpServer::State::StartConnection(tcp::socket socket, std::string address, int port, bool overTls) {
    if (overTls) std::make_shared<Connection<TlsStream>>(*this, std::move(socket), std::move(address), port, *tls)->Start();
    else std::make_shared<Connection<PlainStream>>(*this, std::move(socket), std::move(address), port)->Start();
}

void HttpServer::State::TellPlainFromTls(tcp::socket socket, std::string address, int port) {
    struct Waiting {
        tcp::socket socket;
        net::steady_timer limit;
    };
    auto waiting = std::make_shared<Waiting>(Waiting{std::move(socket), net::steady_timer(io)});
    waiting->limit.expires_after(HandshakeTime); // a client that says nothing is let go
    waiting->limit.async_wait([waiting](beast::error_code error) {
        beast::error_code ignored;
        if (!error) waiting->socket.close(ignored);
    });
    waiting->socket.async_wait(tcp::socket::wait_read, [this, waiting, address = std::move(address), port](beast::error_code error) {
        waiting->limit.cancel();
        unsigned char first = 0;
        if (error || ::recv(waiting->socket.native_handle(), &first, 1, MSG_PEEK) != 1) return Release(address);
        StartConnection(std::move(waiting->socket), address, port, first == 22);
    });
}

void HttpServer::State::Release(const std::string& address) {
    bool trim = false;
    {
        std::lock_guard<std::mutex> lock(countsMutex);
        --open;
        auto found = perAddress.find(address);
        if (found != perAddress.end() && --found->second == 0) perAddress.erase(found);
        trim = !trimWaiting && peakSinceTrim - open >= TrimAfterConnections;
        trimWaiting |= trim;
    }
    if (trim) net::post(io, [this] { TrimSoon(); });
}

// Many connections gone since the most there were: what they held goes back to the system, a
// moment after they went (those closing with them too). Their memory lies scattered through
// the heap, where the allocator would keep it for ever; each is little, so only a crowd's worth
// is worth the trim.
void HttpServer::State::TrimSoon() {
    trimTimer.expires_after(std::chrono::seconds(1));
    trimTimer.async_wait([this](beast::error_code error) {
        if (error || !pool) return;
        {
            std::lock_guard<std::mutex> lock(countsMutex);
            peakSinceTrim = open;
            trimWaiting = false;
        }
        net::post(*pool, [] { malloc_trim(0); });
    });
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
    // TLS 1.2 as modern servers offer it: forward secrecy and authenticated encryption only (no
    // CBC suites), and the groups players use (TLS 1.3's suites are all of that kind already).
    if (SSL_CTX_set_cipher_list(context->native_handle(), TlsTwelveSuites) != 1 ||
        SSL_CTX_set1_groups_list(context->native_handle(), TlsGroups) != 1) {
        error = "the TLS library takes no modern suites";
        return false;
    }
    // Of the suites both sides have, the server's order picks: the strongest first.
    SSL_CTX_set_options(context->native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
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
    state->queued = queued;
    if (queued) state->queue = std::make_unique<net::thread_pool>(1);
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
    if (state->queue) state->queue->join();
    beast::error_code ignored;
    state->acceptor.close(ignored);
}
