#pragma once
// How the demo service answers a request: normally, or with one of the faults of a bad server,
// so that tests and users can try the real program against each of them.
#include "../http/http_message.h"

#include <map>
#include <memory>
#include <string>

enum class Behaviour {
    Normal,            // the whole body with its Content-Length, in pieces of 16 KiB
    Refuse,            // the connection reset as soon as the request has come, before any answer
    NeverAnswer,       // accepts and says nothing until the service stops
    StallBeforeBody,   // the headers, then nothing until the service stops
    StallMidBody,      // the headers and half the body, then nothing until the service stops
    StallAfterThird,   // the headers and a third of the body, then nothing until the service stops
    PauseMidBody,      // half the body, nothing for two seconds, then the rest
    ResetMidBody,      // half the body, then the connection reset
    Drip,              // one byte every 100 ms
    Slowly,            // 64 KiB every 50 ms
    NotFound,          // 404 with an HTML page
    ServerError,       // 500 with an HTML page
    RedirectLoop,      // a redirect to the very same address, for ever
    RedirectToFtp,     // a redirect to ftp:// on 127.0.0.1
    GzipUnasked,       // gzip-compressed with its Content-Encoding, whatever the request asked for
    LongerThanLength,  // the Content-Length of the body, then the body and 4 KiB more
    ShorterThanLength, // the Content-Length of the body, then half of it and the connection closed
    NoContentLength,   // the body in chunks, without a Content-Length
    HalfAfterFirst,    // the body to the first request, its first half alone to later ones
    CutUnlessRanged,   // an answer to a request without Range ends (closed) after half its body; a range is answered whole
    EmptyBody,         // 200 with an empty body
    Garbage,           // as many made-up bytes as the body has, with their length
    Truncated,         // the first third of the body, with that length
    Oversized,         // the body and then text up to 65 MiB
};

// The names the command line takes ("reset-mid-body", ...).
const std::map<std::string, Behaviour>& BehaviourNames();
std::string BehaviourName(Behaviour behaviour);

// The answer the behaviour gives to the request for bytes of the given type. earlierRequests
// counts the requests this behaviour answered for the same thing before. Its waits end when
// the server stops.
HttpAnswer AnswerAs(Behaviour behaviour, std::shared_ptr<const std::string> bytes, const std::string& type,
                    const HttpRequest& request, int earlierRequests);

// The bytes in gzip's format, as a server's compression would send them.
std::string Gzip(const std::string& bytes);
