#pragma once
// One network stream: its transfer and decoding thread, the ring of decoded audio that the
// output's pull drains, and the state the three threads share. Who writes what is said at
// each field; everything else belongs to the GUI thread.
#include "pcm_ring.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

using StereoRing = PcmRing<float, 2>;

// The last frames heard, mixed to mono, for the spectrum. Written by the output's pull, copied
// out by the GUI thread, which checks afterwards that the pull did not overwrite its copy.
// The pull writes the history of at most this many frames before it publishes framesHeard.
constexpr std::size_t PullChunkFrames = 1024;
// The decoded audio a stream holds ahead of the output: about 0.74 s, 256 KB, room for an
// output's whole queue taken at once and a thread woken late. Network hiccups are ridden out by
// the compressed bytes held before it.
constexpr std::size_t RingFrames = std::size_t(1) << 15;

// It reaches back past what an output queues ahead of the listener (up to about 0.6 s).
struct HeardHistory {
    static constexpr std::size_t Size = 32768; // frames
    std::atomic<float> mono[Size] = {};
    // Copies the count frames before frame end (count + frames pulled past end <= Size -
    // 2 * PullChunkFrames), oldest first, zeros before the first frame.
    // False when the pull moved too far meanwhile: the caller tries again.
    bool CopyEndingAt(std::uint64_t end, const std::atomic<std::uint64_t>& heard, float* to, std::size_t count) const;
};

class Stream {
  public:
    // Starts the transfer of the address on a thread of its own.
    explicit Stream(const std::string& address);
    // Stops the transfer at once and waits for the thread, which never waits on the network.
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Waits until about a quarter of a second of audio is decoded (or the whole stream, if
    // shorter); false when the stream failed first or the deadline passed.
    bool WaitUntilReady(std::chrono::steady_clock::time_point deadline);
    // The GUI thread: a move to the frame (44100 a second) of the track; see seekAsked.
    void AskSeek(std::uint64_t frame);
    bool StillStarting();

    StereoRing ring{RingFrames}; // written by the stream's thread, read by the pull
    HeardHistory history;     // written by the pull

    // Written by the stream's thread, after its last write to the ring.
    std::atomic<bool> inputFinished{false};
    // Written by the GUI thread, read by the pull.
    std::atomic<bool> playing{false}; // play asked for and not paused
    std::atomic<bool> paused{false};
    std::atomic<float> volume{1.0f}; // as the mixer applies it
    // Written by the pull.
    std::atomic<std::uint64_t> framesHeard{0};    // pulled into the mix, heard or queued to be
    std::atomic<std::uint64_t> lastFrameMixed{0}; // the mixer's frame after the last one it gave
    std::atomic<bool> starved{false}; // the ring ran dry while the transfer went on
    std::atomic<bool> ended{false};   // everything decoded has been heard
    // Written by the stream's thread before it fails: the status of an answer other than 2xx,
    // or StreamRefusedKey when the server's key was not the trusted one.
    std::atomic<long> refusedStatus{0};
    // Written by the stream's thread before inputFinished: the transfer broke off and asking
    // again for the rest brought nothing for 30 s, so the track ends short.
    std::atomic<bool> cameShort{false};
    // A move to another place of the track. The GUI thread sets the frame to go to and then
    // counts seekAsked up; the stream's thread asks for the bytes from there, drops what it
    // held, notes in flushAt how far the ring holds audio of before the move and then sets
    // seekHandled; the pull, which mixes nothing of the stream while a move is asked and not
    // handled, skips the ring to flushAt and shifts the stream's clock to the frame asked.
    std::atomic<std::uint64_t> seekTarget{0};
    std::atomic<std::uint32_t> seekAsked{0};
    std::atomic<std::uint32_t> seekHandled{0};
    std::atomic<std::size_t> flushAt{0};
    std::atomic<std::uint32_t> seekApplied{0};  // written by the pull once it has skipped
    // The stream that plays on where this one ends, sample to sample, in the same pull (an album
    // without gaps). Set by the GUI thread; the pull starts it.
    std::atomic<Stream*> follower{nullptr};
    std::uint64_t startedInPull = ~std::uint64_t(0); // the pull's own: the pull that started it as a follower
    // Written by the stream's thread: every byte of the body has come (the track's end is near).
    std::atomic<bool> allReceived{false};
    std::atomic<std::int64_t> positionShift{0}; // written by the pull: the clock's frame less framesHeard
    float gain = 1.0f;                // the pull's own: the volume as applied, ramping to volume
    float volumeAsked = 1.0f;         // the GUI thread's: the stream's volume, by the mixer or the output

  private:
    enum Phase { Starting, Ready, Failed };
    void Run();
    void Finish(Phase outcome);

    std::string address;
    std::atomic<bool> stopRequested{false};
    void* transfers = nullptr; // the curl multi handle, so that the stop can wake its wait
    std::mutex phaseMutex;
    std::condition_variable phaseChanged;
    Phase phase = Starting; // under phaseMutex
    std::thread thread;
};
