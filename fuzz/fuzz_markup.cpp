// CleanMarkup and TextBetween on arbitrary text: the cleaned text is never longer than the
// input and never empty from a non-empty one; a cut is a part of the text, found between its
// markers; the in-place forms give what the copying ones give.
#include "../search/search.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string clean = CleanMarkup(text);
    if (clean.size() > text.size()) std::abort();
    if (!text.empty() && clean.empty()) std::abort();

    // Markers from the input itself: its first two bytes' lengths, taken from its end.
    if (size < 2) return 0;
    std::size_t startLength = data[0] % 8, endLength = data[1] % 8;
    std::string body = text.substr(2);
    std::string start = body.substr(body.size() - std::min(body.size(), startLength));
    std::string end = body.substr(0, std::min(body.size(), endLength));
    std::string cut = TextBetween(body, start, end);
    if (cut.size() > body.size()) std::abort();
    if (!cut.empty()) {
        std::size_t at = body.find(start);
        if (at == std::string::npos || body.compare(at + start.size(), cut.size(), cut) != 0) std::abort();
        if (body.compare(at + start.size() + cut.size(), end.size(), end) != 0) std::abort();
    }
    std::string cutInPlace = body;
    CutBetween(cutInPlace, start, end);
    if (cutInPlace != cut) std::abort();
    // Replacing the end marker's bytes by the start's, when those are no longer.
    if (start.size() <= end.size()) {
        std::string replaced = body;
        ReplaceEveryInPlace(replaced, end, start);
        if (replaced != ReplaceEvery(body, end, start)) std::abort();
    }
    return 0;
}
