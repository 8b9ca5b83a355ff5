#include "output.h"
#include "mixer.h"
#include "playing_position.h"

#include "../system/fault_injection.h"
#include "../system/runtime_library.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>

namespace {

// PortAudio and the sound systems it probes, opened when a device output is first asked for: a
// program playing to the null output or a file never loads them.
struct SoundLibraries {
    decltype(&Pa_Initialize) Initialize;
    decltype(&Pa_Terminate) Terminate;
    decltype(&Pa_GetDefaultOutputDevice) GetDefaultOutputDevice;
    decltype(&Pa_GetDeviceInfo) GetDeviceInfo;
    decltype(&Pa_OpenStream) OpenStream;
    decltype(&Pa_StartStream) StartStream;
    decltype(&Pa_StopStream) StopStream;
    decltype(&Pa_CloseStream) CloseStream;
    decltype(&snd_lib_error_set_handler) AlsaErrorHandler;
    decltype(&jack_set_error_function) JackErrorFunction;
    decltype(&jack_set_info_function) JackInfoFunction;
};

// Null when PortAudio cannot be opened; ALSA's and JACK's message hooks are optional.
const SoundLibraries* OpenSoundLibraries() {
    static const SoundLibraries* opened = [] () -> const SoundLibraries* {
        static SoundLibraries s{};
        void* portAudio = OpenRuntimeLibrary("libportaudio.so.2");
        bool all = ResolveFunction(portAudio, "Pa_Initialize", s.Initialize) &&
                   ResolveFunction(portAudio, "Pa_Terminate", s.Terminate) &&
                   ResolveFunction(portAudio, "Pa_GetDefaultOutputDevice", s.GetDefaultOutputDevice) &&
                   ResolveFunction(portAudio, "Pa_GetDeviceInfo", s.GetDeviceInfo) &&
                   ResolveFunction(portAudio, "Pa_OpenStream", s.OpenStream) &&
                   ResolveFunction(portAudio, "Pa_StartStream", s.StartStream) &&
                   ResolveFunction(portAudio, "Pa_StopStream", s.StopStream) &&
                   ResolveFunction(portAudio, "Pa_CloseStream", s.CloseStream);
        if (!all) return nullptr;
        ResolveFunction(OpenRuntimeLibrary("libasound.so.2"), "snd_lib_error_set_handler", s.AlsaErrorHandler);
        void* jack = OpenRuntimeLibrary("libjack.so.0");
        ResolveFunction(jack, "jack_set_error_function", s.JackErrorFunction);
        ResolveFunction(jack, "jack_set_info_function", s.JackInfoFunction);
        return &s;
    }();
    return opened;
}

// A latency a player needs, not a telephone's, filled in blocks of about 23 ms.
constexpr double SuggestedLatency = 0.1;
constexpr unsigned long BlockFrames = 1024;

void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void IgnoreJackMessage(const char*) {}

// What the device's callback needs: the pull, and where it says the listener is.
struct DeviceCallback {
    PullFunction pull;
    PlayingPosition position;
};

int PullForDevice(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                  PaStreamCallbackFlags, void* user) {
    auto& callback = *static_cast<DeviceCallback*>(user);
    callback.pull(static_cast<float*>(output), frames);
    if (FailsNow(FaultPoint::AudioWrite)) // the block is lost: silence instead
        for (unsigned long i = 0; i < frames * 2; ++i) static_cast<float*>(output)[i] = 0.0f;
    // The block just pulled starts to be heard at its DAC time; without one, after the latency asked.
    double ahead = time && time->outputBufferDacTime > time->currentTime ? time->outputBufferDacTime - time->currentTime
                                                                          : SuggestedLatency;
    std::uint64_t written = MixerFramesPulled();
    std::uint64_t queued = frames + std::uint64_t(ahead * 44100.0);
    callback.position.Publish(written > queued ? written - queued : 0, written, true);
    return paContinue;
}

class DeviceOutput : public AudioOutput {
  public:
    DeviceOutput(const SoundLibraries& sound, PaStream* stream, std::unique_ptr<DeviceCallback> callback)
        : sound(sound), stream(stream), callback(std::move(callback)) {}
    ~DeviceOutput() override {
        sound.StopStream(stream);
        sound.CloseStream(stream);
        sound.Terminate();
    }
    const char* Name() const override { return "portaudio"; }
    std::uint64_t FramePlayed() const override { return callback->position.Now(); }

  private:
    const SoundLibraries& sound;
    PaStream* stream;
    std::unique_ptr<DeviceCallback> callback;
};

} // namespace

std::unique_ptr<AudioOutput> OpenPortAudioOutput(PullFunction pull) {
    const SoundLibraries* sound = OpenSoundLibraries();
    if (!sound) return nullptr;
    // The sound systems that PortAudio probes report every device they miss on standard error.
    if (sound->AlsaErrorHandler) sound->AlsaErrorHandler(IgnoreAlsaMessage);
    if (sound->JackErrorFunction) sound->JackErrorFunction(IgnoreJackMessage);
    if (sound->JackInfoFunction) sound->JackInfoFunction(IgnoreJackMessage);
    if (sound->Initialize() != paNoError) return nullptr;
    PaDeviceIndex device = sound->GetDefaultOutputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : sound->GetDeviceInfo(device);
    PaStream* stream = nullptr;
    auto callback = std::make_unique<DeviceCallback>();
    callback->pull = pull;
    callback->position.Publish(MixerFramesPulled(), MixerFramesPulled(), false);
    if (info) {
        PaStreamParameters parameters{};
        parameters.device = device;
        parameters.channelCount = 2;
        parameters.sampleFormat = paFloat32;
        parameters.suggestedLatency = std::max(SuggestedLatency, info->defaultLowOutputLatency);
        if (sound->OpenStream(&stream, nullptr, &parameters, 44100, BlockFrames, paNoFlag, PullForDevice, callback.get()) !=
            paNoError)
            stream = nullptr;
    }
    if (stream && sound->StartStream(stream) == paNoError)
        return std::make_unique<DeviceOutput>(*sound, stream, std::move(callback));
    if (stream) sound->CloseStream(stream);
    sound->Terminate();
    return nullptr;
}
