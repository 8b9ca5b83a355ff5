#pragma once
// A file as FFmpeg opens it for decoding: its best audio stream and that stream's decoder. The
// transcoder makes its MP3 from one; the library asks one, before it lists a file, whether the
// file can be served, how long it says it is, and what its tags say.
#include "id3_tag.h"

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVCodecContext;

class AudioSource {
  public:
    static constexpr int Rate = 48000; // lengths are counted at the rate of the MP3s made
    static constexpr std::int64_t MostSamples = std::int64_t(Rate) * 60 * 60 * 12; // 12 hours: no track is longer
    // No sound is recorded at fewer samples a second (telephones take 8,000); a header that says
    // so is damaged, and made 48 kHz each of its samples would be thousands.
    static constexpr int LeastRate = 4000;

    AudioSource() = default;
    ~AudioSource();
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    // Opens the file's best audio stream and its decoder. Only the file itself is read: no
    // other file or address that a playlist or a reference inside it names. False, with why:
    // "unreadable", "not audio", "video" (a film, whatever its sound), "damaged".
    // format names FFmpeg's reader to use ("mp3"), for a file whose kind is known; null probes.
    bool Open(const std::string& path, std::string& why, const char* format = nullptr);

    // The length the container tells, at 48 kHz, without the samples a decoder drops at the
    // start (Opus's pre-skip); 0 when it tells none, or one beyond 12 hours.
    std::int64_t ToldSamples() const;
    // Its tags, as FFmpeg reads them (any format's names for them), and its front cover.
    Id3Fields Tags() const;
    // Where the audio's packets end, at 48 kHz, as read from the last seconds before the told
    // end (a file cut short ends before it); -1 when none could be read there. Moves the reading
    // position: for a source about to be closed.
    std::int64_t PacketsEnd(std::int64_t toldSamples);

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int streamIndex = -1;
};

// Whether a told length can be believed of a file of so many bytes: not none, and not more
// seconds than the bytes could hold at 1,000 bytes a second, below any real recording's rate.
bool BelievableLength(std::int64_t samples, std::int64_t fileBytes);

// The file decoded whole: how many samples at 48 kHz it gives; -1 when none decode. format as
// for Open.
std::int64_t DecodedSamples(const std::string& path, const char* format = nullptr);
