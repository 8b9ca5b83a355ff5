#include "mixer.h"

#include "stream.h"

#include <algorithm>
#include <thread>

namespace {

constexpr int SlotCount = 8;
// How far the gain moves per frame: from silence to full volume in about 10 ms.
constexpr float GainStepPerFrame = 1.0f / 441.0f;

std::atomic<Stream*> slots[SlotCount];
// Odd while a pull runs; the GUI thread waits for it to move on before a removed stream goes.
std::atomic<std::uint64_t> pullEpoch{0};
// Frames pulled since the start: the timeline on which outputs say what is heard.
std::atomic<std::uint64_t> framesPulled{0};

float MoveTowards(float value, float target) {
    if (value < target) return std::min(target, value + GainStepPerFrame);
    return std::max(target, value - GainStepPerFrame);
}

// Adds one chunk of the stream to the mix and notes whether it ran short, and why.
// The chunk starts at frame start of the mixer's timeline.
void MixChunk(Stream& stream, float* stereo, std::size_t frames, std::uint64_t start) {
    float taken[PullChunkFrames * 2];
    std::size_t count = stream.ring.Read(taken, frames);
    float target = stream.volume.load(std::memory_order_relaxed);
    std::uint64_t heard = stream.framesHeard.load(std::memory_order_relaxed);
    if (heard == 0) stream.gain = target; // a new stream starts at its volume
    for (std::size_t i = 0; i < count; ++i)
        stream.history.mono[(heard + i) & (HeardHistory::Size - 1)].store((taken[i * 2] + taken[i * 2 + 1]) * 0.5f,
                                                                          std::memory_order_relaxed);
    float gain = stream.gain;
    if (gain == target) { // the usual case: a steady volume, one product a sample
        for (std::size_t i = 0; i < count * 2; ++i) stereo[i] += taken[i] * gain;
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            gain = MoveTowards(gain, target);
            stereo[i * 2] += taken[i * 2] * gain;
            stereo[i * 2 + 1] += taken[i * 2 + 1] * gain;
        }
    }
    stream.gain = gain;
    stream.lastFrameMixed.store(start + count, std::memory_order_relaxed);
    stream.framesHeard.store(heard + count, std::memory_order_release);
    if (count == frames) {
        stream.starved.store(false, std::memory_order_relaxed);
        return;
    }
    // Short: the end, when the transfer has finished and nothing is left; else a stall.
    if (stream.inputFinished.load(std::memory_order_acquire) && stream.ring.Available() == 0)
        stream.ended.store(true, std::memory_order_release);
    else
        stream.starved.store(true, std::memory_order_relaxed);
}

// Mixes the stream into frames from..frames of the pull; where it ends, its follower goes on.
void MixFrom(Stream& stream, float* stereo, std::size_t from, std::size_t frames, std::uint64_t start) {
    for (std::size_t done = from; done < frames && !stream.ended.load(std::memory_order_relaxed);) {
        std::size_t chunk = std::min(frames - done, PullChunkFrames);
        MixChunk(stream, stereo + done * 2, chunk, start + done);
        if (stream.ended.load(std::memory_order_relaxed)) {
            Stream* next = stream.follower.load(std::memory_order_acquire);
            if (!next || next->playing.load(std::memory_order_relaxed)) return;
            // The next track from the very frame after this one's last.
            std::size_t junction = done + std::size_t(stream.lastFrameMixed.load(std::memory_order_relaxed) - (start + done));
            next->playing.store(true, std::memory_order_release);
            next->startedInPull = start;
            MixFrom(*next, stereo, junction, frames, start);
            return;
        }
        done += chunk;
        if (stream.starved.load(std::memory_order_relaxed)) return;
    }
}

} // namespace

bool AddToMixer(Stream* stream) {
    for (std::atomic<Stream*>& slot : slots)
        if (slot.load() == stream) return true;
    for (std::atomic<Stream*>& slot : slots) {
        Stream* empty = nullptr;
        if (slot.compare_exchange_strong(empty, stream)) return true;
    }
    return false;
}

void RemoveFromMixer(Stream* stream) {
    bool found = false;
    for (std::atomic<Stream*>& slot : slots) {
        Stream* expected = stream;
        found = slot.compare_exchange_strong(expected, nullptr) || found;
    }
    // A pull that began before the removal may still hold the stream; the next one cannot.
    if (found) WaitForPullInProgress();
}

void WaitForPullInProgress() {
    std::uint64_t epoch = pullEpoch.load();
    if (epoch % 2 == 0) return;
    while (pullEpoch.load() == epoch) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void PullFromMixer(float* stereo, std::size_t frames) {
    pullEpoch.fetch_add(1, std::memory_order_acq_rel);
    const std::uint64_t start = framesPulled.load(std::memory_order_relaxed);
    std::fill(stereo, stereo + frames * 2, 0.0f);
    for (std::atomic<Stream*>& slot : slots) {
        Stream* stream = slot.load(std::memory_order_acquire);
        if (!stream || !stream->playing.load(std::memory_order_acquire) || stream->ended.load(std::memory_order_relaxed))
            continue;
        // A move: nothing of the stream until its thread has the new place; then what the ring
        // holds of before it goes, and the clock goes to the frame asked.
        if (std::uint32_t asked = stream->seekAsked.load(std::memory_order_acquire);
            asked != stream->seekApplied.load(std::memory_order_relaxed)) {
            if (stream->seekHandled.load(std::memory_order_acquire) != asked) continue;
            stream->ring.SkipTo(stream->flushAt.load(std::memory_order_relaxed));
            stream->positionShift.store(std::int64_t(stream->seekTarget.load(std::memory_order_relaxed)) -
                                            std::int64_t(stream->framesHeard.load(std::memory_order_relaxed)),
                                        std::memory_order_release);
            stream->seekApplied.store(asked, std::memory_order_release);
            stream->starved.store(false, std::memory_order_relaxed);
        }
        if (stream->startedInPull == start) continue; // started in this pull, where the one before it ended
        MixFrom(*stream, stereo, 0, frames, start);
    }
    framesPulled.store(start + frames, std::memory_order_release);
    pullEpoch.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t MixerFramesPulled() { return framesPulled.load(std::memory_order_acquire); }
