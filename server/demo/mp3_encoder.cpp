/*
 * Wraps libmp3lame to turn float samples into a constant-bit-rate MP3 held in memory, and makes
 * sine tones to feed it. EncodeMp3 sets the encoder up and encodes in blocks of 4096 frames. It
 * then flushes and writes the LAME tag over the first frame, which the encoder reserved for it. A
 * failure to create or set up the encoder gives an empty string.
 */
#include "mp3_encoder.h"

#include <lame.h>

#include <cmath>
#include <numbers>

std::string EncodeMp3(const std::vector<float>& samples, int rate, int channels, int kilobitsPerSecond) {
    lame_global_flags* encoder = lame_init();
    if (!encoder) return {};
    lame_set_in_samplerate(encoder, rate);
    lame_set_out_samplerate(encoder, rate);
    lame_set_num_channels(encoder, channels);
    lame_set_mode(encoder, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(encoder, kilobitsPerSecond);
    lame_set_quality(encoder, 5);
    lame_set_bWriteVbrTag(encoder, 1);
    std::string mp3;
    if (lame_init_params(encoder) < 0) {
        lame_close(encoder);
        return mp3;
    }
    // Frames per channel; samples left over from a partial frame are not encoded.
    const int frames = int(samples.size()) / channels;
    constexpr int Block = 4096;
    // Room for LAME's worst case for one block (1.25 times the frames plus 7200 bytes); the same
    // buffer also takes the flush.
    std::vector<unsigned char> out(Block * 5 / 4 + 7200);
    for (int done = 0; done < frames; done += Block) {
        int count = std::min(Block, frames - done);
        const float* at = samples.data() + std::size_t(done) * channels;
        int bytes = channels == 2 ? lame_encode_buffer_interleaved_ieee_float(encoder, at, count, out.data(), int(out.size()))
                                  : lame_encode_buffer_ieee_float(encoder, at, at, count, out.data(), int(out.size()));
        if (bytes > 0) mp3.append(reinterpret_cast<char*>(out.data()), bytes);
    }
    int bytes = lame_encode_flush(encoder, out.data(), int(out.size()));
    if (bytes > 0) mp3.append(reinterpret_cast<char*>(out.data()), bytes);
    // The LAME tag frame at the start, now that the length is known.
    std::vector<unsigned char> tag(8192);
    // The frame was reserved because bWriteVbrTag is set. The tag is written only when it fits
    // within the bytes already encoded.
    std::size_t tagBytes = lame_get_lametag_frame(encoder, tag.data(), tag.size());
    if (tagBytes > 0 && tagBytes <= mp3.size()) mp3.replace(0, tagBytes, reinterpret_cast<char*>(tag.data()), tagBytes);
    lame_close(encoder);
    return mp3;
}

std::vector<float> SineSamples(double frequency, double amplitude, double seconds, int rate, int channels) {
    // 1.5 s at 44100 Hz rounds to 66150 frames, and every channel gets the same value.
    std::size_t frames = std::size_t(std::llround(seconds * rate));
    std::vector<float> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * channels + c] = float(amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate));
    return samples;
}
