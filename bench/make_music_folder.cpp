// make_music_folder DIR COUNT [MEGABYTES]: COUNT short tagged MP3 files in DIR, in folders of
// 100, with made-up performers, titles and albums; with MEGABYTES, instead one untagged file
// DIR/big.mp3 of that size, a tone's frames repeated.
#include "../server/mp3_encoder.h"
#include "../tests/music_folder.h"
#include "music_words.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_music_folder DIR COUNT [MEGABYTES]\n");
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
