#pragma once
// How a connection sends an answer: its head, then each step of its body as fast as the client
// takes it (a file by sendfile over plain TCP, read and encrypted over TLS), its waits and its end.
#include "connection.h"

namespace front {

template <class Stream>
void Connection<Stream>::Send(int version) {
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
        // A browser that once reached the server over HTTPS never asks it in plain HTTP again,
        // and takes no answer for another type than it says.
        if constexpr (Tls) head += "Strict-Transport-Security: max-age=63072000\r\n";
        head += "X-Content-Type-Options: nosniff\r\n";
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
template <class Stream>
void Connection<Stream>::NextPiece() {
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
template <class Stream>
void Connection<Stream>::SendProduced(const AnswerStep& now, std::uint64_t size) {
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
template <class Stream>
void Connection<Stream>::SendFromFile(const AnswerStep& now, std::uint64_t size) {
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
template <class Stream>
void Connection<Stream>::SendFileThroughTls(const AnswerStep& now, std::uint64_t size) {
    if (!filePiece) filePiece = std::make_unique<char[]>(TlsFilePiece);
    ssize_t read = ::pread(now.file->descriptor, filePiece.get(), std::size_t(std::min<std::uint64_t>(size, TlsFilePiece)),
                           off_t(now.offset + stepSent));
    if (read <= 0) return Finish(false); // the file shrank under us
    WriteOut(filePiece.get(), std::size_t(read));
}

template <class Stream>
void Connection<Stream>::WaitUntilWritable() {
    StartWatching();
    Lowest().socket().async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code error) {
        self->writing = false;
        if (error) return self->Finish(false);
        self->NextPiece();
    });
}

template <class Stream>
void Connection<Stream>::WriteOut(const char* bytes, std::size_t size) {
    piece = bytes;
    pieceSize = size;
    pieceSent = 0;
    WriteSome();
}

// As much of the head and the piece as the socket takes now.
template <class Stream>
void Connection<Stream>::WriteSome() {
    writeBuffers = {net::buffer(head.data() + headSent, head.size() - headSent), net::buffer(piece + pieceSent, pieceSize - pieceSent)};
    // No empty buffer first: TLS would write it alone, nothing at all, again and again. The
    // buffers are the connection's own: the write reads them until it completes.
    std::size_t first = writeBuffers[0].size() == 0 ? 1 : 0, count = writeBuffers[1].size() == 0 ? 1 : 2 - first;
    StartWatching();
    stream.async_write_some(std::span(writeBuffers.data() + first, count), [self = shared_from_this()](beast::error_code error, std::size_t written) {
        self->OnWritten(error, written);
    });
}

template <class Stream>
void Connection<Stream>::OnWritten(beast::error_code error, std::size_t written) {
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
template <class Stream>
void Connection<Stream>::StartWatching() {
    writing = true;
    if (watching) return;
    watching = true;
    wroteSinceCheck = false;
    lastQueued = Queued();
    WatchAgain();
}

template <class Stream>
void Connection<Stream>::WatchAgain() {
    watch.expires_after(server.limits.idle);
    watch.async_wait([self = shared_from_this()](beast::error_code error) { self->OnWatch(error); });
}

template <class Stream>
void Connection<Stream>::OnWatch(beast::error_code error) {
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

template <class Stream>
int Connection<Stream>::Queued() {
    int queued = 0;
    if (ioctl(Lowest().socket().native_handle(), SIOCOUTQ, &queued) != 0) queued = 0;
    return queued;
}

template <class Stream>
void Connection<Stream>::Finish(bool complete) {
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

} // namespace front
