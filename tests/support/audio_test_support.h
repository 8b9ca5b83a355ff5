#pragma once
// What the audio tests share: a capture file read back, and a few measures of a signal.
#include <cstdint>
#include <string>
#include <vector>

struct Capture {
    int rate = 0;
    int channels = 0;
    std::vector<float> left, right; // -1.0 to 1.0
};
// Reads a 16-bit PCM WAV file; rate 0 when it is not one.
Capture ReadWavFile(const std::string& path);

// Indices of the first and one past the last sample louder than the threshold (0, 0: none).
std::pair<std::size_t, std::size_t> AudibleSpan(const std::vector<float>& samples, float threshold = 0.01f);
// The frequency of a steady tone, from its rising zero crossings.
double ToneFrequency(const float* samples, std::size_t count, int rate);
double RootMeanSquare(const float* samples, std::size_t count);

// The number of threads of this process.
int ThreadCount();
// The resident memory of this process, in kilobytes.
long ResidentKilobytes();
