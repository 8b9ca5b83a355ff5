/*
 * Runs a thread that pulls stereo blocks of 2048 frames on a 44100-frames-a-second timeline
 * reckoned from one steady start, handing each block to the sink on the same thread; the
 * destructor asks it to stop and joins it.
 */
#include "realtime_clock.h"

#include "../system/threads.h"

#include <chrono>
#include <pthread.h>

namespace {

constexpr std::size_t BlockFrames = 2048; // about 46 ms
constexpr std::int64_t FramesPerSecond = 44100;

} // namespace

RealTimeClock::RealTimeClock(PullFunction pull, Sink sink) {
    StartThread(thread, [this, pull, sink = std::move(sink)] {
        pthread_setname_np(pthread_self(), "audio-clock");
        using Clock = std::chrono::steady_clock;
        float block[BlockFrames * 2];
        const Clock::time_point start = Clock::now();
        std::int64_t pulled = 0;
        while (!stopRequested.load(std::memory_order_relaxed)) {
            // Every frame due by now, in blocks: a late wake-up catches up at once.
            auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            // These are the frames due since the start. For example, 100000 µs elapsed gives 4410
            // frames, so with none pulled yet two blocks (4096 frames) go now and 314 frames wait.
            std::int64_t due = elapsed * FramesPerSecond / 1000000;
            while (due - pulled >= std::int64_t(BlockFrames) && !stopRequested.load(std::memory_order_relaxed)) {
                pull(block, BlockFrames);
                if (!FailsNow(FaultPoint::AudioWrite)) sink(block, BlockFrames);
                pulled += BlockFrames;
            }
            std::int64_t next = pulled + BlockFrames;
            // The thread sleeps until the next whole block falls due: after 4096 frames pulled,
            // the next is due at 6144 frames, about 139 ms from the start.
            std::this_thread::sleep_until(start + std::chrono::microseconds(next * 1000000 / FramesPerSecond));
        }
    });
}

RealTimeClock::~RealTimeClock() {
    stopRequested = true;
    if (thread.joinable()) thread.join();
}
