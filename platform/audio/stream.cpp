#include "stream.h"

#include "audio.h"

#include "../web/resumable_body.h"
#include "../web/web_session.h"
#include "mp3_decoder.h"
#include "output.h"
#include "../system/threads.h"

#include <algorithm>
#include <pthread.h>
#include <sys/socket.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t ReadyFrames = OutputRate / 4; // a quarter of a second buffered
// Body bytes held before the transfer pauses: most of the time buffered is held compressed, seven
// times smaller than decoded (5.5 s at 192 kbps, beside the ring's 0.74 s).
constexpr std::size_t CompressedLimit = 128 * 1024;
constexpr std::size_t FeedPieceBytes = 16 * 1024;
// What the system may hold of the stream for it on top of that (it doubles this for its own
// accounting): without a bound it grows to megabytes, minutes of music held beyond the limit
// above. A quarter of a megabyte still carries ten megabytes a second over a 30 ms link.
constexpr int ReceiveBufferBytes = 128 * 1024;
// A playing transfer that receives nothing for this long has broken. The stream's own check,
// since curl's speed limit would also count the time the transfer is paused for a full ring.
constexpr auto NetworkSilenceLimit = std::chrono::seconds(30);
constexpr int NetworkWaitMs = 100;
// A full ring is topped up in large steps, the thread sleeping while the ring is sure to hold
// enough. An output may take its whole queue at any moment (the sound server does when play
// starts or after a drop), so the sleep ends while the ring still holds that much and a busy
// machine's delay in waking the thread.
constexpr std::size_t WakeDelayFrames = OutputRate * 15 / 100;
static_assert(RingFrames > 2 * (OutputBurstFrames + WakeDelayFrames), "a sleep worth taking");

int RingFullWaitMs(const StereoRing& ring) {
    std::size_t held = ring.Available(), kept = OutputBurstFrames + WakeDelayFrames;
    return held <= kept ? 0 : int((held - kept) * 1000 / OutputRate);
}

// The curl side of a stream, owned by the stream's thread. A request that breaks off is
// replaced by one that asks from the first byte missing; the bytes go on into the same decoder.
struct Transfer {
    CURL* request = nullptr; // null while waiting to ask again
    ResumableBody body;
    std::vector<unsigned char> pending; // body bytes not yet fed to the decoder
    bool pausedForSpace = false;
    bool statusRead = false;
    bool statusRefused = false; // the first answer's status was other than 2xx
    bool askedBadly = false;    // a later answer was not the rest of the body
    long refusedWith = 0;       // the refused status
    Clock::time_point lastData = Clock::now();
};

int BoundReceiveBuffer(void*, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &ReceiveBufferBytes, sizeof ReceiveBufferBytes);
    return CURL_SOCKOPT_OK;
}

size_t TakeHeader(char* data, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->body.TakeHeaderLine(data, size * count);
    return size * count;
}

// Judges the answer once its status is in: refused at first, or not the rest of the body later.
void ReadStatus(Transfer& transfer) {
    if (transfer.statusRead) return;
    transfer.statusRead = true;
    bool first = !transfer.body.AskedAgain();
    bool accepted = transfer.body.Accept(ResponseStatus(transfer.request));
    transfer.statusRefused = first && !accepted;
    if (transfer.statusRefused) transfer.refusedWith = ResponseStatus(transfer.request);
    transfer.askedBadly = !first && !accepted;
}

size_t TakeBody(char* data, size_t size, size_t count, void* user) {
    Transfer& transfer = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    ReadStatus(transfer);
    if (transfer.statusRefused || transfer.askedBadly) return 0; // ends the transfer
    if (transfer.pending.size() + bytes > CompressedLimit && !transfer.pending.empty()) {
        transfer.pausedForSpace = true;
        return CURL_WRITEFUNC_PAUSE; // curl keeps these bytes and offers them again
    }
    std::size_t repeated = transfer.body.Take(bytes);
    transfer.pending.insert(transfer.pending.end(), data + repeated, data + bytes);
    transfer.lastData = Clock::now();
    return bytes;
}

// A request for the rest of the body (all of it at first); false when none could be made.
bool Ask(Transfer& transfer, CURLM* multi, const std::string& address) {
    transfer.request = NewSessionRequest(address);
    if (!transfer.request) return false;
    transfer.statusRead = transfer.pausedForSpace = false;
    transfer.lastData = Clock::now();
    transfer.body.Prepare(transfer.request);
    Curl().easy_setopt(transfer.request, CURLOPT_HEADERFUNCTION, TakeHeader);
    Curl().easy_setopt(transfer.request, CURLOPT_HEADERDATA, &transfer);
    Curl().easy_setopt(transfer.request, CURLOPT_WRITEFUNCTION, TakeBody);
    Curl().easy_setopt(transfer.request, CURLOPT_WRITEDATA, &transfer);
    Curl().easy_setopt(transfer.request, CURLOPT_LOW_SPEED_TIME, 0L);
    Curl().easy_setopt(transfer.request, CURLOPT_SOCKOPTFUNCTION, BoundReceiveBuffer);
    Curl().multi_add_handle(multi, transfer.request);
    return true;
}

void LetGo(Transfer& transfer, CURLM* multi) {
    if (!transfer.request) return;
    Curl().multi_remove_handle(multi, transfer.request);
    Curl().easy_cleanup(transfer.request);
    transfer.request = nullptr;
}

} // namespace

bool HeardHistory::CopyEndingAt(std::uint64_t end, const std::atomic<std::uint64_t>& heard, float* to,
                                std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t frame = end + i; // of end - count + i, without going below zero
        to[i] = frame < count ? 0.0f : mono[(frame - count) & (Size - 1)].load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    std::uint64_t after = heard.load(std::memory_order_relaxed);
    return after - end + count + PullChunkFrames <= Size;
}

Stream::Stream(const std::string& address) : address(address) {
    transfers = Curl().multi_init();
    if (!StartThread(thread, [this] { Run(); })) {
        Finish(Failed);
        inputFinished.store(true, std::memory_order_release);
    }
}

Stream::~Stream() {
    stopRequested = true;
    if (transfers) Curl().multi_wakeup(static_cast<CURLM*>(transfers));
    if (thread.joinable()) thread.join();
    if (transfers) Curl().multi_cleanup(static_cast<CURLM*>(transfers));
}

bool Stream::WaitUntilReady(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(phaseMutex);
    phaseChanged.wait_until(lock, deadline, [this] { return phase != Starting; });
    return phase == Ready;
}

void Stream::AskSeek(std::uint64_t frame) {
    seekTarget.store(frame, std::memory_order_relaxed);
    seekAsked.fetch_add(1, std::memory_order_release);
    if (transfers) Curl().multi_wakeup(static_cast<CURLM*>(transfers));
}

bool Stream::StillStarting() {
    std::lock_guard<std::mutex> lock(phaseMutex);
    return phase == Starting;
}

void Stream::Finish(Phase outcome) {
    std::lock_guard<std::mutex> lock(phaseMutex);
    if (phase != Starting) return;
    phase = outcome;
    phaseChanged.notify_all();
}

void Stream::Run() {
    pthread_setname_np(pthread_self(), "audio-stream");
    CURLM* multi = static_cast<CURLM*>(transfers);
    Transfer transfer;
    if (!multi || !Ask(transfer, multi, address)) {
        Finish(Failed);
        inputFinished.store(true, std::memory_order_release);
        return;
    }

    Mp3Decoder decoder;
    Mp3Decoder::Outcome decoded = Mp3Decoder::NeedMore;
    std::size_t stagedAt = 0, staged = 0; // decoded frames that did not fit into the ring yet
    bool transferDone = false, keyRefused = false;
    std::uint32_t seeksTaken = 0;
    bool moveToTell = false; // the move is told to the pull once a quarter second of the new place is in the ring
    while (!stopRequested) {
        // A move: the bytes from where the decoder says, nothing held of before it.
        if (std::uint32_t asked = seekAsked.load(std::memory_order_acquire); asked != seeksTaken) {
            seeksTaken = asked;
            long long offset = 0;
            if (decoder.Seek(static_cast<long long>(seekTarget.load()), offset)) {
                LetGo(transfer, multi);
                transfer.pending.clear();
                staged = 0;
                decoded = Mp3Decoder::NeedMore;
                transfer.body.StartAt(std::uint64_t(offset));
                transferDone = cameShort = false;
                if (!Ask(transfer, multi, address)) transferDone = true;
                inputFinished.store(false, std::memory_order_release);
            }
            flushAt.store(ring.Written(), std::memory_order_relaxed);
            moveToTell = true;
        }
        int running = 0;
        if (transfer.request) Curl().multi_perform(multi, &running);
        int left = 0;
        bool over = false, endedWell = false; // this request's
        while (CURLMsg* message = Curl().multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE) {
                over = true;
                endedWell = message->data.result == CURLE_OK;
                keyRefused = message->data.result == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
            }
        if (over && transfer.request) ReadStatus(transfer);
        // The network went quiet while the transfer was not held back for room: it has broken.
        bool silent = transfer.request && !over && !transfer.pausedForSpace && Clock::now() - transfer.lastData > NetworkSilenceLimit;
        if (over || silent) {
            bool whole = !transfer.askedBadly && transfer.body.Whole(endedWell && !silent);
            LetGo(transfer, multi);
            if (whole) allReceived.store(true, std::memory_order_relaxed);
            if (whole || transfer.statusRefused || keyRefused) transferDone = true;
            else if (!transfer.body.Broke(Clock::now())) transferDone = true, cameShort = true; // said by the player
        }
        if (!transfer.request && !transferDone && Clock::now() >= transfer.body.NextTry() && !Ask(transfer, multi, address))
            transferDone = true, cameShort = true;

        // Decode as much as the ring has room for.
        while (!stopRequested && decoded != Mp3Decoder::Broken) {
            if (staged) {
                std::size_t written = ring.Write(decoder.Frames() + stagedAt * 2, staged);
                stagedAt += written;
                staged -= written;
                if (staged) break;
            }
            decoded = decoder.DecodeFrame();
            if (decoded == Mp3Decoder::Decoded) {
                stagedAt = 0;
                staged = decoder.FrameCount();
            } else if (decoded == Mp3Decoder::NeedMore) {
                if (transfer.pending.empty()) break;
                // In pieces: what the decoder is given it copies, so the rest waits here, held once.
                std::size_t piece = std::min(transfer.pending.size(), FeedPieceBytes);
                decoder.Feed(transfer.pending.data(), piece);
                transfer.pending.erase(transfer.pending.begin(), transfer.pending.begin() + std::ptrdiff_t(piece));
            }
        }
        bool inputEnds = transfer.statusRefused || decoded == Mp3Decoder::Broken || transferDone;
        if (moveToTell && (ring.Written() - flushAt.load(std::memory_order_relaxed) >= ReadyFrames || staged || inputEnds)) {
            seekHandled.store(seeksTaken, std::memory_order_release);
            moveToTell = false;
        }
        bool unpaused = false;
        if (transfer.request && transfer.pausedForSpace && transfer.pending.size() < CompressedLimit / 2) {
            transfer.pausedForSpace = false;
            Curl().easy_pause(transfer.request, CURLPAUSE_CONT); // may hand over body bytes at once
            unpaused = true;
        }

        bool inputOver = transfer.statusRefused || decoded == Mp3Decoder::Broken ||
                         (transferDone && transfer.pending.empty() && !staged && decoded == Mp3Decoder::NeedMore);
        if (inputOver) {
            if (keyRefused) refusedStatus.store(StreamRefusedKey);
            else if (transfer.statusRefused) refusedStatus.store(transfer.refusedWith);
            bool heardSomething = !transfer.statusRefused && ring.Available() + framesHeard > 0;
            Finish(heardSomething ? Ready : Failed);
            if (!heardSomething) break;
            // The thread stays for a move back into the track, until the stream goes.
            inputFinished.store(true, std::memory_order_release);
            while (!stopRequested && seekAsked.load(std::memory_order_acquire) == seeksTaken)
                Curl().multi_poll(multi, nullptr, 0, NetworkWaitMs, nullptr);
            continue;
        }
        if (ring.Available() >= ReadyFrames) Finish(Ready);
        // What the network holds for an unpaused transfer is taken at once, not after a wait.
        int waitMs = unpaused ? 0 : staged ? RingFullWaitMs(ring) : NetworkWaitMs;
        // Until the pull has skipped what the ring holds of before a move, the room it makes is
        // not seen here: the ring is looked at again in a moment.
        if (seekHandled.load(std::memory_order_relaxed) != seekApplied.load(std::memory_order_acquire)) waitMs = std::min(waitMs, 2);
        if (!transfer.request && !transferDone) // until the next time to ask
            waitMs = std::min<int>(waitMs, int(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                            transfer.body.NextTry() - Clock::now()).count())) + 1);
        Curl().multi_poll(multi, nullptr, 0, waitMs, nullptr);
        if (staged && FailsNow(FaultPoint::StreamWake)) std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
    LetGo(transfer, multi);
    inputFinished.store(true, std::memory_order_release);
}
