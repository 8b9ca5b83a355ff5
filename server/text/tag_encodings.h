#pragma once
// The 8-bit text of old tags (ID3v1, and ID3v2 frames marked Latin-1), which the programs of
// their day filled with whatever the computer used: Windows-1251, KOI8-R or CP866 in Russian
// collections, Latin-1 in Western ones, UTF-8 in newer ones. Which it is, is told by what each
// reading makes of the letters: Russian letter pairs, words of one alphabet and one case.
#include <string>
#include <string_view>
#include <vector>

enum class EightBit { Latin1, Windows1251, Koi8R, Cp866, Utf8 };

// The encoding the fields of one file (performer, title, album) were most likely written in,
// decided on them together; Latin-1 when nothing speaks for another. Fields that are valid
// UTF-8 with letters beyond ASCII are UTF-8 whatever the rest is (see Utf8FromTagBytes).
EightBit GuessEightBit(const std::vector<std::string_view>& fields);
// The field as UTF-8, read in the encoding; a field that is valid UTF-8 with letters beyond
// ASCII is read as UTF-8 in any case.
std::string Utf8FromTagBytes(std::string_view bytes, EightBit encoding);
const char* EightBitName(EightBit encoding);
