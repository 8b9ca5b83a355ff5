#pragma once
// A private PulseAudio for the tests, started by the test itself: one null sink, a socket in a
// fresh folder, nothing else of the machine's; and a recorder of what that sink plays.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PrivateSoundServer {
  public:
    // Starts the server and points this process's PULSE_SERVER at it; running() says whether
    // it answers.
    PrivateSoundServer();
    ~PrivateSoundServer(); // stops it and removes its folder
    bool running() const { return answering; }

  private:
    std::string folder;
    int pid = -1;
    bool answering = false;
};

// What the sink played, in blocks of 10 ms, each noted with the moment it arrived.
struct Recording {
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t BlockFrames = 441;
    struct Block {
        // When the sink had played it. The sink plays in real time, so the recorder's quickest
        // deliveries draw its timeline; a block read late is not taken for one played late.
        Clock::time_point arrived;
        float level; // root mean square of the left channel
        std::size_t firstFrame;
    };
    std::vector<float> left;
    std::vector<Block> blocks;

    // The first block after the moment whose level passes the test; arrived is max() if none.
    template <typename Test> Block FirstBlockAfter(Clock::time_point moment, Test test) const {
        for (const Block& block : blocks)
            if (block.arrived > moment && test(block.level)) return block;
        return {Clock::time_point::max(), 0.0f, 0};
    }
};

// Records the sink's monitor from its construction to its destruction. An idle null sink plays
// in blocks of 2 s and takes up to that long to hear of a recorder: one recorder, made once,
// keeps it playing in blocks of 10 ms for all the tests.
class MonitorRecorder {
  public:
    using Clock = Recording::Clock;
    MonitorRecorder();
    ~MonitorRecorder();
    // True once blocks arrive every 10 ms.
    bool recording();
    // What the sink played after the moment, up to the call: waits for the recorder to have
    // read that far.
    Recording Since(Clock::time_point moment);

  private:
    static constexpr auto BlockSpan = std::chrono::microseconds(10000);
    void* connection = nullptr; // pa_simple
    std::thread thread;
    std::mutex mutex;
    std::condition_variable arrived;
    // Under the mutex: the blocks as read, each with the moment it was read, and when the sink
    // had played the first, by the earliest of those moments less the blocks before.
    bool stop = false;
    Recording all;
    Clock::time_point sinkStart;
};
