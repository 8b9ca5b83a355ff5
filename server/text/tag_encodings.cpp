/*
 * Works out which 8-bit encoding a file's old tag fields were written in, and turns them into
 * UTF-8. Each encoding's 256 characters are read once from glibc's iconv into a table. Score reads
 * bytes through a table, splits them into words and weighs the words by Russian letter pairs, case
 * and mixed alphabets. GuessEightBit adds up the scores of all of a file's fields for each
 * reading, and Utf8FromTagBytes maps bytes through the chosen table. Fields that already are UTF-8
 * are left out of the guess and pass through unchanged.
 */
#include "tag_encodings.h"

#include "text_forms.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using CodeTable = std::array<char32_t, 256>;

// A single-byte encoding's characters, byte by byte, as glibc's converter reads them (U+FFFD
// for a byte that stands for none).
CodeTable TableOf(const char* name) {
    CodeTable table{};
    iconv_t converter = iconv_open("UTF-32LE", name);
    for (int byte = 0; byte < 256; ++byte) {
        // ASCII is the same in all four encodings, so only bytes 0x80 and up go to the converter;
        // if it cannot be opened, they stay U+FFFD.
        table[std::size_t(byte)] = byte < 0x80 ? char32_t(byte) : 0xFFFD;
        if (byte < 0x80 || converter == iconv_t(-1)) continue;
        char in = char(byte), out[4];
        char *from = &in, *to = out;
        std::size_t inLeft = 1, outLeft = 4;
        // One UTF-32LE code point fills exactly four bytes. A failed conversion, or one that
        // writes fewer, leaves U+FFFD; for example, ISO-8859-1's 0xE9 comes out as U+00E9.
        if (iconv(converter, &from, &inLeft, &to, &outLeft) != std::size_t(-1) && outLeft == 0) {
            char32_t code = 0;
            std::memcpy(&code, out, 4);
            table[std::size_t(byte)] = code;
        }
        // Resets the converter after each byte, so a failed byte cannot affect the next one.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    if (converter != iconv_t(-1)) iconv_close(converter);
    return table;
}

const CodeTable& Table(EightBit encoding) {
    // The four tables are built once, on the first call, and the language makes that first
    // initialization safe across threads.
    static const CodeTable latin1 = TableOf("ISO-8859-1"), windows1251 = TableOf("WINDOWS-1251"), koi8r = TableOf("KOI8-R"),
                           cp866 = TableOf("CP866");
    switch (encoding) {
    case EightBit::Windows1251: return windows1251;
    case EightBit::Koi8R: return koi8r;
    case EightBit::Cp866: return cp866;
    default: return latin1;
    }
}

bool IsCyrillic(char32_t c) { return c >= 0x400 && c < 0x460; }
bool IsUpper(char32_t c) {
    // Capitals are A–Z, Latin-1's 0xC0–0xDE except the multiplication sign 0xD7, and Cyrillic
    // 0x400–0x42F. IsLower mirrors this and counts ß (0xDF) as lower.
    return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x400 && c < 0x430);
}
bool IsLower(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7) || (c >= 0x430 && c < 0x460);
}
bool IsLetter(char32_t c) { return IsUpper(c) || IsLower(c); }
// Folds only Cyrillic: А 0x410 becomes 0x430 and Ё 0x401 becomes ё 0x451. Latin letters come back
// unchanged.
char32_t Lower(char32_t c) {
    if (c >= 0x410 && c < 0x430) return c + 0x20;
    if (c >= 0x400 && c < 0x410) return c + 0x50;
    return c;
}

// The letter pairs most frequent in Russian text (lower case, ё as е): a reading that makes
// many of them is Russian.
bool CommonRussianPair(char32_t a, char32_t b) {
    static const char* const pairs[] = {
        "ст", "но", "то", "на", "ен", "ов", "ни", "ра", "во", "ко", "ро", "ре", "ал", "ер", "ле", "ан", "ли", "ор", "ка", "ол",
        "ет", "ом", "ат", "ва", "по", "де", "ло", "ес", "ин", "ел", "не", "пр", "ос", "та", "ть", "от", "ит", "ла", "ак", "он",
        "ки", "ве", "ль", "ви", "ег", "ем", "ри", "ар", "из", "ой", "ий", "ый", "ая", "ие", "ых", "их", "ей", "ам", "ас", "ог",
        "да", "ед", "мо", "ме", "ть", "ск", "ус", "ту", "ук", "ру", "лу", "му", "ду", "го", "ди", "си", "се", "тр", "ам", "ым",
        "ки", "ки", "ви", "би", "бе", "бо", "зо", "за", "зе", "же", "жи", "чи", "че", "ча", "ша", "ше", "щи", "ще", "ыл", "ил",
        "ул", "ав", "ев", "ив", "ум", "им", "ем", "ям", "ют", "ят", "ью", "ья", "ье", "ты", "мы", "вы", "сы", "ры", "ны", "лы",
        "од", "уд", "ад", "ид", "ок", "ек", "ик", "оз", "ез", "яз", "ок", "ош", "еш", "иш", "ач", "еч", "оч", "ич", "яч", "оп",
        "ап", "еп", "ип", "уп", "кр", "гр", "др", "бр", "вр", "зр", "фр", "хр", "сл", "кл", "гл", "пл", "бл", "вл", "сн", "зн",
        "дн", "мн", "кн", "гн", "см", "ум", "еж", "юб", "лю", "лю", "ню", "дю", "ть", "нь", "сь", "зь", "дь", "рь", "вь", "мь",
        "ку", "гу", "ху", "ха", "хо", "хи", "ях", "ах", "ох", "ех", "ия", "ья", "ея", "оя", "уя", "ая", "яя", "ню", "ою", "ую",
        "ею", "ию", "ёж", "ёт", "ём", "ён", "сё", "тё", "лё", "вё", "мё", "ца", "цо", "це", "ци", "цы", "иц", "ец", "ац", "оц",
        "фе", "фи", "фа", "фо", "еф", "аф", "оф", "эт", "эк", "эр", "эл", "эм", "юр", "юл", "юн", "юм", "як", "ям", "ян", "яс"};
    // Decodes the UTF-8 pairs into code points once, then sorts them and drops the repeats so that
    // binary_search can look them up.
    static const std::vector<std::u32string> table = [] {
        std::vector<std::u32string> list;
        for (const char* pair : pairs) {
            std::u32string decoded;
            for (std::size_t at = 0; pair[at];) { // two Cyrillic letters of two bytes each
                auto lead = static_cast<unsigned char>(pair[at]), next = static_cast<unsigned char>(pair[at + 1]);
                // Each Cyrillic letter takes two bytes: five bits from the lead byte and six from
                // the next. For example, с is D1 81, giving (0x11 << 6) | 0x01 = 0x441.
                decoded += char32_t(((lead & 0x1F) << 6) | (next & 0x3F));
                at += 2;
            }
            list.push_back(decoded);
        }
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        return list;
    }();
    // The caller has already lowered both letters, so only ё needs folding. A pair led by ё is
    // also looked up as written.
    auto fold = [](char32_t c) { return c == 0x451 ? char32_t(0x435) : c; };
    std::u32string pair{fold(a), fold(b)};
    return std::binary_search(table.begin(), table.end(), pair) || (a == 0x451 && std::binary_search(table.begin(), table.end(), std::u32string{a, b}));
}

bool OneLetterRussianWord(char32_t c) {
    for (char32_t word : {U'а', U'в', U'и', U'к', U'о', U'с', U'у', U'я'})
        if (Lower(c) == word) return true;
    return false;
}

// How much the reading of the bytes looks like text of its alphabet: Russian letter pairs and
// words of one case count for a Cyrillic reading, words that join accented letters to plain
// ones for a Latin one; symbols among letters, words of two alphabets and of mixed case
// against any.
int Score(std::string_view bytes, EightBit encoding) {
    const CodeTable& table = Table(encoding);
    bool cyrillicReading = encoding != EightBit::Latin1;
    int score = 0;
    std::u32string word;
    auto judge = [&] {
        if (word.empty()) return;
        bool cyrillic = false, latin = false, plain = false, accented = false;
        int upper = 0;
        for (char32_t c : word) {
            cyrillic |= IsCyrillic(c);
            latin |= c < 0x250 && IsLetter(c);
            plain |= c < 0x80;
            accented |= c >= 0xC0 && c < 0x250;
            upper += IsUpper(c);
        }
        if (cyrillic && latin) score -= 3;
        // A word counts as one case if it is all lower, all upper, or capitalised only at its
        // start: "Кот" passes, while "кОт" costs 2.
        bool oneCase = upper == 0 || upper == int(word.size()) || (upper == 1 && IsUpper(word[0]));
        if (!oneCase) score -= 2;
        if (cyrillicReading && cyrillic) {
            if (word.size() == 1 && OneLetterRussianWord(word[0])) score += 1;
            // Each common pair adds one point; "стол" scores ст, то and ол, 3 in all.
            for (std::size_t i = 0; i + 1 < word.size(); ++i) score += CommonRussianPair(Lower(word[i]), Lower(word[i + 1]));
        }
        // A Latin reading earns 2 for a word such as "café", where accented letters sit beside
        // ASCII ones.
        if (!cyrillicReading && accented && plain) score += 2;
        if (!cyrillicReading && Lower(word[0]) == 0xDF) score -= 3; // ß begins no word
        word.clear();
    };
    for (unsigned char byte : bytes) {
        char32_t c = table[byte];
        if (IsLetter(c)) {
            word += c;
            continue;
        }
        // A non-letter ends the word, so the word is judged first. ASCII spaces and punctuation
        // cost nothing.
        judge();
        // A character that is neither a letter nor plain punctuation: a symbol, a box's line,
        // or a control character, which a text of this reading would hardly hold.
        if (byte >= 0x80) score -= 3;
    }
    judge();
    return score;
}

// Valid UTF-8 with at least one character beyond ASCII.
bool Utf8BeyondAscii(std::string_view bytes) {
    bool beyond = false;
    for (std::size_t at = 0; at < bytes.size();) {
        auto byte = static_cast<unsigned char>(bytes[at]);
        std::size_t more = byte < 0x80 ? 0 : byte >= 0xC2 && byte < 0xE0 ? 1 : byte >= 0xE0 && byte < 0xF0 ? 2 : byte >= 0xF0 && byte < 0xF5 ? 3 : 4;
        // Fails when a sequence's last byte would lie past the end. Empty or pure-ASCII input
        // returns false, so such fields still go through the guess.
        if (more == 4 || at + more >= bytes.size()) return false;
        for (std::size_t i = 1; i <= more; ++i)
            if ((static_cast<unsigned char>(bytes[at + i]) & 0xC0) != 0x80) return false;
        beyond |= more > 0;
        at += more + 1;
    }
    return beyond;
}

} // namespace

EightBit GuessEightBit(const std::vector<std::string_view>& fields) {
    std::array<int, 4> scores{};
    for (std::string_view field : fields) {
        // A field that is already UTF-8 adds nothing to any reading's score.
        if (Utf8BeyondAscii(field)) continue;
        for (EightBit encoding : {EightBit::Latin1, EightBit::Windows1251, EightBit::Koi8R, EightBit::Cp866})
            scores[std::size_t(encoding)] += Score(field, encoding);
    }
    // A Russian reading must do better than the Latin one: a tie is Latin.
    EightBit chosen = EightBit::Latin1;
    int best = scores[std::size_t(EightBit::Latin1)];
    for (EightBit encoding : {EightBit::Windows1251, EightBit::Koi8R, EightBit::Cp866})
        if (scores[std::size_t(encoding)] > best) best = scores[std::size_t(encoding)], chosen = encoding;
    return chosen;
}

std::string Utf8FromTagBytes(std::string_view bytes, EightBit encoding) {
    if (encoding == EightBit::Utf8 || Utf8BeyondAscii(bytes)) return std::string(bytes);
    const CodeTable& table = Table(encoding);
    std::string out;
    out.reserve(bytes.size() * 2);
    // Undefined bytes become '?'. Latin-1 and Cyrillic characters take at most two bytes each;
    // wider characters just grow the string beyond the reserve.
    for (unsigned char byte : bytes) AppendUtf8(out, table[byte] == 0xFFFD ? char32_t('?') : table[byte]);
    return out;
}

const char* EightBitName(EightBit encoding) {
    switch (encoding) {
    case EightBit::Windows1251: return "windows-1251";
    case EightBit::Koi8R: return "koi8-r";
    case EightBit::Cp866: return "cp866";
    case EightBit::Utf8: return "utf-8";
    case EightBit::Latin1: break;
    }
    return "latin-1";
}
