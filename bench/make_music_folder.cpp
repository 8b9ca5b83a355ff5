// make_music_folder DIR COUNT: COUNT short tagged MP3 files in DIR, in folders of 100, with
// performers, titles and albums made from a fixed list of words (some Cyrillic, some accented).
#include "../tests/music_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const char* const Words[] = {"Silence", "Midnight", "Echo", "River", "Golden", "Crystal", "Blue", "Velvet", "Storm", "Garden",
                             "Björk", "Sigur", "Café", "Ночь", "Звезда", "Город", "Кино", "Весна", "Dream", "Shadow",
                             "Mirror", "Heart", "Ocean", "Fire", "Paper", "Moon", "Summer", "Électrique", "Winter", "Light",
                             "Road", "Signal", "Neon", "Forest", "Glass", "Radio", "Orbit", "Песня", "Север", "Любовь"};
constexpr int WordCount = int(std::size(Words));

std::string Phrase(unsigned seed, int words) {
    std::string phrase;
    for (int i = 0; i < words; ++i) {
        seed = seed * 1103515245u + 12345u;
        if (i) phrase += ' ';
        phrase += Words[(seed >> 8) % WordCount];
    }
    return phrase;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_music_folder DIR COUNT\n");
        return 2;
    }
    std::string folder = argv[1];
    int count = std::atoi(argv[2]);
    const std::string mp3 = ToneMp3(440, 0.3);
    for (int i = 0; i < count; ++i) {
        std::string sub = folder + "/" + std::to_string(i / 100);
        if (i % 100 == 0) std::filesystem::create_directories(sub);
        TrackTagsToWrite tags{Phrase(unsigned(i / 10) * 7919u, 2) + " " + std::to_string(i / 10),
                              Phrase(unsigned(i) * 104729u + 1, 3) + " " + std::to_string(i), Phrase(unsigned(i / 10), 2), i % 10 + 1};
        if (!WriteTaggedMp3(sub + "/" + std::to_string(i) + ".mp3", mp3, tags)) {
            std::fprintf(stderr, "make_music_folder: cannot write into %s\n", sub.c_str());
            return 1;
        }
    }
    return 0;
}
