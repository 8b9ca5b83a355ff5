#include "text_forms.h"

#include <algorithm>

#include "../../platform/text/latin_letters.h"

#include <iconv.h>

#include <array>
#include <unordered_map>

namespace {

// One code point from text at position at, which moves past it; invalid bytes stand for
// themselves as U+FFFD.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
    auto byte = static_cast<unsigned char>(text[at++]);
    if (byte < 0x80) return byte;
    int more = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : -1;
    if (more < 0 || at + more > text.size()) return 0xFFFD;
    char32_t code = byte & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        auto next = static_cast<unsigned char>(text[at]);
        if ((next & 0xC0) != 0x80) return 0xFFFD;
        code = code << 6 | (next & 0x3F);
        ++at;
    }
    return code;
}

} // namespace

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) out += char(code);
    else if (code < 0x800) out += {char(0xC0 | code >> 6), char(0x80 | (code & 0x3F))};
    else if (code < 0x10000)
        out += {char(0xE0 | code >> 12), char(0x80 | (code >> 6 & 0x3F)), char(0x80 | (code & 0x3F))};
    else
        out += {char(0xF0 | code >> 18), char(0x80 | (code >> 12 & 0x3F)), char(0x80 | (code >> 6 & 0x3F)),
                char(0x80 | (code & 0x3F))};
}

namespace {

// The characters of the 256 bytes, read once from the system's converter.
struct Windows1251Table {
    std::array<char32_t, 256> character{};
    // The byte of each character: Latin, Cyrillic and the rest of the first 0x500 code points by
    // position (0: none, but for U+0000 itself), the few others by look-up.
    std::array<unsigned char, 0x500> lowByte{};
    std::unordered_map<char32_t, unsigned char> byte;
    bool Find(char32_t code, unsigned char& found) const {
        if (code < lowByte.size()) return (found = lowByte[code]) != 0 || code == 0;
        auto other = byte.find(code);
        return other != byte.end() && ((found = other->second), true);
    }
    Windows1251Table() {
        iconv_t convert = iconv_open("UTF-32LE", "WINDOWS-1251");
        for (int i = 0; i < 256; ++i) {
            char in = char(i);
            char32_t out = U'?';
            char* inAt = &in;
            char* outAt = reinterpret_cast<char*>(&out);
            std::size_t inLeft = 1, outLeft = sizeof out;
            if (convert == iconv_t(-1) || iconv(convert, &inAt, &inLeft, &outAt, &outLeft) == std::size_t(-1)) out = U'?';
            character[i] = i < 0x80 ? char32_t(i) : out;
            if (i >= 0x80 && out == U'?') continue;
            if (character[i] < lowByte.size()) lowByte[character[i]] = static_cast<unsigned char>(i);
            else byte.emplace(character[i], static_cast<unsigned char>(i));
        }
        if (convert != iconv_t(-1)) iconv_close(convert);
    }
};

const Windows1251Table& Table() {
    static const Windows1251Table table;
    return table;
}

// The letter without its accent, or "" when the character is no accented Latin letter.
std::string BaseLetters(char32_t code) { return std::string(LatinLetterWithoutAccent(code)); }

bool IsCombiningMark(char32_t code) { return code >= 0x300 && code < 0x370; }

// Letters and digits make words; the rest (spaces, punctuation, symbols) parts them.
bool IsWordCharacter(char32_t code) {
    if (code < 0x80) return (code >= '0' && code <= '9') || (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
    if (code < 0xC0 || code == 0xD7 || code == 0xF7) return code == 0xAA || code == 0xB5 || code == 0xBA;
    if (code >= 0x2000 && code < 0x2C00) return false; // punctuation, symbols, arrows, shapes
    if (code >= 0x3000 && code < 0x3040) return false;
    return code != 0xFFFD && code != 0xFEFF;
}

char32_t LowerCase(char32_t code) {
    if (code >= 'A' && code <= 'Z') return code + 0x20;
    if (code >= 0x410 && code < 0x430) return code + 0x20;
    if (code >= 0x400 && code < 0x410) return code + 0x50;
    if (code == 0x490) return 0x491; // Ґ
    if (code >= 0x391 && code < 0x3AA && code != 0x3A2) return code + 0x20;
    return code;
}

// As the index folds: ё as е and й as и, their marks being accents too.
char32_t WithoutCyrillicMark(char32_t code) {
    switch (code) {
    case 0x451: return 0x435; // ё: е
    case 0x439: return 0x438; // й: и
    case 0x454: return 0x435; // є: е, and the letters of Ukrainian and Belarusian as a Russian
    case 0x456:               // keyboard types them: і and ї as и, ґ as г, ў as у
    case 0x457: return 0x438;
    case 0x491: return 0x433;
    case 0x45E: return 0x443;
    default: return code;
    }
}

} // namespace

std::string Utf8FromWindows1251(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char byte : bytes) AppendUtf8(out, Table().character[byte]);
    return out;
}

std::string Windows1251FromUtf8(std::string_view utf8) {
    const Windows1251Table& table = Table();
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t code = NextCodePoint(utf8, at);
        if (IsCombiningMark(code)) continue;
        unsigned char found = 0;
        if (table.Find(code, found)) {
            out += char(found);
            continue;
        }
        std::string base = BaseLetters(code);
        out += base.empty() ? "?" : base;
    }
    return out;
}

std::string FoldedText(std::string_view utf8, std::vector<std::size_t>* origins) {
    std::string out;
    out.reserve(utf8.size());
    if (origins) origins->clear();
    for (std::size_t at = 0; at < utf8.size();) {
        std::size_t start = at;
        char32_t code = NextCodePoint(utf8, at);
        if (IsCombiningMark(code)) continue;
        std::string base = BaseLetters(code);
        if (!base.empty())
            for (char letter : base) out += char(LowerCase(char32_t(letter)));
        else
            AppendUtf8(out, WithoutCyrillicMark(LowerCase(code)));
        if (origins) origins->resize(out.size(), start);
    }
    return out;
}

std::string FoldedWord(std::string_view utf8) { return FoldedText(utf8, nullptr); }

std::vector<TextWord> WordsOf(std::string_view utf8) {
    std::vector<TextWord> words;
    bool inWord = false;
    for (std::size_t at = 0; at < utf8.size();) {
        std::size_t start = at;
        char32_t code = NextCodePoint(utf8, at);
        bool wordCharacter = IsWordCharacter(code) || (inWord && IsCombiningMark(code));
        if (wordCharacter && !inWord) words.push_back({start, at});
        if (wordCharacter) words.back().end = at;
        inWord = wordCharacter;
    }
    return words;
}

std::vector<std::string> FoldedWordsOf(std::string_view utf8) {
    std::vector<std::string> folded;
    for (const TextWord& word : WordsOf(utf8)) folded.push_back(FoldedWord(utf8.substr(word.begin, word.end - word.begin)));
    return folded;
}
