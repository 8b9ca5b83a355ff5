// The one place that knows every output back end and picks among them.
#include "output.h"

#include "../system/fault_injection.h"
#include "mixer.h"

#include <cstdio>

namespace {

// Auto and Pulse share one path in OpenChosenOutput; Wav alone uses chosenPath.
enum class OutputKind { Auto, Pulse, PortAudio, Null, Wav };
// Stays Auto until ChooseOutput accepts a choice, so a program that never calls it still gets the
// automatic search.
OutputKind chosenKind = OutputKind::Auto;
std::string chosenPath;

// Passes the output through unchanged after printing one line on standard error naming it.
std::unique_ptr<AudioOutput> Opened(std::unique_ptr<AudioOutput> output, const char* how) {
    std::fprintf(stderr, "muzyka: playing into %s\n", how);
    return output;
}

} // namespace

// For an output that holds nothing back, the frame heard now is the latest the mixer has handed
// out.
std::uint64_t AudioOutput::FramePlayed() const { return MixerFramesPulled(); }

// A refused choice returns false and leaves the earlier one in force. For example, "wav:out.wav"
// gives the path "out.wav", while a bare "wav:" is refused.
bool ChooseOutput(const std::string& choice) {
    if (choice == "auto" || choice == "device") chosenKind = OutputKind::Auto;
    else if (choice == "pulse") chosenKind = OutputKind::Pulse;
    else if (choice == "portaudio") chosenKind = OutputKind::PortAudio;
    else if (choice == "null") chosenKind = OutputKind::Null;
    else if (choice.rfind("wav:", 0) == 0 && choice.size() > 4) chosenKind = OutputKind::Wav, chosenPath = choice.substr(4);
    else return false;
    return true;
}

// The desktop's sound server when one answers, else PortAudio's device, else the null output;
// one line on standard error says which.
std::unique_ptr<AudioOutput> OpenChosenOutput(PullFunction pull) {
    if (FailsNow(FaultPoint::AudioOpen))
        return Opened(OpenNullOutput(pull), "the null output: the audio output did not open");
    switch (chosenKind) {
    case OutputKind::Null: return Opened(OpenNullOutput(pull), "the null output");
    case OutputKind::Wav:
        // The built string lives until the end of the full expression, so its c_str() stays valid
        // while Opened prints it.
        if (auto output = OpenWavOutput(pull, chosenPath)) return Opened(std::move(output), ("the capture file " + chosenPath).c_str());
        return Opened(OpenNullOutput(pull), ("the null output: cannot write the capture file " + chosenPath).c_str());
    case OutputKind::Auto:
    case OutputKind::Pulse:
        if (auto output = OpenPulseOutput(pull)) return Opened(std::move(output), "the sound server (PulseAudio)");
        // An explicit "pulse" choice settles for silence here, while Auto falls through to try
        // PortAudio.
        if (chosenKind == OutputKind::Pulse) return Opened(OpenNullOutput(pull), "the null output: no sound server answers");
        [[fallthrough]];
    case OutputKind::PortAudio:
        if (auto output = OpenPortAudioOutput(pull)) return Opened(std::move(output), "the sound device (PortAudio)");
        return Opened(OpenNullOutput(pull), "the null output: no audio device opened");
    }
    return nullptr;
}
