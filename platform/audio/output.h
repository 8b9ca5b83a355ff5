#pragma once
// Output back ends. Each pulls 44100 Hz stereo float from the mixer on a thread of its own,
// from the moment it is opened until it is destroyed; destroying one stops its pulls first.
#include <cstddef>
#include <memory>
#include <string>

using PullFunction = void (*)(float* stereo, std::size_t frames);

class AudioOutput {
  public:
    virtual ~AudioOutput() = default;
};

// PortAudio's default device; null when no device opens. Keeps ALSA's and JACK's chatter off
// standard error.
std::unique_ptr<AudioOutput> OpenDeviceOutput(PullFunction pull);
// An ideal device that consumes in real time and discards what it takes.
std::unique_ptr<AudioOutput> OpenNullOutput(PullFunction pull);
// Writes what would be heard, silence included, in real time to a 16-bit stereo 44100 Hz WAV
// file (UTF-8 path) whose header is kept up to date; null when the file cannot be created.
std::unique_ptr<AudioOutput> OpenWavOutput(PullFunction pull, const std::string& path);

// The choice of the command line, parsed and opened in one place (output_choice.cpp).
bool ChooseOutput(const std::string& choice); // "device", "null" or "wav:PATH"
std::unique_ptr<AudioOutput> OpenChosenOutput(PullFunction pull);
