#pragma once
#include <string>
#include <string_view>

// The program's texts are Windows-1251 bytes; the screen and the file system speak UTF-8.
// These two are the only crossing points.
std::string Utf8FromCp1251(const std::string& bytes);
// Characters that Windows-1251 lacks become '?', but accented Latin letters their letter
// without the accent (ö as o), and combining accents nothing.
std::string Cp1251FromUtf8(const std::string& utf8);
// The character a byte stands for, as one UTF-16 unit (every Windows-1251 character is one);
// '?' for the byte that stands for none.
char16_t Utf16FromCp1251Byte(unsigned char byte);
