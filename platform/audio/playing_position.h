#pragma once
// Where the listener is on the mixer's timeline (frames pulled from it since the start), for an
// output that holds audio before it is heard. The output's thread publishes what it knows at
// each write; any thread reads, moving the position on by the time since, up to what was
// written. A sequence count keeps the reader from mixing two publications; neither side waits.
#include <atomic>
#include <chrono>
#include <cstdint>

class PlayingPosition {
  public:
    // The output's thread: frame played is heard now, frames up to written are queued behind it,
    // and the sound moves on in real time while running.
    void Publish(std::uint64_t played, std::uint64_t written, bool running) {
        std::uint32_t count = sequence.load(std::memory_order_relaxed);
        sequence.store(count + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        playedAt.store(played, std::memory_order_relaxed);
        writtenAt.store(written, std::memory_order_relaxed);
        since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        moving.store(running, std::memory_order_relaxed);
        sequence.store(count + 2, std::memory_order_release);
    }
    // The frame heard now.
    std::uint64_t Now() const {
        for (;;) {
            std::uint32_t before = sequence.load(std::memory_order_acquire);
            std::uint64_t played = playedAt.load(std::memory_order_relaxed);
            std::uint64_t written = writtenAt.load(std::memory_order_relaxed);
            std::int64_t at = since.load(std::memory_order_relaxed);
            bool running = moving.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (before % 2 || sequence.load(std::memory_order_relaxed) != before) continue;
            if (!running) return played;
            std::int64_t elapsed = Clock::now().time_since_epoch().count() - at;
            std::uint64_t moved = elapsed <= 0 ? 0 : std::uint64_t(double(elapsed) * Clock::period::num / Clock::period::den * 44100.0);
            return played + moved < written ? played + moved : written;
        }
    }

  private:
    using Clock = std::chrono::steady_clock;
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint64_t> playedAt{0}, writtenAt{0};
    std::atomic<std::int64_t> since{0};
    std::atomic<bool> moving{false};
};
