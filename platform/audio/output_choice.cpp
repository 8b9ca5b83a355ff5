// The one place that knows every output back end and picks among them.
#include "output.h"

#include "../fault_injection.h"

#include <cstdio>

namespace {

enum class OutputKind { Device, Null, Wav };
OutputKind chosenKind = OutputKind::Device;
std::string chosenPath;

} // namespace

bool ChooseOutput(const std::string& choice) {
    if (choice == "device") chosenKind = OutputKind::Device;
    else if (choice == "null") chosenKind = OutputKind::Null;
    else if (choice.rfind("wav:", 0) == 0 && choice.size() > 4) chosenKind = OutputKind::Wav, chosenPath = choice.substr(4);
    else return false;
    return true;
}

std::unique_ptr<AudioOutput> OpenChosenOutput(PullFunction pull) {
    if (FailsNow(FaultPoint::AudioOpen)) {
        std::fprintf(stderr, "muzyka: the audio output did not open; playing into the null output\n");
        return OpenNullOutput(pull);
    }
    switch (chosenKind) {
    case OutputKind::Null: return OpenNullOutput(pull);
    case OutputKind::Wav:
        if (auto output = OpenWavOutput(pull, chosenPath)) return output;
        std::fprintf(stderr, "muzyka: cannot write the capture file %s; playing into the null output\n", chosenPath.c_str());
        return OpenNullOutput(pull);
    case OutputKind::Device: break;
    }
    if (auto output = OpenDeviceOutput(pull)) return output;
    std::fprintf(stderr, "muzyka: no audio device opened; playing into the null output\n");
    return OpenNullOutput(pull);
}
