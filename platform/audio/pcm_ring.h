#pragma once
// A single-producer, single-consumer ring of interleaved frames. Its memory is taken once, at
// construction; after that neither side locks, waits or allocates, so the output's real-time
// pull may be the consumer.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>

template <typename Sample, int Channels> class PcmRing {
  public:
    // Room for at least minimumFrames frames (rounded up to a power of two).
    explicit PcmRing(std::size_t minimumFrames) {
        while (capacity < minimumFrames) capacity *= 2;
        samples.reset(new Sample[capacity * Channels]());
    }

    std::size_t Capacity() const { return capacity; }
    // Either side may ask; the answer is exact for the side that asks.
    std::size_t Available() const { return written.load(std::memory_order_acquire) - taken.load(std::memory_order_acquire); }
    std::size_t Space() const { return capacity - Available(); }

    // Producer: copies up to frames frames in, returns how many fitted.
    std::size_t Write(const Sample* from, std::size_t frames) {
        std::size_t end = written.load(std::memory_order_relaxed);
        std::size_t count = std::min(frames, capacity - (end - taken.load(std::memory_order_acquire)));
        for (std::size_t i = 0; i < count; ++i) {
            Sample* frame = &samples[((end + i) & (capacity - 1)) * Channels];
            for (int c = 0; c < Channels; ++c) frame[c] = from[i * Channels + c];
        }
        written.store(end + count, std::memory_order_release);
        return count;
    }

    // Consumer: copies up to frames frames out, returns how many there were.
    std::size_t Read(Sample* to, std::size_t frames) {
        std::size_t start = taken.load(std::memory_order_relaxed);
        std::size_t count = std::min(frames, written.load(std::memory_order_acquire) - start);
        for (std::size_t i = 0; i < count; ++i) {
            const Sample* frame = &samples[((start + i) & (capacity - 1)) * Channels];
            for (int c = 0; c < Channels; ++c) to[i * Channels + c] = frame[c];
        }
        taken.store(start + count, std::memory_order_release);
        return count;
    }

    // Frames ever written: the producer's own count, which the consumer may skip up to.
    std::size_t Written() const { return written.load(std::memory_order_acquire); }
    // Consumer: drops what was written before the producer's count mark (no more than is there).
    void SkipTo(std::size_t mark) {
        std::size_t start = taken.load(std::memory_order_relaxed);
        std::size_t end = std::min(mark, written.load(std::memory_order_acquire));
        if (end > start) taken.store(end, std::memory_order_release);
    }

  private:
    std::size_t capacity = 1;
    std::unique_ptr<Sample[]> samples;
    std::atomic<std::size_t> written{0}; // frames ever written; only the producer stores it
    std::atomic<std::size_t> taken{0};   // frames ever read; only the consumer stores it
};
