#pragma once
#include <string>
#include <string_view>

// The program's texts are Windows-1251 bytes; the screen and the file system speak UTF-8.
// These two are the only crossing points.
std::string Utf8FromCp1251(const std::string& bytes);
std::string Cp1251FromUtf8(const std::string& utf8); // unrepresentable characters become '?'
// The character a byte stands for, as one UTF-16 unit (every Windows-1251 character is one);
// '?' for the byte that stands for none.
char16_t Utf16FromCp1251Byte(unsigned char byte);
