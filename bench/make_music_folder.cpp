// make_music_folder DIR COUNT [MEGABYTES]: COUNT short tagged MP3 files in DIR, in folders of
// 100, with made-up performers, titles and albums; with MEGABYTES, instead one untagged file
// DIR/big.mp3 of that size, a tone's frames repeated.
// make_music_folder DIR COUNT --mixed SEEDS: as many files, of a collection's mix of formats:
// 30% MP3, 40% FLAC, 20% M4A, 10% Ogg Vorbis and Opus, each a tagged copy of SEEDS/seed.EXT.
#include "../server/demo/mp3_encoder.h"
#include "../tests/support/music_folder.h"
#include "music_words.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A copy of the seed at path, tagged.
bool WriteTaggedCopy(const std::string& seed, const std::string& path, const TrackTagsToWrite& tags) {
    std::error_code error;
    std::filesystem::copy_file(seed, path, std::filesystem::copy_options::overwrite_existing, error);
    TagLib::FileRef file(path.c_str(), false);
    if (error || file.isNull() || !file.tag()) return false;
    file.tag()->setArtist(TagLib::String(tags.performer, TagLib::String::UTF8));
    file.tag()->setTitle(TagLib::String(tags.title, TagLib::String::UTF8));
    file.tag()->setAlbum(TagLib::String(tags.album, TagLib::String::UTF8));
    file.tag()->setTrack(unsigned(tags.number));
    return file.save();
}

// The format of the i-th file of a mixed folder.
const char* MixedExtension(int i) {
    static const char* const mix[] = {"mp3", "mp3", "mp3", "flac", "flac", "flac", "flac", "m4a", "m4a", "ogg"};
    const char* extension = mix[i % 10];
    return std::string(extension) == "ogg" && (i / 10) % 2 ? "opus" : extension;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[3]) == "--mixed") {
        std::string folder = argv[1], seeds = argv[4];
        for (int i = 0, count = std::atoi(argv[2]); i < count; ++i) {
            std::string sub = folder + "/" + std::to_string(i / 100);
            if (i % 100 == 0) std::filesystem::create_directories(sub);
            TrackTagsToWrite tags{music_words::PerformerOf(i), music_words::TitleOf(i), music_words::AlbumOf(i), i % 10 + 1};
            std::string extension = MixedExtension(i);
            if (!WriteTaggedCopy(seeds + "/seed." + extension, sub + "/" + std::to_string(i) + "." + extension, tags)) {
                std::fprintf(stderr, "make_music_folder: cannot write a .%s into %s\n", extension.c_str(), sub.c_str());
                return 1;
            }
        }
        return 0;
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_music_folder DIR COUNT [MEGABYTES] | DIR COUNT --mixed SEEDS\n");
        return 2;
    }
    std::string folder = argv[1];
    std::filesystem::create_directories(folder);
    if (argc == 4) {
        std::string tone = EncodeMp3(SineSamples(440, 0.5, 10, 44100, 2), 44100, 2, 320);
        std::ofstream out(folder + "/big.mp3", std::ios::binary);
        for (std::size_t written = 0; written < (std::size_t(std::atol(argv[3])) << 20); written += tone.size()) out << tone;
        return out ? 0 : 1;
    }
    int count = std::atoi(argv[2]);
    // A fifth of a second at 32 kb/s: the files are many, not long.
    const std::string mp3 = EncodeMp3(SineSamples(440, 0.5, 0.2, 22050, 1), 22050, 1, 32);
    for (int i = 0; i < count; ++i) {
        std::string sub = folder + "/" + std::to_string(i / 100);
        if (i % 100 == 0) std::filesystem::create_directories(sub);
        TrackTagsToWrite tags{music_words::PerformerOf(i), music_words::TitleOf(i), music_words::AlbumOf(i), i % 10 + 1};
        if (!WriteTaggedMp3(sub + "/" + std::to_string(i) + ".mp3", mp3, tags)) {
            std::fprintf(stderr, "make_music_folder: cannot write into %s\n", sub.c_str());
            return 1;
        }
    }
    return 0;
}
