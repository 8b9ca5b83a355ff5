#pragma once
// Inside the platform layer: the body of a GET that, broken off before its end (the server's
// idle cut while the listener paused, a restart, a dropped link), is asked for again from the
// first byte missing: Range, with If-Range on the ETag the first answer gave. Asking again goes
// on while it could still bring something: for 30 s after the last byte came, at growing
// intervals; an answer that the session is gone has a login asked for once. For the thread that
// runs the transfer.
#include "curl_library.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class ResumableBody {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto GiveUpAfter = std::chrono::seconds(30);

    ResumableBody() = default;
    ResumableBody(const ResumableBody&) = delete;
    ResumableBody& operator=(const ResumableBody&) = delete;

    // Sets the range of the next request (none for the first) on it.
    void Prepare(CURL* request);
    // Every header line of the request's answers, as curl hands them over.
    void TakeHeaderLine(const char* data, std::size_t size);
    // The final answer's status, once its headers are in: true when its body is the one asked
    // for. The first answer must be 2xx; a later one 206 from a byte not past the first missing,
    // or 200, the whole body again.
    bool Accept(long status);
    // Of a piece of the body: the bytes at its start that repeat what came before (dropped), the
    // rest counted as received.
    std::size_t Take(std::size_t bytes);
    // True when the whole body came: as many bytes as it was said to have, however the transfer
    // ended, or, with no length told, a transfer that ended well.
    bool Whole(bool endedWell) const;
    // After a break: true while asking again is worth it (the first answer was taken, and
    // something came within the last 30 s); NextTry then says when to.
    bool Broke(Clock::time_point now);
    Clock::time_point NextTry() const { return nextTry; }
    std::uint64_t Received() const { return received; }
    // The body is wanted from this byte on, by the next request (a move to another place).
    void StartAt(std::uint64_t offset) {
        received = offset;
        again = accepted;
        skip = 0;
        tries = 0;
        lastByte = Clock::now();
    }
    bool AskedAgain() const { return again; }

  private:
    std::uint64_t received = 0;
    std::uint64_t skip = 0;     // of the answer being read: bytes it repeats
    std::int64_t length = -1;   // of the whole body, once an answer told it
    std::int64_t answerLength = -1, answerStart = -1, answerTotal = -1; // of the answer being read
    std::string etag, answerEtag;
    bool accepted = false; // the first answer was
    bool again = false;    // the next request asks from received on
    int tries = 0;         // since the last byte came
    bool sessionRenewed = false; // a login was asked for since the last byte came
    Clock::time_point lastByte = Clock::now(), nextTry{};
    std::string ifRange;                 // the header line, which the list points at
    curl_slist ifRangeList{nullptr, nullptr}; // kept while the request runs
};
