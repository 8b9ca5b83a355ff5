#include "output.h"
#include "pcm_ring.h"
#include "realtime_clock.h"
#include "../system/threads.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

constexpr std::uint32_t Rate = 44100;
constexpr std::uint32_t BytesPerFrame = 4;
constexpr std::size_t WriteChunkFrames = 4096;

void PutLittleEndian(unsigned char* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A 44-byte header of 16-bit stereo PCM with room for dataBytes of samples.
void WriteHeader(std::FILE* file, std::uint32_t dataBytes) {
    unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16,  0,   0,   0,   1, 0, 2, 0};
    PutLittleEndian(header + 4, 36 + dataBytes, 4);
    PutLittleEndian(header + 24, Rate, 4);
    PutLittleEndian(header + 28, Rate * BytesPerFrame, 4);
    PutLittleEndian(header + 32, BytesPerFrame, 2);
    PutLittleEndian(header + 34, 16, 2);
    std::copy_n("data", 4, header + 36);
    PutLittleEndian(header + 40, dataBytes, 4);
    std::fseek(file, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, file);
    std::fseek(file, 0, SEEK_END);
    std::fflush(file);
}

// The clock's thread converts and hands blocks over through the ring; a writer thread of its
// own does the file's I/O, so that a slow disk never holds up the pulls.
class WavOutput : public AudioOutput {
  public:
    explicit WavOutput(std::FILE* file) : file(file) { WriteHeader(file, 0); }
    const char* Name() const override { return "wav"; }
    // False when its threads could not start.
    bool Start(PullFunction pull) {
        if (!StartThread(writer, [this] { WriteUntilStopped(); })) return false;
        clock = std::make_unique<RealTimeClock>(pull, [this](const float* stereo, std::size_t frames) { Take(stereo, frames); });
        return clock->Started();
    }
    ~WavOutput() override {
        clock.reset();
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopRequested = true;
        }
        wake.notify_all();
        if (writer.joinable()) writer.join();
        std::fclose(file);
    }

  private:
    void Take(const float* stereo, std::size_t frames) {
        std::int16_t samples[2 * 441];
        while (frames) {
            std::size_t count = std::min<std::size_t>(frames, 441);
            for (std::size_t i = 0; i < count * 2; ++i)
                samples[i] = static_cast<std::int16_t>(std::lrint(std::clamp(stereo[i], -1.0f, 1.0f) * 32767.0f));
            ring.Write(samples, count); // a full ring (a disk seconds behind) drops the block
            stereo += count * 2;
            frames -= count;
        }
    }
    void WriteUntilStopped() {
        std::int16_t chunk[WriteChunkFrames * 2];
        std::uint32_t dataBytes = 0;
        for (bool last = false; !last;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopRequested; });
                last = stopRequested;
            }
            while (std::size_t frames = ring.Read(chunk, WriteChunkFrames)) {
                std::fwrite(chunk, BytesPerFrame, frames, file);
                dataBytes += std::uint32_t(frames * BytesPerFrame);
            }
            WriteHeader(file, dataBytes); // a run that is killed still leaves a playable file
        }
    }

    std::FILE* file;
    PcmRing<std::int16_t, 2> ring{Rate * 2};
    std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false; // under mutex
    std::thread writer;
    std::unique_ptr<RealTimeClock> clock;
};

} // namespace

std::unique_ptr<AudioOutput> OpenWavOutput(PullFunction pull, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return nullptr;
    auto output = std::make_unique<WavOutput>(file);
    return output->Start(pull) ? std::move(output) : nullptr;
}
