#pragma once
// Any audio file FFmpeg decodes, as a constant bit rate MP3 whose every byte is known before
// the first is sent: 48 kHz (where every frame of a bit rate has one size, there being no
// padding), stereo or mono, an Info frame first that gives the frame count and the encoder's
// delay and padding (so that decoders give back exactly the source's samples), then exactly the
// frames planned. A file that decodes short, or breaks while decoding, is made up to its length
// with silence; the same file and bit rate always give the same bytes. Ahead of them all, an
// ID3v2.4 tag with the source's performer, title, album, track number and front cover, where it
// has them.
#include <cstdint>
#include <memory>
#include <string>

struct TranscodePlan {
    int kilobits = 192;
    int channels = 2;            // 1 for a mono source, else 2 (other layouts mixed down)
    std::int64_t samples = 0;    // at 48 kHz a channel: what a decoder gives back
    std::int64_t frames = 0;     // audio frames after the Info frame
    std::int64_t frameBytes = 0; // every frame's
    std::int64_t tagBytes = 0;   // the ID3v2 tag at the head (0: none)
    std::int64_t bytes = 0;      // the whole MP3, the tag included
    double Seconds() const { return double(samples) / 48000.0; }
};

class Mp3Transcoder {
  public:
    static constexpr int Rate = 48000;
    // Bit rates of MPEG-1 Layer III that the transcoder makes.
    static bool KnownBitRate(int kilobits);

    Mp3Transcoder();
    ~Mp3Transcoder();
    Mp3Transcoder(const Mp3Transcoder&) = delete;
    Mp3Transcoder& operator=(const Mp3Transcoder&) = delete;

    // Opens the file and plans its MP3, as long as decodedSamples (at 48 kHz) when the length
    // was found by decoding, else as its container says; false, with why, when it holds no
    // audio that can be decoded (see AudioSource::Open), or tells no length.
    bool Open(const std::string& path, int kilobits, std::string& why, std::int64_t decodedSamples = 0);
    const TranscodePlan& Plan() const { return plan; }

    // Appends the next bytes of the MP3 (some tens of kilobytes) to out; false once all of it
    // has been given.
    bool Next(std::string& out);

  private:
    struct Decoding;
    std::unique_ptr<Decoding> decoding;
    TranscodePlan plan;
};
