/*
 * Holds the small helpers behind requests and answers. They percent-decode text, find headers
 * without regard to case, and find query parameters. Answers are built with SetHeader, which
 * replaces a header of the same exact name or appends it. SetBody, SetText and Redirect replace
 * the body steps, while Send, Wait and End append steps that the connection plays in order.
 */
#include "http_message.h"

#include <unistd.h>

namespace {

// Returns -1 for a character that is not hex, so PercentDecoded leaves that '%' as it is.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Calls found(value) for the first parameter of that name and says whether there was one.
template <typename Found> bool FindParam(std::string_view query, std::string_view name, Found found) {
    // Using <= lets an empty query still test one empty pair. After the last pair, at becomes size
    // + 1 and the loop stops. For "a=1&b" and name "b", the second pair has no '=', so found gets
    // an empty value.
    for (std::size_t at = 0; at <= query.size();) {
        std::size_t end = std::min(query.find('&', at), query.size());
        std::string_view pair = query.substr(at, end - at);
        std::size_t equals = std::min(pair.find('='), pair.size());
        // Only the name is decoded here, with '+' read as a space. The raw value goes to the
        // caller, so Param decodes it and HasParam skips that work.
        if (PercentDecoded(pair.substr(0, equals), true) == name) {
            found(pair.substr(std::min(equals + 1, pair.size())));
            return true;
        }
        at = end + 1;
    }
    return false;
}

} // namespace

OpenFile::~OpenFile() {
    if (descriptor >= 0) close(descriptor);
}

std::string PercentDecoded(std::string_view text, bool plusIsSpace) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after '%'. A trailing "%4", or "%zz", is copied
        // unchanged. "%00" gives a NUL byte in the result.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            decoded += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else decoded += plusIsSpace && text[i] == '+' ? ' ' : text[i];
    }
    return decoded;
}

static bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false; // names are letters, digits and '-'
    return true;
}

// The first header with the name wins. An absent header gives an empty string, so a caller uses
// HasHeader to tell absent from empty.
std::string HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (SameName(key, name)) return std::string(value);
    return {};
}

bool HttpRequest::HasHeader(std::string_view name) const {
    for (const auto& header : headers)
        if (SameName(header.first, name)) return true;
    return false;
}

std::string HttpRequest::Param(std::string_view name) const {
    std::string value;
    FindParam(query, name, [&](std::string_view raw) { value = PercentDecoded(raw, true); });
    return value;
}

bool HttpRequest::HasParam(std::string_view name) const {
    return FindParam(query, name, [](std::string_view) {});
}

void HttpAnswer::SetHeader(std::string name, std::string value) {
    // The match is case-sensitive, unlike the request lookups. New headers keep the order in which
    // they were first set, which is the order Send writes them into the head.
    for (auto& header : headers)
        if (header.first == name) {
            header.second = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

void HttpAnswer::SetBody(std::shared_ptr<const std::string> bytes, const std::string& type) {
    SetHeader("Content-Type", type);
    contentLength = bytes->size();
    steps.clear();
    // contentLength is set even for an empty body, but no step is added then, so the connection
    // finishes right after the head.
    if (!bytes->empty()) Send(bytes, 0, bytes->size());
}

void HttpAnswer::SetText(int newStatus, std::string text, const std::string& type) {
    status = newStatus;
    SetBody(std::make_shared<const std::string>(std::move(text)), type);
}

void HttpAnswer::Redirect(std::string location) {
    status = 302;
    SetHeader("Location", std::move(location));
    contentLength = 0;
    // Headers set earlier stay, and only the body is dropped.
    steps.clear();
}

// A piece of 0 puts no limit on a write. NextPiece waits out pause again before every piece of the
// step, not only the first.
void HttpAnswer::Send(std::shared_ptr<const std::string> bytes, std::uint64_t offset, std::uint64_t length, std::size_t piece,
                      std::chrono::milliseconds pause) {
    AnswerStep step;
    step.kind = AnswerStep::Kind::Send;
    step.bytes = std::move(bytes);
    step.offset = offset;
    step.length = length;
    step.piece = piece;
    step.pause = pause;
    steps.push_back(std::move(step));
}

void HttpAnswer::Wait(std::chrono::milliseconds pause) {
    AnswerStep step;
    step.kind = AnswerStep::Kind::Wait;
    step.pause = pause;
    steps.push_back(std::move(step));
}

// Reset or Close here makes the connection close after the answer. Reset also closes the socket at
// once with a zero linger.
void HttpAnswer::End(AnswerStep::Kind how) {
    AnswerStep step;
    step.kind = how;
    steps.push_back(std::move(step));
}

const char* StatusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Any status not listed gets this text in the status line.
    default: return "Unknown";
    }
}
