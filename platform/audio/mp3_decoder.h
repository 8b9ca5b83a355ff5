#pragma once
// MPEG audio (MPEG 1, 2 and 2.5, layers I to III) from bytes fed in any pieces, decoded by
// libmpg123 and brought to 44100 Hz stereo float. Tags and junk before the first frame are
// skipped, and so is a damaged frame. Not thread-safe: one decoder belongs to one thread.
#include <cstddef>
#include <vector>

struct mpg123_handle_struct;
struct syn123_struct;

constexpr long OutputRate = 44100;

class Mp3Decoder {
  public:
    Mp3Decoder();
    ~Mp3Decoder();
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;

    enum Outcome {
        Decoded,  // frames are ready
        NeedMore, // feed more bytes
        Broken,   // the decoder cannot go on (no MPEG audio, or too many damaged frames)
    };
    // Hands over compressed bytes; the decoder keeps them until they are decoded.
    void Feed(const unsigned char* bytes, std::size_t size); // a failure makes the decoder Broken
    // Decodes one MPEG frame; on Decoded, frames() holds its audio as 44100 Hz stereo.
    Outcome DecodeFrame();
    // Prepares a move to the frame (at 44100 Hz) of the stream: what was fed and not decoded is
    // dropped, and the bytes are to be fed from inputOffset on, from which decoding gives the
    // audio from that frame. False before the first frame, or when the decoder cannot tell.
    bool Seek(long long frame, long long& inputOffset);
    const float* Frames() const { return output.data(); }
    std::size_t FrameCount() const { return outputFrames; }
    bool FoundAudio() const { return sourceRate != 0; } // a first frame has been decoded
    long SourceRate() const { return sourceRate; }
    int SourceChannels() const { return sourceChannels; }

  private:
    mpg123_handle_struct* decoder = nullptr;
    syn123_struct* resampler = nullptr; // only when the source rate is not 44100
    long sourceRate = 0;
    int sourceChannels = 0;
    int damagedInARow = 0;
    std::vector<float> resampled; // source channels at 44100 Hz
    std::vector<float> output;    // stereo at 44100 Hz
    std::size_t outputFrames = 0;
    bool SetUpFormat();
    void Convert(const float* samples, std::size_t frames);
};
