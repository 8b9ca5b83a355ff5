// The handle table and the ten calls of the audio library. Everything here runs on the GUI
// thread, apart from the thread that opens the output.
#include "../audio.h"
#include "../gui_wait.h"
#include "mixer.h"
#include "output.h"
#include "spectrum_fft.h"
#include "stream.h"
#include "../threads.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr auto CreationLimit = std::chrono::seconds(10);
constexpr std::uint64_t BytesPerFrame = 4; // 16-bit stereo, as positions count
constexpr double FramesPerSecond = 44100.0;

std::map<AudioHandle, std::unique_ptr<Stream>> streams;
AudioHandle lastHandle = 0; // handles count up and are never given twice
bool initialised = false;
std::thread outputOpening;
std::mutex outputMutex;
std::unique_ptr<AudioOutput> output; // under outputMutex: set by the opening thread

Stream* Find(AudioHandle handle) {
    auto found = streams.find(handle);
    return found == streams.end() ? nullptr : found->second.get();
}

bool IsWebAddress(const std::string& address) {
    auto startsWith = [&](const char* scheme) {
        std::size_t length = std::char_traits<char>::length(scheme);
        return address.size() > length &&
               std::equal(scheme, scheme + length, address.begin(), [](char a, char b) { return a == std::tolower(b); });
    };
    return startsWith("http://") || startsWith("https://");
}

// The end of the process closes the output, so that a capture file gets its final header.
struct ShutdownAtExit {
    ~ShutdownAtExit() { ShutdownAudio(); }
} shutdownAtExit;

} // namespace

bool SelectAudioOutput(const std::string& choice) { return ChooseOutput(choice); }

bool BASS_Init(int, std::uint32_t, std::uint32_t, int, const void*) {
    if (initialised) return false;
    initialised = true;
    auto open = [] {
        std::unique_ptr<AudioOutput> opened = OpenChosenOutput(PullFromMixer);
        std::lock_guard<std::mutex> lock(outputMutex);
        output = std::move(opened);
    };
    if (!StartThread(outputOpening, open)) open(); // then here, at the cost of a slower start
    return true;
}

void ShutdownAudio() {
    if (outputOpening.joinable()) outputOpening.join();
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        output.reset(); // no pull runs after this
    }
    for (auto& [handle, stream] : streams) RemoveFromMixer(stream.get());
    streams.clear();
    initialised = false;
}

AudioHandle BASS_StreamCreateURL(const std::string& address, std::uint32_t, std::uint32_t, void*, void*) {
    if (!initialised || !IsWebAddress(address)) return 0;
    // Nothing plays without an output: the first stream waits for its opening, and no stream is
    // made when none opened.
    if (outputOpening.joinable()) outputOpening.join();
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        if (!output) return 0;
    }
    if (ProgramClosing()) return 0; // a click queued before a close is not worth a creation
    auto stream = std::make_unique<Stream>(address);
    // Stopped as it goes (the stream's destruction ends its transfer) after the limit, or at once
    // when the program is closing.
    for (auto deadline = std::chrono::steady_clock::now() + CreationLimit;;) {
        auto slice = std::min(deadline, std::chrono::steady_clock::now() + ClosingCheckInterval);
        if (stream->WaitUntilReady(slice)) break;
        if (!stream->StillStarting() || std::chrono::steady_clock::now() >= deadline || ProgramClosing()) return 0;
    }
    streams[++lastHandle] = std::move(stream);
    return lastHandle;
}

bool BASS_ChannelPlay(AudioHandle handle, bool restart) {
    Stream* stream = Find(handle);
    if (!stream || stream->ended.load() || (restart && stream->framesHeard.load() > 0)) return false;
    if (!AddToMixer(stream)) return false;
    stream->paused = false;
    stream->playing = true;
    return true;
}

bool BASS_ChannelPause(AudioHandle handle) {
    Stream* stream = Find(handle);
    if (!stream || !stream->playing.load() || stream->ended.load()) return false;
    stream->playing = false;
    stream->paused = true;
    WaitForPullInProgress(); // the position stands still from here on
    return true;
}

AudioActivity BASS_ChannelIsActive(AudioHandle handle) {
    Stream* stream = Find(handle);
    if (!stream || stream->ended.load()) return AudioStopped;
    if (stream->paused.load()) return AudioPaused;
    if (!stream->playing.load()) return AudioStopped;
    if (stream->starved.load() && !stream->inputFinished.load()) return AudioStalled;
    return AudioPlaying;
}

bool BASS_StreamFree(AudioHandle handle) {
    Stream* stream = Find(handle);
    if (!stream) return false;
    RemoveFromMixer(stream);
    streams.erase(handle);
    return true;
}

bool BASS_ChannelSetAttribute(AudioHandle handle, std::uint32_t attribute, float value) {
    Stream* stream = Find(handle);
    if (!stream || attribute != AudioAttributeVolume) return false;
    stream->volume = value >= 0.0f ? std::min(value, 1.0f) : 0.0f; // NaN too becomes silence
    return true;
}

std::uint64_t BASS_ChannelGetPosition(AudioHandle handle, std::uint32_t mode) {
    Stream* stream = Find(handle);
    if (!stream || mode != 0) return AudioPositionFailed;
    return stream->framesHeard.load() * BytesPerFrame;
}

double BASS_ChannelBytes2Seconds(AudioHandle handle, std::uint64_t position) {
    if (!Find(handle)) return -1.0;
    return double(position) / (double(BytesPerFrame) * FramesPerSecond);
}

std::uint32_t BASS_ChannelGetData(AudioHandle handle, void* buffer, std::uint32_t length) {
    Stream* stream = Find(handle);
    if (!stream || !buffer || length != AudioDataFft2048) return AudioDataFailed;
    float frames[SpectrumFrames];
    for (int attempt = 0; !stream->history.CopyLatest(stream->framesHeard, frames, SpectrumFrames); ++attempt)
        if (attempt == 8) return AudioDataFailed;
    ComputeSpectrum(frames, static_cast<float*>(buffer));
    return SpectrumBins * sizeof(float);
}
