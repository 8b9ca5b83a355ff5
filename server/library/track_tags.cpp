#include "track_tags.h"

#include "mpeg_frames.h"
#include "../text/tag_encodings.h"
#include "../transcode/audio_source.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

std::string Trimmed(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// "Performer - Title" from the file's name without its folder and extension.
void TagsFromName(IndexedFile& file) {
    std::string name = file.path.substr(file.path.rfind('/') + 1);
    if (std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    std::size_t dash = name.find(" - ");
    if (dash == std::string::npos) {
        file.title = Trimmed(name);
        return;
    }
    file.performer = Trimmed(name.substr(0, dash));
    file.title = Trimmed(name.substr(dash + 3));
}

enum class AudioKind { None, Mpeg, Flac, OggVorbis, OggOpus, OggFlac, Mp4, Wav, Aiff, WavPack, Ape, Asf };

// An MPEG audio frame's sync and a layer (AAC's ADTS frames share the sync, with layer 0).
bool MpegFrameStart(unsigned char first, unsigned char second) { return first == 0xFF && (second & 0xE0) == 0xE0 && (second & 0x06) != 0; }

bool NamedMp3(const std::string& path) {
    std::size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == "mp3";
}

// What the file holds, by its first bytes (past an ID3v2 tag); a file named .mp3 that begins
// otherwise is looked through for MPEG frames, as players do. None: for FFmpeg to tell.
AudioKind KindByContent(const std::string& path, bool& readable) {
    std::ifstream in(path, std::ios::binary);
    readable = bool(in);
    char head[64] = {};
    in.read(head, sizeof head);
    std::size_t got = std::size_t(in.gcount());
    auto is = [&](std::size_t at, const char* text) { return got >= at + std::strlen(text) && !std::memcmp(head + at, text, std::strlen(text)); };
    if (is(0, "ID3") && got >= 10) {
        std::uint32_t size = (head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F);
        in.clear();
        in.seekg(std::streamoff(10 + size + ((head[5] & 0x10) ? 10 : 0)));
        unsigned char inner[4] = {};
        in.read(reinterpret_cast<char*>(inner), 4);
        if (in.gcount() == 4 && !std::memcmp(inner, "fLaC", 4)) return AudioKind::Flac;
        bool frame = in.gcount() >= 2 && MpegFrameStart(inner[0], inner[1]);
        return frame || NamedMp3(path) ? AudioKind::Mpeg : AudioKind::None; // Monkey's Audio, say, behind the tag
    }
    if (is(0, "fLaC")) return AudioKind::Flac;
    if (is(0, "OggS")) {
        if (is(28, "\x01vorbis")) return AudioKind::OggVorbis;
        if (is(28, "OpusHead")) return AudioKind::OggOpus;
        if (is(28, "\x7F" "FLAC")) return AudioKind::OggFlac;
        return AudioKind::None;
    }
    if (is(4, "ftyp")) return AudioKind::Mp4;
    if (is(0, "RIFF") && is(8, "WAVE")) return AudioKind::Wav;
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return AudioKind::Aiff;
    if (is(0, "wvpk")) return AudioKind::WavPack;
    if (is(0, "MAC ")) return AudioKind::Ape;
    if (is(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11")) return AudioKind::Asf;
    if (got >= 2 && MpegFrameStart(std::uint8_t(head[0]), std::uint8_t(head[1]))) return AudioKind::Mpeg;
    return NamedMp3(path) ? AudioKind::Mpeg : AudioKind::None;
}

// TagLib's reader for the kind, over the stream.
std::unique_ptr<TagLib::File> TagReader(AudioKind kind, TagLib::IOStream* stream) {
    constexpr auto fast = TagLib::AudioProperties::Fast;
    TagLib::ID3v2::FrameFactory* frames = TagLib::ID3v2::FrameFactory::instance();
    switch (kind) {
    case AudioKind::Mpeg: return std::make_unique<TagLib::MPEG::File>(stream, frames, true, fast);
    case AudioKind::Flac: return std::make_unique<TagLib::FLAC::File>(stream, frames, true, fast);
    case AudioKind::OggVorbis: return std::make_unique<TagLib::Ogg::Vorbis::File>(stream, true, fast);
    case AudioKind::OggOpus: return std::make_unique<TagLib::Ogg::Opus::File>(stream, true, fast);
    case AudioKind::OggFlac: return std::make_unique<TagLib::Ogg::FLAC::File>(stream, true, fast);
    case AudioKind::Mp4: return std::make_unique<TagLib::MP4::File>(stream, true, fast);
    case AudioKind::Wav: return std::make_unique<TagLib::RIFF::WAV::File>(stream, true, fast);
    case AudioKind::Aiff: return std::make_unique<TagLib::RIFF::AIFF::File>(stream, true, fast);
    case AudioKind::WavPack: return std::make_unique<TagLib::WavPack::File>(stream, true, fast);
    case AudioKind::Ape: return std::make_unique<TagLib::APE::File>(stream, true, fast);
    case AudioKind::Asf: return std::make_unique<TagLib::ASF::File>(stream, true, fast);
    case AudioKind::None: break;
    }
    return nullptr;
}

// The tag's performer, title and album as UTF-8. Texts TagLib read as Latin-1 (8-bit fields)
// hold bytes of whatever encoding their writer used: read as the library says, or, with Auto,
// as the file's 8-bit fields together look to be written.
void ReadTextFields(const TagLib::Tag& tag, TagEncoding encoding, IndexedFile& file) {
    const TagLib::String texts[3] = {tag.artist(), tag.title(), tag.album()};
    std::string* fields[3] = {&file.performer, &file.title, &file.album};
    std::string bytes[3];
    std::vector<std::string_view> eightBit;
    for (int i = 0; i < 3; ++i)
        if (texts[i].isLatin1()) eightBit.push_back(bytes[i] = texts[i].to8Bit(false));
    EightBit read = encoding == TagEncoding::Windows1251 ? EightBit::Windows1251 : GuessEightBit(eightBit);
    for (int i = 0; i < 3; ++i) {
        if (encoding == TagEncoding::Latin1 || !texts[i].isLatin1()) *fields[i] = Trimmed(texts[i].to8Bit(true));
        else *fields[i] = Trimmed(Utf8FromTagBytes(bytes[i], read));
    }
}

} // namespace

bool ParseTagEncoding(const std::string& name, TagEncoding& encoding) {
    if (name == "auto") encoding = TagEncoding::Auto;
    else if (name == "windows-1251") encoding = TagEncoding::Windows1251;
    else if (name == "latin-1") encoding = TagEncoding::Latin1;
    else return false;
    return true;
}

const char* TagEncodingName(TagEncoding encoding) {
    switch (encoding) {
    case TagEncoding::Windows1251: return "windows-1251";
    case TagEncoding::Latin1: return "latin-1";
    case TagEncoding::Auto: break;
    }
    return "auto";
}

namespace {

// The tags TagLib reads of a file of a kind it knows; false when it cannot read the file.
bool ReadTagLibTags(IndexedFile& file, AudioKind kind, TagEncoding encoding, int& seconds) {
    // Read-only: a file opened for writing tells the folder's watch it was written on close,
    // and the walker would read it all over again.
    TagLib::FileStream stream(file.path.c_str(), true);
    std::unique_ptr<TagLib::File> reader = TagReader(kind, &stream);
    if (!reader || !reader->isValid() || !reader->audioProperties() || reader->audioProperties()->sampleRate() == 0) return false;
    seconds = reader->audioProperties()->lengthInSeconds();
    // Tags that may be Latin-1 (ID3) are read as the library says; the others are Unicode.
    bool id3 = kind == AudioKind::Mpeg || kind == AudioKind::Wav || kind == AudioKind::Aiff;
    TagEncoding textEncoding = id3 ? encoding : TagEncoding::Latin1;
    if (const TagLib::Tag* tag = reader->tag()) {
        ReadTextFields(*tag, textEncoding, file);
        file.number = int(tag->track());
    }
    return true;
}

// A file that is no MP3 is listed as FFmpeg, which will serve it, sees it: with the length
// its container tells, or, where that cannot be believed, with one to be found by decoding.
bool ReadOtherAudio(IndexedFile& file, AudioKind kind, TagEncoding encoding, std::string& why) {
    AudioSource source;
    if (!source.Open(file.path, why)) {
        if (kind != AudioKind::None && why == "not audio") why = "damaged"; // its first bytes said audio
        return false;
    }
    file.transcoded = true;
    std::int64_t told = source.ToldSamples();
    // A length that its bytes could not hold, or past where its packets end (a file cut short),
    // is found by decoding instead.
    bool believed = BelievableLength(told, file.size);
    if (believed) {
        std::int64_t end = source.PacketsEnd(told);
        believed = end >= 0 && end + AudioSource::Rate / 2 >= told;
    }
    file.samples = believed ? 0 : -1;
    file.seconds = believed ? int(told / AudioSource::Rate) : 0; // whole seconds, as TagLib counts them
    int ignored = 0;
    if (kind != AudioKind::None && ReadTagLibTags(file, kind, encoding, ignored)) return true;
    Id3Fields tags = source.Tags();
    file.performer = Trimmed(tags.performer);
    file.title = Trimmed(tags.title);
    file.album = Trimmed(tags.album);
    file.number = std::atoi(tags.track.c_str());
    return true;
}

} // namespace

bool ReadTrackTags(IndexedFile& file, TagEncoding encoding, std::string& why) {
    bool readable = false;
    AudioKind kind = KindByContent(file.path, readable);
    if (!readable) {
        why = "unreadable";
        return false;
    }
    if (kind != AudioKind::Mpeg) {
        if (!ReadOtherAudio(file, kind, encoding, why)) return false;
    } else if (!ReadTagLibTags(file, kind, encoding, file.seconds)) {
        why = "not audio";
        return false;
    } else if ((file.seconds > 0 && !BelievableLength(std::int64_t(file.seconds) * AudioSource::Rate, file.size)) ||
               !EndsInMpegFrames(file.path)) {
        // A damaged MP3: a header that promises more than the bytes hold, or a few frames ahead
        // of what is no MP3. Listed at the length its frames give, once decoding has found it.
        file.samples = -1;
    }
    if (file.title.empty()) {
        std::string album = file.album;
        int number = file.number;
        std::string performer = file.performer;
        TagsFromName(file);
        if (file.performer.empty()) file.performer = performer;
        file.album = album, file.number = number;
    }
    return true;
}
