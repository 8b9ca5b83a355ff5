#include "mp3_decoder.h"

#include "../system/fault_injection.h"

#include <mpg123.h>
#include <algorithm>
#include <syn123.h>
#include <cstdio>

namespace {

// Junk before the first frame that is skipped before the body counts as not MPEG audio.
constexpr long ResyncLimitBytes = 256 * 1024;
// Damaged frames in a row that end the stream.
constexpr int DamagedFrameLimit = 64;
// The most samples per channel that one MPEG frame holds.
constexpr std::size_t MaxFrameSamples = 1152;

} // namespace

Mp3Decoder::Mp3Decoder() {
    static const int initialised = mpg123_init(); // a no-op in current libmpg123, kept for older ones
    (void)initialised;
    int error = 0;
    decoder = FailsNow(FaultPoint::DecoderOpen) ? nullptr : mpg123_new(nullptr, &error);
    if (!decoder) return;
    mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_param(decoder, MPG123_RESYNC_LIMIT, ResyncLimitBytes, 0);
    mpg123_format_none(decoder);
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i) mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open_feed(decoder) != MPG123_OK) {
        mpg123_delete(decoder);
        decoder = nullptr;
    }
}

Mp3Decoder::~Mp3Decoder() {
    if (resampler) syn123_del(resampler);
    if (decoder) mpg123_delete(decoder);
}

void Mp3Decoder::Feed(const unsigned char* bytes, std::size_t size) {
    if (!decoder || !size) return;
    // Bytes the decoder could not take leave a gap in the stream: it cannot go on.
    if (FailsNow(FaultPoint::DecoderFeed) || mpg123_feed(decoder, bytes, size) != MPG123_OK) {
        mpg123_delete(decoder);
        decoder = nullptr;
    }
}

Mp3Decoder::Outcome Mp3Decoder::DecodeFrame() {
    if (!decoder) return Broken;
    for (;;) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        int result = mpg123_decode_frame(decoder, &number, &audio, &bytes);
        if (result == MPG123_NEW_FORMAT) {
            if (!SetUpFormat()) return Broken;
            continue;
        }
        if (result == MPG123_NEED_MORE) return NeedMore;
        if (result != MPG123_OK) {
            // Before the first frame an error means the body is no MPEG audio; later, a damaged
            // frame is skipped and decoding goes on with the next one.
            if (!FoundAudio() || ++damagedInARow > DamagedFrameLimit) return Broken;
            continue;
        }
        damagedInARow = 0;
        if (!FoundAudio() || bytes == 0) continue;
        Convert(reinterpret_cast<const float*>(audio), bytes / (sizeof(float) * sourceChannels));
        if (outputFrames) return Decoded;
    }
}

bool Mp3Decoder::SetUpFormat() {
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(decoder, &rate, &channels, &encoding) != MPG123_OK) return false;
    if (encoding != MPG123_ENC_FLOAT_32 || channels < 1 || channels > 2 || rate <= 0) return false;
    sourceRate = rate;
    sourceChannels = channels;
    if (resampler) syn123_del(resampler), resampler = nullptr;
    std::size_t frames = MaxFrameSamples;
    if (rate != OutputRate) {
        int error = 0;
        resampler = syn123_new(OutputRate, channels, MPG123_ENC_FLOAT_32, 0, &error);
        if (!resampler || syn123_setup_resample(resampler, rate, OutputRate, channels, 0, 0) != SYN123_OK) return false;
        frames = syn123_resample_count(rate, OutputRate, MaxFrameSamples);
        resampled.assign(frames * channels, 0.0f);
    }
    output.assign(frames * 2, 0.0f);
    return true;
}

void Mp3Decoder::Convert(const float* samples, std::size_t frames) {
    frames = std::min(frames, MaxFrameSamples);
    if (resampler) {
        frames = syn123_resample(resampler, resampled.data(), const_cast<float*>(samples), frames);
        samples = resampled.data();
    }
    for (std::size_t i = 0; i < frames; ++i) {
        float left = samples[i * sourceChannels];
        float right = sourceChannels == 2 ? samples[i * 2 + 1] : left;
        output[i * 2] = left;
        output[i * 2 + 1] = right;
    }
    outputFrames = frames;
}

bool Mp3Decoder::Seek(long long frame, long long& inputOffset) {
    if (!decoder || !FoundAudio()) return false;
    off_t sample = off_t(frame * sourceRate / OutputRate);
    off_t input = 0;
    off_t landed = mpg123_feedseek(decoder, sample, SEEK_SET, &input);
    if (landed < 0 || input < 0) return false;
    inputOffset = input;
    outputFrames = 0;
    // The resampler's memory is of the audio before the move.
    if (resampler) {
        syn123_del(resampler);
        resampler = nullptr;
        if (!SetUpFormat()) return false;
    }
    return true;
}
