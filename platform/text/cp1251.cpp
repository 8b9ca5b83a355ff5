#include "cp1251.h"

#include "latin_letters.h"

#include <iconv.h>

#include <cerrno>

namespace {

enum Direction { ToUtf8, ToCp1251 };

// One pair of converters per thread, closed when the thread ends: iconv descriptors carry
// shift state and are not to be shared.
struct Converters {
    iconv_t toUtf8 = iconv_open("UTF-8", "WINDOWS-1251");
    iconv_t toCp1251 = iconv_open("WINDOWS-1251", "UTF-8");
    ~Converters() {
        if (toUtf8 != iconv_t(-1)) iconv_close(toUtf8);
        if (toCp1251 != iconv_t(-1)) iconv_close(toCp1251);
    }
};

std::string Convert(Direction direction, const std::string& in) {
    thread_local Converters converters;
    iconv_t cd = direction == ToUtf8 ? converters.toUtf8 : converters.toCp1251;
    if (cd == iconv_t(-1) || in.empty()) return in;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Each character of either side becomes one or, from Windows-1251, at most three bytes.
    std::string out(direction == ToUtf8 ? in.size() * 3 : in.size(), '\0');
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1)) break;
        if (errno != EILSEQ && errno != EINVAL) break;
        // Skip one undecodable byte (or one whole UTF-8 sequence) and mark it; an accented
        // Latin letter becomes its letter without the accent, and a combining accent goes.
        size_t skip = 1;
        if (direction == ToCp1251)
            while (skip < inLeft && (static_cast<unsigned char>(inPtr[skip]) & 0xC0) == 0x80) ++skip;
        std::string_view replacement = "?";
        if (direction == ToCp1251 && skip == 2) {
            auto code = char32_t((static_cast<unsigned char>(inPtr[0]) & 0x1F) << 6 | (static_cast<unsigned char>(inPtr[1]) & 0x3F));
            if (code >= 0x300 && code < 0x370) replacement = "";
            else if (!LatinLetterWithoutAccent(code).empty()) replacement = LatinLetterWithoutAccent(code);
        }
        inPtr += skip;
        inLeft -= skip;
        if (outLeft < replacement.size()) break;
        for (char letter : replacement) *outPtr++ = letter;
        outLeft -= replacement.size();
    }
    out.resize(out.size() - outLeft);
    return out;
}

// The UTF-8 form of each of the 256 bytes, made once by the converter itself.
struct ByteTable {
    std::string utf8[256];
    char16_t utf16[256];
    ByteTable() {
        for (int byte = 0; byte < 256; ++byte) {
            utf8[byte] = Convert(ToUtf8, std::string(1, char(byte)));
            const auto* code = reinterpret_cast<const unsigned char*>(utf8[byte].data());
            std::size_t size = utf8[byte].size();
            utf16[byte] = size == 1   ? code[0]
                          : size == 2 ? char16_t((code[0] & 0x1F) << 6 | (code[1] & 0x3F))
                          : size == 3 ? char16_t((code[0] & 0x0F) << 12 | (code[1] & 0x3F) << 6 | (code[2] & 0x3F))
                                      : u'?';
        }
    }
};

const ByteTable& Bytes() {
    static const ByteTable table;
    return table;
}

} // namespace

// By the table: the result is made once at its exact size, however long the text.
std::string Utf8FromCp1251(const std::string& bytes) {
    const ByteTable& table = Bytes();
    std::size_t size = 0;
    for (unsigned char byte : bytes) size += table.utf8[byte].size();
    std::string out;
    out.reserve(size);
    for (unsigned char byte : bytes) out += table.utf8[byte];
    return out;
}

char16_t Utf16FromCp1251Byte(unsigned char byte) { return Bytes().utf16[byte]; }

std::string Cp1251FromUtf8(const std::string& utf8) { return Convert(ToCp1251, utf8); }
