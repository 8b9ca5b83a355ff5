/*
 * Reads back a 16-bit PCM WAV capture as left and right float samples and measures signals for the
 * tests: the span above a threshold, a tone's frequency from interpolated rising zero crossings,
 * and the RMS level. It also reads this process's thread count and resident memory from
 * /proc/self/status.
 */
#include "audio_test_support.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Assembles count bytes from at onward, with the last byte highest: bytes 44 AC 00 00 give 0xAC44,
// which is 44100.
std::uint32_t LittleEndian(const std::string& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

long StatusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::strlen(name)));
    return -1;
}

} // namespace

Capture ReadWavFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Capture capture;
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 4, "WAVE") || LittleEndian(bytes, 34, 2) != 16)
        return capture;
    std::uint32_t dataBytes = LittleEndian(bytes, 40, 4);
    // The RIFF size must equal the data plus 36, and the data must end exactly at the file's end;
    // otherwise rate stays 0.
    if (LittleEndian(bytes, 4, 4) != 36 + dataBytes || 44 + std::size_t(dataBytes) != bytes.size()) return capture;
    capture.rate = int(LittleEndian(bytes, 24, 4));
    capture.channels = int(LittleEndian(bytes, 22, 2));
    // Each 4-byte frame splits into left and right 16-bit samples; bytes 00 80 give -32768, which
    // becomes -1.0.
    for (std::size_t at = 44; at + 4 <= bytes.size(); at += 4) {
        capture.left.push_back(std::int16_t(LittleEndian(bytes, at, 2)) / 32768.0f);
        capture.right.push_back(std::int16_t(LittleEndian(bytes, at + 2, 2)) / 32768.0f);
    }
    return capture;
}

std::pair<std::size_t, std::size_t> AudibleSpan(const std::vector<float>& samples, float threshold) {
    std::size_t first = 0, last = samples.size();
    while (first < samples.size() && std::abs(samples[first]) <= threshold) ++first;
    while (last > first && std::abs(samples[last - 1]) <= threshold) --last;
    return first < last ? std::make_pair(first, last) : std::make_pair(std::size_t(0), std::size_t(0));
}

double ToneFrequency(const float* samples, std::size_t count, int rate) {
    double firstCrossing = -1, lastCrossing = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < count; ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            // Linear interpolation: -0.2 then 0.6 places the crossing 0.25 past the earlier
            // sample.
            double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (firstCrossing < 0) firstCrossing = at;
            else ++crossings;
            lastCrossing = at;
        }
    // The first crossing only starts the span: crossings at 10, 110 and 210 at 44100 Hz give 2 ×
    // 44100 / 200 = 441 Hz.
    return crossings ? crossings * rate / (lastCrossing - firstCrossing) : 0.0;
}

double RootMeanSquare(const float* samples, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

int ThreadCount() { return int(StatusField("Threads:")); }
long ResidentKilobytes() { return StatusField("VmRSS:"); }
