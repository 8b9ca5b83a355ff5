/*
 * Turns a Behaviour into an HttpAnswer: each case sets headers and then a script of sends, waits
 * and an ending (reset or close) on the answer. The name table serves the command line and the
 * notes put on faulty answers. Gzip and Chunked build the bodies for the encoding faults, and
 * MadeUpBytes builds the garbage body.
 */
#include "misbehaviour.h"

#include "../http/file_answer.h"

#include <zlib.h>

namespace {

// Size of each send in the piecewise cases, and the piece size handed to AnswerWithBytes for a
// normal answer.
constexpr std::size_t Piece = 16384;
// "Until the service stops": the server ends every wait when it stops.
constexpr auto Forever = std::chrono::minutes(10);

const char* ErrorPage(int status) {
    return status == 404 ? "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n"
                         : "<html><head><title>500 Internal Server Error</title></head><body><h1>Internal Server "
                           "Error</h1></body></html>\n";
}

// An xorshift generator with a fixed seed, so every Garbage answer of a given size carries the
// same bytes.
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

// Names are the keys, so the map is ordered by name, not by enum. Each of the 24 behaviours
// appears once.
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
        {"cut-unless-ranged", Behaviour::CutUnlessRanged},
        {"empty", Behaviour::EmptyBody},
        {"garbage", Behaviour::Garbage},
        {"truncated", Behaviour::Truncated},
        {"oversized", Behaviour::Oversized},
    };
    return names;
}

std::string BehaviourName(Behaviour behaviour) {
    // Linear search by value; a value missing from the table reads as "?".
    for (const auto& [name, named] : BehaviourNames())
        if (named == behaviour) return name;
    return "?";
}

std::string Gzip(const std::string& bytes) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); // 16: a gzip wrapper
    // deflateBound leaves room for the whole output, so the single Z_FINISH call finishes the
    // stream and total_out is its exact length.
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

namespace {

// The body in HTTP's chunks, as an answer without a Content-Length sends it.
std::shared_ptr<const std::string> Chunked(const std::string& bytes) {
    // A 40000-byte body becomes chunks of 4000, 4000 and 1c40 hex (16384, 16384 and 7232 bytes),
    // each size line and each data block ended by CRLF, then the zero-size last chunk. An empty
    // body is that last chunk alone.
    auto chunked = std::make_shared<std::string>();
    char size[32];
    for (std::size_t offset = 0; offset < bytes.size(); offset += Piece) {
        std::size_t length = std::min(Piece, bytes.size() - offset);
        std::snprintf(size, sizeof size, "%zx\r\n", length);
        *chunked += size;
        chunked->append(bytes, offset, length);
        *chunked += "\r\n";
    }
    *chunked += "0\r\n\r\n";
    return chunked;
}

} // namespace

HttpAnswer AnswerAs(Behaviour behaviour, std::shared_ptr<const std::string> bytes, const std::string& type,
                    const HttpRequest& request, int earlierRequests) {
    using Kind = AnswerStep::Kind;
    // For a 10-byte body, half is 5 and third is 3; the remainders go to later sends or are never
    // sent.
    const std::size_t size = bytes->size(), half = size / 2, third = size / 3;
    HttpAnswer answer;
    // Every faulty answer carries its behaviour's name as a note. The Normal case returns a fresh
    // answer before the note is used.
    if (behaviour != Behaviour::Normal) answer.note = "fault " + BehaviourName(behaviour);
    // Used by the cases that announce the whole body's type and length and then send it some other
    // way.
    auto withLength = [&] {
        answer.SetHeader("Content-Type", type);
        answer.contentLength = size;
    };
    switch (behaviour) {
    case Behaviour::Normal: {
        // The normal answer comes whole from AnswerWithBytes, with its range handling, in 16 KiB
        // pieces.
        HttpAnswer normal = AnswerWithBytes(std::move(bytes), type, request, Piece);
        return normal;
    }
    case Behaviour::Refuse:
        // No head is sent at all: the client sees the connection reset right after its request.
        answer.sendsHead = false;
        answer.End(Kind::Reset);
        return answer;
    case Behaviour::NeverAnswer:
        answer.sendsHead = false;
        // After the wait, whether ended by its ten minutes or by the server stopping, the
        // connection is closed.
        answer.Wait(Forever);
        answer.End(Kind::Close);
        return answer;
    case Behaviour::NotFound:
    case Behaviour::ServerError: answer.SetText(behaviour == Behaviour::NotFound ? 404 : 500, ErrorPage(behaviour == Behaviour::NotFound ? 404 : 500), "text/html"); return answer;
    // The Location is the request's own target, so a client that follows it asks for the same
    // address again.
    case Behaviour::RedirectLoop: answer.Redirect(request.target); return answer;
    case Behaviour::RedirectToFtp: answer.Redirect("ftp://127.0.0.1" + request.target); return answer;
    case Behaviour::GzipUnasked:
        answer.SetHeader("Content-Encoding", "gzip");
        // The whole body is compressed and labelled gzip, whatever the request's Accept-Encoding
        // says.
        answer.SetBody(std::make_shared<const std::string>(Gzip(*bytes)), type);
        return answer;
    case Behaviour::EmptyBody: answer.SetBody(std::make_shared<const std::string>(), type); return answer;
    case Behaviour::NoContentLength: {
        answer.SetHeader("Content-Type", type);
        answer.SetHeader("Transfer-Encoding", "chunked");
        // The chunk framing is sent as raw body bytes with the headers set by hand; contentLength
        // is left unset.
        auto chunked = Chunked(*bytes);
        answer.Send(chunked, 0, chunked->size());
        return answer;
    }
    case Behaviour::Oversized: {
        // 65 MiB is announced. After the real bytes come 64 KiB of filler per send, with the last
        // send clipped: a 1 MiB body is followed by 1024 filler sends.
        constexpr std::uint64_t Size = std::uint64_t(65) << 20;
        // One filler string, created once and shared by every oversized answer.
        static const auto filler = std::make_shared<const std::string>(65536, 'x');
        answer.SetHeader("Content-Type", type);
        answer.contentLength = Size;
        answer.Send(bytes, 0, size);
        for (std::uint64_t sent = size; sent < Size; sent += filler->size())
            answer.Send(filler, 0, std::min<std::uint64_t>(filler->size(), Size - sent));
        return answer;
    }
    case Behaviour::Garbage: answer.SetBody(MadeUpBytes(size), type); return answer;
    case Behaviour::Truncated: answer.SetBody(std::make_shared<const std::string>(bytes->substr(0, third)), type); return answer;
    case Behaviour::HalfAfterFirst:
        // The count comes from the matching rule or served file: the first request (0 earlier)
        // gets the whole body, and each later one only the first half.
        answer.SetBody(earlierRequests > 0 ? std::make_shared<const std::string>(bytes->substr(0, half)) : bytes, type);
        return answer;
    case Behaviour::CutUnlessRanged: // as a server's idle cut or a restart does to a stream paused long
        // With a Range header the normal ranged answer is given, so a resumed request after the
        // cut gets its bytes.
        if (request.HasHeader("Range")) return AnswerWithBytes(std::move(bytes), type, request, Piece);
        withLength();
        answer.Send(bytes, 0, half, Piece);
        answer.End(Kind::Close);
        return answer;
    case Behaviour::StallBeforeBody:
        withLength();
        answer.Wait(Forever);
        answer.End(Kind::Close);
        return answer;
    case Behaviour::StallAfterThird:
    case Behaviour::StallMidBody:
        withLength();
        // Both send the head and part of the body (half, or a third), then hold the connection
        // until the wait ends.
        answer.Send(bytes, 0, behaviour == Behaviour::StallMidBody ? half : third, Piece);
        answer.Wait(Forever);
        answer.End(Kind::Close);
        return answer;
    case Behaviour::ResetMidBody:
    case Behaviour::ShorterThanLength:
        withLength();
        answer.Send(bytes, 0, half, Piece);
        // Both send the same half body; ResetMidBody ends with a reset, ShorterThanLength with an
        // orderly close.
        answer.End(behaviour == Behaviour::ResetMidBody ? Kind::Reset : Kind::Close);
        return answer;
    case Behaviour::PauseMidBody:
        withLength();
        answer.Send(bytes, 0, half, Piece);
        answer.Wait(std::chrono::seconds(2));
        // The rest starts at half and takes size - half bytes, so an odd size still arrives whole:
        // 11 bytes go as 5, then 6.
        answer.Send(bytes, half, size - half, Piece);
        return answer;
    case Behaviour::Drip:
        withLength();
        // One byte per send, 100 ms apart: a 600-byte body takes about a minute.
        answer.Send(bytes, 0, size, 1, std::chrono::milliseconds(100));
        return answer;
    case Behaviour::Slowly:
        withLength();
        // 64 KiB per send every 50 ms, about 1.25 MiB a second.
        answer.Send(bytes, 0, size, 65536, std::chrono::milliseconds(50));
        return answer;
    case Behaviour::LongerThanLength:
        withLength();
        answer.Send(bytes, 0, size, Piece);
        // 4 KiB beyond the announced length, then the connection closed.
        answer.Send(std::make_shared<const std::string>(4096, 'x'), 0, 4096);
        answer.End(Kind::Close);
        return answer;
    }
    // Reached only for a value outside the enum: an empty default answer carrying the note.
    return answer;
}
