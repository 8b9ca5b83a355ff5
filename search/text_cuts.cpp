/*
 * Text cutting helpers for the results parser. FindBetween locates the cut once, so ViewBetween,
 * TextBetween and CutBetween agree on missing markers and empty cuts. ReplaceEvery always builds a
 * new string. ReplaceEveryInPlace rewrites the string in its own memory unless the replacement is
 * longer than what it replaces, and then falls back to ReplaceEvery.
 */
#include "search.h"

#include <cstring>

namespace {

// Where the cut of TextBetween begins and ends in text; false when it is empty.
bool FindBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker, std::size_t& start,
                 std::size_t& end) {
    if (startMarker.empty() || endMarker.empty()) return false;
    start = text.find(startMarker);
    if (start == std::string_view::npos) return false;
    start += startMarker.size();
    end = text.find(endMarker, start);
    // end > start rejects an empty cut: in "a()b" with "(" and ")", start and end are both 2, so
    // the result is false.
    return end != std::string_view::npos && end > start;
}

} // namespace

std::string_view ViewBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker) {
    std::size_t start = 0, end = 0;
    // substr(0, 0) gives an empty view that still begins at text's data.
    if (!FindBetween(text, startMarker, endMarker, start, end)) return text.substr(0, 0);
    return text.substr(start, end - start);
}

std::string TextBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker) {
    return std::string(ViewBetween(text, startMarker, endMarker));
}

void CutBetween(std::string& text, std::string_view startMarker, std::string_view endMarker) {
    std::size_t start = 0, end = 0;
    if (!FindBetween(text, startMarker, endMarker, start, end)) return text.clear();
    // The tail is cut first, so start still indexes the same character when the front is erased.
    text.erase(end);
    text.erase(0, start);
}

std::string ReplaceEvery(std::string_view text, std::string_view find, std::string_view replacement) {
    if (find.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, from)) {
        out.append(text, from, at - from);
        out += replacement;
        // The search resumes after the match, so matches never overlap: "aaa" with "aa" replaced
        // by "b" gives "ba".
        from = at + find.size();
    }
    out.append(text, from, std::string_view::npos);
    return out;
}

void ReplaceEveryInPlace(std::string& text, std::string_view find, std::string_view replacement) {
    if (find.empty() || replacement.size() > find.size()) return void(text = ReplaceEvery(text, find, replacement));
    // The text is written over from the front; what is still to be searched always lies at or
    // after the write position, untouched, because no replacement is longer than what it replaces.
    char* data = text.data();
    std::size_t write = 0, from = 0;
    for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, from)) {
        // memmove, not memcpy, because the kept span and its new place can overlap once write has
        // fallen behind from.
        std::memmove(data + write, data + from, at - from);
        write += at - from;
        std::memcpy(data + write, replacement.data(), replacement.size());
        write += replacement.size();
        from = at + find.size();
    }
    std::memmove(data + write, data + from, text.size() - from);
    // The unsearched tail from 'from' is text.size() - from long and now sits at write, which
    // fixes the new size.
    text.resize(write + text.size() - from);
}
