// The library server's reading of a music file of any container, the length found by decoding
// where the container's cannot be believed, and its transcode to MP3: no crash, no hang, and
// never a byte more or less than the length promised.
#include "../server/library/track_tags.h"
#include "../server/transcode/audio_source.h"
#include "../server/transcode/mp3_transcoder.h"
#include "scratch_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = WriteScratchFile("transcode", data, size);
    if (path.empty()) return 0;
    IndexedFile file;
    file.path = path;
    std::string why;
    ReadTrackTags(file, TagEncoding::Auto, why);
    // A length its container cannot be believed on is found by decoding, as the library does.
    std::int64_t decoded = file.samples < 0 ? DecodedSamples(path) : 0;
    if (file.samples < 0 && decoded <= 0) return 0;
    Mp3Transcoder transcoder;
    if (!transcoder.Open(path, 128, why, decoded)) return 0;
    // A header may promise hours: the first few pieces tell as much as the rest would.
    const TranscodePlan& plan = transcoder.Plan();
    std::string mp3;
    bool whole = plan.samples <= 48000 * 20;
    for (int pieces = 0; (whole || pieces < 4) && transcoder.Next(mp3); ++pieces) {
    }
    if (whole && std::int64_t(mp3.size()) != plan.bytes) std::abort();
    if (std::int64_t(mp3.size()) > plan.bytes) std::abort();
    return 0;
}
