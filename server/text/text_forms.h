#pragma once
// The server's texts: tags and file names are UTF-8; the service's pages and query values are
// Windows-1251 bytes. Words are told apart and compared as the index's tokenizer does: letters
// and digits make words, case and accents do not count.
#include <string>
#include <string_view>
#include <vector>

// Windows-1251 bytes as UTF-8; the one byte that stands for nothing becomes '?'.
std::string Utf8FromWindows1251(std::string_view bytes);
// UTF-8 as Windows-1251 bytes. A character that has no Windows-1251 form is sent as its letter
// without the accent (ö as o, ß as ss); one that has none of either becomes '?'.
std::string Windows1251FromUtf8(std::string_view utf8);

// The code point's UTF-8 bytes, appended.
void AppendUtf8(std::string& out, char32_t code);

// A word as the comparisons see it: lower case, without accents (Björk as bjork, КИНО as кино).
std::string FoldedWord(std::string_view utf8);
// A whole text folded so; origins, when given, gets the offset in utf8 of each folded byte's character.
std::string FoldedText(std::string_view utf8, std::vector<std::size_t>* origins);

struct TextWord {
    std::size_t begin; // byte offsets into the text
    std::size_t end;
};
// The words of a UTF-8 text, in order.
std::vector<TextWord> WordsOf(std::string_view utf8);
// The folded words of a UTF-8 text, in order.
std::vector<std::string> FoldedWordsOf(std::string_view utf8);
