#pragma once
// MP3 files from float samples, with libmp3lame: for the demo's music and the tests' tones.
#include <string>
#include <vector>

// Interleaved samples (channels 1 or 2, -1.0 to 1.0) at the given rate, as a constant bit rate
// MP3 file with a LAME tag, so that decoders drop the encoder's delay and padding.
std::string EncodeMp3(const std::vector<float>& samples, int rate, int channels, int kilobitsPerSecond);

// A sine of the given frequency and amplitude, the same in every channel.
std::vector<float> SineSamples(double frequency, double amplitude, double seconds, int rate, int channels);
