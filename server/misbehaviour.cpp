/*
 * Serves a body in one of many broken ways so an HTTP client's handling of faulty servers can be
 * tested. AnswerAs either answers at once (a status, a redirect, a reset) or swaps the bytes
 * (garbage, truncated, half on later requests) and then streams them through a content provider.
 * That provider's lambda decides for each chunk how much to send, when to stall and when to fail.
 * Long waits run in 10 ms steps that check stopping, so shutting down is not held up by a stalled
 * answer.
 */
#include "misbehaviour.h"

#include <httplib.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

// The largest piece written in one provider call.
constexpr std::size_t Piece = 16384;

// Waits in 10 ms steps: 2000 ms takes up to 200 sleeps, and it ends within one step of stopping.
void WaitWhileServing(int milliseconds, const std::atomic<bool>& stopping) {
    for (int waited = 0; waited < milliseconds && !stopping; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Resets the service's side of the request's connection (an RST, as a crashed or refusing server
// sends), found among the process's sockets by the client's port. The server library then fails
// its next write and closes the socket as its own.
void ResetConnection(const httplib::Request& request) {
    // Looks through descriptors 3 to 65535 for an IPv4 socket whose peer is the loopback address
    // with the client's port, and resets the first match. A request over IPv6 or from another
    // address matches nothing, so no reset happens.
    for (int socket = 3; socket < 65536; ++socket) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) != request.remote_port || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
        // Linger turned on with a zero time makes the socket abort rather than close with an
        // orderly FIN.
        linger abort{1, 0};
        setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        connect(socket, &unspecified, sizeof unspecified); // disconnects a TCP socket with an RST
        return;
    }
}

// Any status other than 404 gets the 500 page.
const char* ErrorPage(int status) {
    return status == 404 ? "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n"
                         : "<html><head><title>500 Internal Server Error</title></head><body><h1>Internal Server "
                           "Error</h1></body></html>\n";
}

// A xorshift with a fixed seed, so a given size always gives the same bytes; each byte is the low
// byte of the state.
std::shared_ptr<const std::string> MadeUpBytes(std::size_t size) {
    auto bytes = std::make_shared<std::string>(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : *bytes) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        byte = char(state);
    }
    return bytes;
}

} // namespace

// A function-local static, built once on first use; initialisation of such statics is thread-safe
// in C++.
const std::map<std::string, Behaviour>& BehaviourNames() {
    static const std::map<std::string, Behaviour> names = {
        {"normal", Behaviour::Normal},
        {"refuse", Behaviour::Refuse},
        {"never-answer", Behaviour::NeverAnswer},
        {"stall-before-body", Behaviour::StallBeforeBody},
        {"stall-mid-body", Behaviour::StallMidBody},
        {"stall-after-third", Behaviour::StallAfterThird},
        {"pause-mid-body", Behaviour::PauseMidBody},
        {"reset-mid-body", Behaviour::ResetMidBody},
        {"drip", Behaviour::Drip},
        {"slowly", Behaviour::Slowly},
        {"404", Behaviour::NotFound},
        {"500", Behaviour::ServerError},
        {"redirect-loop", Behaviour::RedirectLoop},
        {"redirect-ftp", Behaviour::RedirectToFtp},
        {"gzip", Behaviour::GzipUnasked},
        {"longer-than-length", Behaviour::LongerThanLength},
        {"shorter-than-length", Behaviour::ShorterThanLength},
        {"no-length", Behaviour::NoContentLength},
        {"half-after-first", Behaviour::HalfAfterFirst},
        {"empty", Behaviour::EmptyBody},
        {"garbage", Behaviour::Garbage},
        {"truncated", Behaviour::Truncated},
        {"oversized", Behaviour::Oversized},
    };
    return names;
}

// A linear search by value; a behaviour with no name gives "?".
std::string BehaviourName(Behaviour behaviour) {
    for (const auto& [name, named] : BehaviourNames())
        if (named == behaviour) return name;
    return "?";
}

// windowBits 15 + 16 asks zlib for a gzip wrapper. The output is sized by deflateBound so that one
// Z_FINISH call compresses everything.
std::string Gzip(const std::string& bytes) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); // 16: a gzip wrapper
    std::string out(deflateBound(&stream, uLong(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

void AnswerAs(Behaviour behaviour, std::shared_ptr<const std::string> bytes, const char* type,
              const httplib::Request& request, httplib::Response& response, int earlierRequests,
              const std::atomic<bool>& stopping) {
    // The lambdas copy this pointer, so stopping must outlive the response.
    const std::atomic<bool>* stop = &stopping;
    // Both are taken from the original body, before any case below replaces it: with 900 bytes,
    // half is 450 and third is 300.
    const std::size_t half = bytes->size() / 2;
    const std::size_t third = bytes->size() / 3;
    switch (behaviour) {
    case Behaviour::Refuse:
        ResetConnection(request);
        return;
    case Behaviour::NeverAnswer:
        // Holds the handler for up to 600 s, then gives up with 503.
        WaitWhileServing(600000, stopping);
        response.status = 503;
        return;
    case Behaviour::NotFound:
    case Behaviour::ServerError:
        response.status = behaviour == Behaviour::NotFound ? 404 : 500;
        response.set_content(ErrorPage(response.status), "text/html");
        return;
    // Redirects to the very target asked for, so following it never ends.
    case Behaviour::RedirectLoop: response.set_redirect(request.target); return;
    case Behaviour::RedirectToFtp: response.set_redirect("ftp://127.0.0.1" + request.target); return;
    case Behaviour::GzipUnasked:
        response.set_header("Content-Encoding", "gzip");
        response.set_content(Gzip(*bytes), type);
        return;
    case Behaviour::EmptyBody: response.set_content("", type); return;
    case Behaviour::NoContentLength:
        // Chunked, with no Content-Length. Each call sends up to Piece bytes from offset, then
        // signals done.
        response.set_chunked_content_provider(type, [bytes](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= bytes->size()) {
                sink.done();
                return true;
            }
            return sink.write(bytes->data() + offset, std::min(bytes->size() - offset, Piece));
        });
        return;
    case Behaviour::Oversized: {
        // 65 MiB is promised: the real bytes come first, then 'x' filler.
        constexpr std::size_t Size = std::size_t(65) << 20;
        response.set_content_provider(Size, type, [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            static const std::string filler(65536, 'x');
            if (offset < bytes->size()) return sink.write(bytes->data() + offset, bytes->size() - offset);
            return sink.write(filler.data(), std::min(length, filler.size()));
        });
        return;
    }
    case Behaviour::Garbage: bytes = MadeUpBytes(bytes->size()); break;
    case Behaviour::Truncated: bytes = std::make_shared<const std::string>(bytes->substr(0, bytes->size() / 3)); break;
    case Behaviour::HalfAfterFirst:
        // The first request gets the whole body. Later ones get half, with a Content-Length to
        // match.
        if (earlierRequests > 0) bytes = std::make_shared<const std::string>(bytes->substr(0, half));
        break;
    default: break;
    }
    // Everything else sends the body's Content-Length, then the body as the behaviour says.
    response.set_content_provider(
        bytes->size(), type,
        [bytes, behaviour, half, third, stop, &request](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Every behaviour starts from at most Piece bytes per call.
            std::size_t piece = std::min(length, Piece);
            switch (behaviour) {
            // Returning false from the provider ends the response, so no body byte is sent.
            case Behaviour::StallBeforeBody: WaitWhileServing(600000, *stop); return false;
            case Behaviour::StallAfterThird:
                // With 900 bytes, pieces are cut to end at 300, and the next call stalls.
                if (offset >= third) {
                    WaitWhileServing(600000, *stop);
                    return false;
                }
                piece = std::min(piece, third - offset);
                break;
            case Behaviour::StallMidBody:
            case Behaviour::ResetMidBody:
            case Behaviour::ShorterThanLength:
                // The Content-Length promises the whole body, but the response ends at half, after
                // a stall, a reset, or nothing.
                if (offset >= half) {
                    if (behaviour == Behaviour::StallMidBody) WaitWhileServing(600000, *stop);
                    if (behaviour == Behaviour::ResetMidBody) ResetConnection(request);
                    return false;
                }
                piece = std::min(piece, half - offset);
                break;
            case Behaviour::PauseMidBody:
                // Pieces are cut to end exactly at half, so one call lands on it and pauses 2 s;
                // with 900 bytes, the pause comes at 450.
                if (offset == half) WaitWhileServing(2000, *stop);
                if (offset < half) piece = std::min(piece, half - offset);
                break;
            case Behaviour::Drip:
                // One byte every 100 ms: 900 bytes take about 90 s.
                WaitWhileServing(100, *stop);
                piece = 1;
                break;
            case Behaviour::Slowly:
                WaitWhileServing(50, *stop);
                piece = std::min(length, std::size_t(65536));
                break;
            case Behaviour::LongerThanLength:
                // On the last piece, 4096 'x' bytes are sent beyond the promised length.
                if (offset + piece == bytes->size()) {
                    std::string more = bytes->substr(offset) + std::string(4096, 'x');
                    return sink.write(more.data(), more.size());
                }
                break;
            default: break;
            }
            // No more is sent once stopping is set.
            return !*stop && sink.write(bytes->data() + offset, piece);
        });
}
