#pragma once
// Made-up tags for the benchmark's music folders and the queries that search them: words built
// from Latin and Cyrillic syllables (some accented), so that a word is found in a few hundred
// of 200,000 tracks, as in a real collection, and not in every tenth.
#include <cstdint>
#include <string>
#include <vector>

namespace music_words {

inline const std::vector<std::string>& Syllables() {
    static const std::vector<std::string> syllables = {
        "ka", "lo", "mi", "ne", "ra", "so", "tu", "vel", "dor", "ban", "gri", "zel", "fé", "mø", "lü", "ré",
        "ко", "ла", "ми", "ну", "ра", "сто", "вер", "дон", "жи", "шу", "ёл", "пре", "тан", "гол", "бе", "чи"};
    return syllables;
}

// The vocabulary: 3,000 words of two or three syllables, the same every time.
inline const std::vector<std::string>& Vocabulary() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> made;
        std::uint32_t state = 12345;
        auto next = [&state] { return state = state * 1664525u + 1013904223u, state >> 8; };
        const auto& syllables = Syllables();
        while (made.size() < 3000) {
            int count = 2 + int(next() % 2);
            std::string word;
            for (int i = 0; i < count; ++i) word += syllables[next() % syllables.size()];
            made.push_back(word);
        }
        return made;
    }();
    return words;
}

// Words of the vocabulary chosen by a seed.
inline std::string Phrase(std::uint32_t seed, int words) {
    std::string phrase;
    for (int i = 0; i < words; ++i) {
        seed = seed * 2654435761u + 0x9E3779B9u;
        if (i) phrase += ' ';
        phrase += Vocabulary()[(seed >> 7) % Vocabulary().size()];
    }
    return phrase;
}

// Track i's tags: albums of ten tracks, performers of five albums.
inline std::string PerformerOf(int track) { return Phrase(std::uint32_t(track / 50) * 7919u + 3, 2); }
inline std::string AlbumOf(int track) { return Phrase(std::uint32_t(track / 10) * 104729u + 5, 2); }
inline std::string TitleOf(int track) { return Phrase(std::uint32_t(track) * 15485863u + 7, 3); }

// The first count characters of a UTF-8 word.
inline std::string FirstLetters(const std::string& word, int count) {
    std::size_t end = 0;
    for (int seen = 0; end < word.size(); ++end)
        if ((static_cast<unsigned char>(word[end]) & 0xC0) != 0x80 && seen++ == count) break;
    return word.substr(0, end);
}

// Varied queries: whole words, two words of one track, the first four letters of a word, a performer.
inline std::vector<std::string> Queries(int count, int tracks) {
    std::vector<std::string> queries;
    std::uint32_t state = 777;
    auto next = [&state] { return state = state * 1664525u + 1013904223u, state >> 8; };
    for (int i = 0; i < count; ++i) {
        int track = int(next() % std::uint32_t(tracks));
        std::string title = TitleOf(track);
        std::string first = title.substr(0, title.find(' '));
        switch (i % 4) {
        case 0: queries.push_back(first); break;
        case 1: queries.push_back(first + " " + PerformerOf(track).substr(0, PerformerOf(track).find(' '))); break;
        case 2: queries.push_back(FirstLetters(first, 4)); break;
        default: queries.push_back(PerformerOf(track)); break;
        }
    }
    return queries;
}

} // namespace music_words
