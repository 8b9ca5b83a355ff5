#pragma once
// A thread that pulls from the mixer as a device would: 10 ms blocks on a steady real-time
// schedule, catching up after a late wake-up so that the timeline stays the real one. Each
// block goes to the sink on the same thread; the sink must not block either.
#include "output.h"

#include <atomic>
#include <functional>
#include <thread>

class RealTimeClock {
  public:
    using Sink = std::function<void(const float* stereo, std::size_t frames)>;
    RealTimeClock(PullFunction pull, Sink sink);
    ~RealTimeClock(); // stops after the block in progress
    bool Started() const { return thread.joinable(); } // false when its thread could not start

  private:
    std::atomic<bool> stopRequested{false};
    std::thread thread;
};
