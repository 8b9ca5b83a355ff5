#pragma once
// The Latin letters of U+00C0 to U+017F without their accents (ö as o, ß as ss, Œ as OE), for
// texts that go where only Windows-1251 can be written. A pure table, shared with the server.
#include <string_view>

// The letters, or "" when the character is no accented Latin letter of that range.
inline std::string_view LatinLetterWithoutAccent(char32_t code) {
    static constexpr std::string_view LatinOne[64] = {
        "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
        "D", "N", "O", "O", "O", "O", "O", "",  "O", "U", "U", "U", "U", "Y", "Th", "ss",
        "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
        "d", "n", "o", "o", "o", "o", "o", "",  "o", "u", "u", "u", "u", "y", "th", "y"};
    // U+0100 to U+017F in pairs of capital and small; '*' marks the four two-letter ones.
    static constexpr std::string_view ExtendedA =
        "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi**JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo**RrRrRrSsSsSsSsTtTtTt"
        "UuUuUuUuUuUuWwYyYZzZzZzs";
    if (code >= 0xC0 && code < 0x100) return LatinOne[code - 0xC0];
    if (code < 0x100 || code >= 0x180) return {};
    std::size_t at = code - 0x100;
    if (ExtendedA[at] != '*') return ExtendedA.substr(at, 1);
    return code == 0x132 ? "IJ" : code == 0x133 ? "ij" : code == 0x152 ? "OE" : "oe";
}
