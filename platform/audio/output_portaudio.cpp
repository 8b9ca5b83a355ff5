#include "output.h"

#include "../fault_injection.h"
#include "../runtime_library.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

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

void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void IgnoreJackMessage(const char*) {}

int PullForDevice(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags, void* pull) {
    reinterpret_cast<PullFunction>(pull)(static_cast<float*>(output), frames);
    if (FailsNow(FaultPoint::AudioWrite)) // the block is lost: silence instead
        for (unsigned long i = 0; i < frames * 2; ++i) static_cast<float*>(output)[i] = 0.0f;
    return paContinue;
}

class DeviceOutput : public AudioOutput {
  public:
    DeviceOutput(const SoundLibraries& sound, PaStream* stream) : sound(sound), stream(stream) {}
    ~DeviceOutput() override {
        sound.StopStream(stream);
        sound.CloseStream(stream);
        sound.Terminate();
    }

  private:
    const SoundLibraries& sound;
    PaStream* stream;
};

} // namespace

std::unique_ptr<AudioOutput> OpenDeviceOutput(PullFunction pull) {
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
    if (info) {
        PaStreamParameters parameters{};
        parameters.device = device;
        parameters.channelCount = 2;
        parameters.sampleFormat = paFloat32;
        parameters.suggestedLatency = info->defaultLowOutputLatency;
        if (sound->OpenStream(&stream, nullptr, &parameters, 44100, paFramesPerBufferUnspecified, paNoFlag, PullForDevice,
                          reinterpret_cast<void*>(pull)) != paNoError)
            stream = nullptr;
    }
    if (stream && sound->StartStream(stream) == paNoError) return std::make_unique<DeviceOutput>(*sound, stream);
    if (stream) sound->CloseStream(stream);
    sound->Terminate();
    return nullptr;
}
