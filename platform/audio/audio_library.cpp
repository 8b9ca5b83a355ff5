// The handle table and the ten calls of the audio library. Everything here runs on the GUI
// thread, apart from the thread that opens the output.
#include "audio.h"
#include "../gui/gui_wait.h"
#include "mixer.h"
#include "output.h"
#include "spectrum_fft.h"
#include "stream.h"
#include "../system/threads.h"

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
long lastRefusal = 0;    // the status that refused the last creation
bool initialised = false;
std::thread outputOpening;
std::mutex outputMutex;
std::unique_ptr<AudioOutput> output; // under outputMutex: set by the opening thread

Stream* Find(AudioHandle handle) {
    auto found = streams.find(handle);
    return found == streams.end() ? nullptr : found->second.get();
}

// The output, once opened; null before and when none opened.
AudioOutput* Output() {
    std::lock_guard<std::mutex> lock(outputMutex);
    return output.get();
}

// Frames of the stream the listener has heard: those it gave the mix, less those the output
// still queues ahead of the listener.
std::uint64_t FramesListenedTo(const Stream& stream) {
    std::uint64_t given = stream.framesHeard.load(std::memory_order_acquire);
    std::uint64_t last = stream.lastFrameMixed.load(std::memory_order_relaxed);
    AudioOutput* out = Output();
    std::uint64_t played = out ? out->FramePlayed() : last;
    std::int64_t listened = std::int64_t(given - (last > played ? std::min(last - played, given) : 0));
    // After a move, the place in the track it moved to.
    return std::uint64_t(std::max<std::int64_t>(0, listened + stream.positionShift.load(std::memory_order_acquire)));
}

// Everything the stream gave has been heard, to its end.
bool HeardToTheEnd(const Stream& stream) {
    return stream.ended.load() && FramesListenedTo(stream) == stream.framesHeard.load();
}

bool AnyPlaying(const Stream* besides = nullptr) {
    for (auto& [handle, stream] : streams)
        if (stream.get() != besides && stream->playing.load() && !HeardToTheEnd(*stream)) return true;
    return false;
}

// An output that queues audio rests while nothing plays.
void RestOutputIfIdle() {
    if (AudioOutput* out = Output(); out && !AnyPlaying()) out->Hold(true);
}

// The output's own volume, where it has one, carries the loudest stream's; the mixer scales
// each stream to its own from there (one stream plays at a time: the mixer's share is 1).
void ApplyVolumes() {
    float loudest = 0.0f;
    for (auto& [handle, stream] : streams) loudest = std::max(loudest, stream->volumeAsked);
    AudioOutput* out = Output();
    bool byOutput = out && out->SetVolume(loudest);
    for (auto& [handle, stream] : streams)
        stream->volume = !byOutput ? stream->volumeAsked : loudest > 0.0f ? stream->volumeAsked / loudest : 0.0f;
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

std::string OpenedAudioOutput() {
    if (outputOpening.joinable()) outputOpening.join();
    AudioOutput* out = Output();
    return out ? out->Name() : "";
}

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
    lastRefusal = 0;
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
        if (!stream->StillStarting() || std::chrono::steady_clock::now() >= deadline || ProgramClosing()) {
            lastRefusal = stream->refusedStatus.load();
            return 0;
        }
    }
    streams[++lastHandle] = std::move(stream);
    ApplyVolumes();
    return lastHandle;
}

long LastStreamRefusal() { return lastRefusal; }

bool QueueStreamAfter(AudioHandle next, AudioHandle current) {
    Stream* following = Find(next);
    Stream* before = Find(current);
    if (!following || !before || following == before || following->playing.load() || before->ended.load()) return false;
    following->volumeAsked = before->volumeAsked;
    ApplyVolumes();
    if (!AddToMixer(following)) return false;
    before->follower.store(following, std::memory_order_release);
    return true;
}

bool StreamFullyReceived(AudioHandle handle) {
    Stream* stream = Find(handle);
    return stream && stream->allReceived.load();
}

bool StreamCameShort(AudioHandle handle) {
    Stream* stream = Find(handle);
    return stream && stream->cameShort.load();
}

bool BASS_ChannelPlay(AudioHandle handle, bool restart) {
    Stream* stream = Find(handle);
    if (!stream || stream->ended.load() || (restart && stream->framesHeard.load() > 0)) return false;
    if (!AddToMixer(stream)) return false;
    stream->paused = false;
    stream->playing = true;
    if (AudioOutput* out = Output()) out->Hold(false);
    return true;
}

bool BASS_ChannelPause(AudioHandle handle) {
    Stream* stream = Find(handle);
    if (!stream || !stream->playing.load() || stream->ended.load()) return false;
    // The output stops first, keeping what it queued of the stream for the resumption, and
    // makes no pull from then on.
    if (AudioOutput* out = Output(); out && !AnyPlaying(stream)) out->Hold(true);
    stream->playing = false;
    stream->paused = true;
    WaitForPullInProgress(); // the position stands still from here on
    return true;
}

AudioActivity BASS_ChannelIsActive(AudioHandle handle) {
    Stream* stream = Find(handle);
    if (!stream) return AudioStopped;
    if (stream->ended.load()) {
        if (!HeardToTheEnd(*stream)) return AudioPlaying; // the output's queue is still heard
        RestOutputIfIdle();
        return AudioStopped;
    }
    if (stream->paused.load()) return AudioPaused;
    if (!stream->playing.load()) return AudioStopped;
    if (stream->starved.load() && !stream->inputFinished.load()) return AudioStalled;
    return AudioPlaying;
}

bool BASS_StreamFree(AudioHandle handle) {
    Stream* stream = Find(handle);
    if (!stream) return false;
    // No stream goes on from this one any more; once the pull in progress is over, none can.
    for (auto& [other, before] : streams)
        if (before->follower.load() == stream) before->follower.store(nullptr);
    RemoveFromMixer(stream);
    // What the output queued of a stream not yet heard to its end goes with it, unless the
    // stream that follows it plays on there.
    AudioOutput* out = Output();
    Stream* follower = stream->follower.load();
    bool handedOver = follower && follower->playing.load();
    if (out && !handedOver && !HeardToTheEnd(*stream) && stream->framesHeard.load() > 0) out->Drop();
    streams.erase(handle);
    RestOutputIfIdle();
    ApplyVolumes();
    return true;
}

bool BASS_ChannelSetAttribute(AudioHandle handle, std::uint32_t attribute, float value) {
    Stream* stream = Find(handle);
    if (!stream || attribute != AudioAttributeVolume) return false;
    stream->volumeAsked = value >= 0.0f ? std::min(value, 1.0f) : 0.0f; // NaN too becomes silence
    ApplyVolumes();
    return true;
}

bool BASS_ChannelSetPosition(AudioHandle handle, std::uint64_t position, std::uint32_t mode) {
    Stream* stream = Find(handle);
    if (!stream || mode != 0 || stream->ended.load() || stream->StillStarting()) return false;
    stream->AskSeek(position / BytesPerFrame);
    // What the output queued of the old place is not heard.
    if (AudioOutput* out = Output(); out && stream->playing.load()) out->Drop();
    return true;
}

std::uint64_t BASS_ChannelGetPosition(AudioHandle handle, std::uint32_t mode) {
    Stream* stream = Find(handle);
    if (!stream || mode != 0) return AudioPositionFailed;
    return FramesListenedTo(*stream) * BytesPerFrame;
}

double BASS_ChannelBytes2Seconds(AudioHandle handle, std::uint64_t position) {
    if (!Find(handle)) return -1.0;
    return double(position) / (double(BytesPerFrame) * FramesPerSecond);
}

std::uint32_t BASS_ChannelGetData(AudioHandle handle, void* buffer, std::uint32_t length) {
    Stream* stream = Find(handle);
    if (!stream || !buffer || length != AudioDataFft2048) return AudioDataFailed;
    float frames[SpectrumFrames];
    // The frames the listener hears now; an output that queues more than the history holds shows
    // the latest it can.
    constexpr std::uint64_t Reach = HeardHistory::Size - SpectrumFrames - 2 * PullChunkFrames;
    for (int attempt = 0;; ++attempt) {
        std::uint64_t given = stream->framesHeard.load(std::memory_order_acquire);
        std::uint64_t end = std::max(FramesListenedTo(*stream), given > Reach ? given - Reach : 0);
        if (stream->history.CopyEndingAt(end, stream->framesHeard, frames, SpectrumFrames)) break;
        if (attempt == 8) return AudioDataFailed;
    }
    ComputeSpectrum(frames, static_cast<float*>(buffer));
    return SpectrumBins * sizeof(float);
}
