// The stream's MPEG reading and decoding from arbitrary bytes, fed in arbitrary pieces: no
// crash, no hang, bounded memory, and every decoded frame within the output's limits.
#include "../platform/audio/mp3_decoder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

// Checking every sample is the harness's own work, not the decoder's: kept out of line so that
// the coverage ignore list (coverage_ignore.txt) leaves its comparisons out of the feedback.
__attribute__((noinline)) static bool AllFinite(const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i])) return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the piece sizes, as a network hands them over.
    std::size_t piece = 1 + data[0] % 97 * 37;
    ++data, --size;
    Mp3Decoder decoder;
    std::size_t frames = 0;
    for (std::size_t at = 0; at <= size;) {
        std::size_t count = std::min(piece, size - at);
        if (count) decoder.Feed(data + at, count);
        at += count;
        for (int decodes = 0;; ++decodes) {
            if (decodes > 100000) std::abort(); // a decoder that never asks for more
            Mp3Decoder::Outcome outcome = decoder.DecodeFrame();
            if (outcome == Mp3Decoder::Broken) return 0;
            if (outcome == Mp3Decoder::NeedMore) break;
            frames += decoder.FrameCount();
            // A frame at any source rate is at most a few thousand frames at 44100 Hz.
            if (decoder.FrameCount() > 16384) std::abort();
            if (!AllFinite(decoder.Frames(), decoder.FrameCount() * 2)) std::abort();
        }
        if (count == 0) break;
    }
    (void)frames;
    return 0;
}
