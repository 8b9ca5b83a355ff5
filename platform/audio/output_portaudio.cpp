#include "output.h"

#include "../fault_injection.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

namespace {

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
    explicit DeviceOutput(PaStream* stream) : stream(stream) {}
    ~DeviceOutput() override {
        Pa_StopStream(stream);
        Pa_CloseStream(stream);
        Pa_Terminate();
    }

  private:
    PaStream* stream;
};

} // namespace

std::unique_ptr<AudioOutput> OpenDeviceOutput(PullFunction pull) {
    // The sound systems that PortAudio probes report every device they miss on standard error.
    snd_lib_error_set_handler(IgnoreAlsaMessage);
    jack_set_error_function(IgnoreJackMessage);
    jack_set_info_function(IgnoreJackMessage);
    if (Pa_Initialize() != paNoError) return nullptr;
    PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    PaStream* stream = nullptr;
    if (info) {
        PaStreamParameters parameters{};
        parameters.device = device;
        parameters.channelCount = 2;
        parameters.sampleFormat = paFloat32;
        parameters.suggestedLatency = info->defaultLowOutputLatency;
        if (Pa_OpenStream(&stream, nullptr, &parameters, 44100, paFramesPerBufferUnspecified, paNoFlag, PullForDevice,
                          reinterpret_cast<void*>(pull)) != paNoError)
            stream = nullptr;
    }
    if (stream && Pa_StartStream(stream) == paNoError) return std::make_unique<DeviceOutput>(stream);
    if (stream) Pa_CloseStream(stream);
    Pa_Terminate();
    return nullptr;
}
