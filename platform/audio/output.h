#pragma once
// Output back ends. Each pulls 44100 Hz stereo float from the mixer on a thread of its own,
// from the moment it is opened until it is destroyed; destroying one stops its pulls first.
#include <cstdint>
#include <memory>
#include <string>

using PullFunction = void (*)(float* stereo, std::size_t frames);

// The most an output takes from the mixer at once: the sound server's queue, filled whole when
// play starts and after a drop. Between such fills each output takes frames in real time.
constexpr std::size_t OutputBurstFrames = 44100 / 5;

class AudioOutput {
  public:
    virtual ~AudioOutput() = default;
    virtual const char* Name() const = 0; // "pulse", "portaudio", "null" or "wav"
    // The frame of the mixer's timeline (MixerFramesPulled) heard now; any thread. An output
    // that holds nothing back hears each frame as it is pulled.
    virtual std::uint64_t FramePlayed() const;
    // The GUI thread, for an output that queues audio ahead of the listener. Hold(true): the
    // sound stops where it is and no pull is made until Hold(false); what is queued is kept.
    // Drop: what is queued will never be heard. SetVolume: the level of everything heard from
    // now on, false when the output has none of its own (then the mixer applies it).
    virtual void Hold(bool) {}
    virtual void Drop() {}
    virtual bool SetVolume(float) { return false; }
};

// PulseAudio's server (or PipeWire's in its place), its default sink, about 200 ms queued
// there; null when no server answers.
std::unique_ptr<AudioOutput> OpenPulseOutput(PullFunction pull);
// PortAudio's default device with a latency of about 100 ms; null when no device opens. Keeps
// ALSA's and JACK's chatter off standard error.
std::unique_ptr<AudioOutput> OpenPortAudioOutput(PullFunction pull);
// An ideal device that consumes in real time and discards what it takes.
std::unique_ptr<AudioOutput> OpenNullOutput(PullFunction pull);
// Writes what would be heard, silence included, in real time to a 16-bit stereo 44100 Hz WAV
// file (UTF-8 path) whose header is kept up to date; null when the file cannot be created.
std::unique_ptr<AudioOutput> OpenWavOutput(PullFunction pull, const std::string& path);

// The choice of the command line, parsed and opened in one place (output_choice.cpp).
bool ChooseOutput(const std::string& choice); // "auto" ("device"), "pulse", "portaudio", "null" or "wav:PATH"
std::unique_ptr<AudioOutput> OpenChosenOutput(PullFunction pull);
