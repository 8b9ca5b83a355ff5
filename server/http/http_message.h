#pragma once
// A request as the server's handlers see it, and the answer they give back: a status, headers
// and a body told as steps, so that an answer can also pause, stop short or reset the
// connection, as a bad server does.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // "GET", "HEAD"
    std::string target;  // as sent: the path and the query
    std::string path;    // the target up to its '?', percent-decoded
    std::string query;   // after the '?', as sent
    std::string host;    // the Host header without its port, in small letters
    // The headers as sent, viewed in the connection's buffer: valid while the request is
    // answered. Header and HasHeader compare names without case.
    std::vector<std::pair<std::string_view, std::string_view>> headers;
    std::string remoteAddress;
    int remotePort = 0;
    bool overTls = false; // it came over HTTPS

    // The value of the first header of that name, "" without one.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    // A parameter of the query, percent-decoded ('+' is a space): the bytes as sent.
    std::string Param(std::string_view name) const;
    bool HasParam(std::string_view name) const;
};

// An open file that an answer sends from; closed with its last answer.
struct OpenFile {
    int descriptor = -1;
    explicit OpenFile(int descriptor) : descriptor(descriptor) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
};

// A body made as it is sent (an MP3 transcoded on the way): pieces in order from its start,
// asked for on the server's pool as the client takes the last, never on its I/O thread.
class BodySource {
  public:
    virtual ~BodySource() = default;
    // Appends the next piece to piece; false once everything has been given.
    virtual bool Next(std::string& piece) = 0;
};

struct AnswerStep {
    enum class Kind {
        Send,     // bytes[offset, offset + length)
        SendFile, // the file's bytes [offset, offset + length)
        Produce,  // the source's bytes [offset, offset + length), the bytes before offset made and passed over
        Wait,     // nothing for pause
        Reset,    // the connection reset (an RST)
        Close     // the connection closed after what was sent
    };
    Kind kind = Kind::Send;
    std::shared_ptr<const std::string> bytes;
    std::shared_ptr<const OpenFile> file;
    std::shared_ptr<BodySource> source;
    std::uint64_t offset = 0, length = 0;
    std::size_t piece = 0;              // the most one write sends; 0: as much as the socket takes
    std::chrono::milliseconds pause{0}; // before each piece, or the whole wait
};

struct HttpAnswer {
    int status = 200;
    HttpHeaders headers;
    // The Content-Length sent; without one the answer is chunked (its own header says so) or
    // ends with the connection.
    std::optional<std::uint64_t> contentLength;
    bool sendsHead = true; // false: the steps alone, as a server that resets or never answers
    std::vector<AnswerStep> steps;
    std::string note; // added to the request's log line ("fault drip")

    void SetHeader(std::string name, std::string value);
    // The whole of bytes as the body, with its type and length.
    void SetBody(std::shared_ptr<const std::string> bytes, const std::string& type);
    void SetText(int status, std::string text, const std::string& type = "text/plain");
    void Redirect(std::string location); // 302
    void Send(std::shared_ptr<const std::string> bytes, std::uint64_t offset, std::uint64_t length, std::size_t piece = 0,
              std::chrono::milliseconds pause = {});
    void Wait(std::chrono::milliseconds pause);
    void End(AnswerStep::Kind how); // Reset or Close
};

// The reason phrase of a status ("Not Found").
const char* StatusText(int status);
// Text with its %XX escapes decoded, and '+' as a space when plusIsSpace.
std::string PercentDecoded(std::string_view text, bool plusIsSpace);
