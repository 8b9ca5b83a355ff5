/*
 * Reads a Range header against a body size into a ByteRange, with helpers for trimming, reading
 * numbers and matching the unit regardless of case. Anything it cannot read as a single bytes
 * range yields Whole, so the caller sends the whole body. Only a start past the end, an empty
 * suffix, or a suffix on an empty body yields Unsatisfiable.
 */
#include "byte_ranges.h"

#include <limits>

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Digits only; a number too large for 64 bits reads as the largest.
bool ReadNumber(std::string_view text, std::uint64_t& number) {
    // Empty text is not a number. Twenty nines, beyond 64 bits, read as 2^64 - 1 instead of
    // wrapping around.
    if (text.empty()) return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        std::uint64_t digit = std::uint64_t(c - '0');
        number = number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10 ? std::numeric_limits<std::uint64_t>::max()
                                                                                 : number * 10 + digit;
    }
    return true;
}

bool SameLetters(std::string_view text, std::string_view small) {
    if (text.size() != small.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((text[i] | 0x20) != small[i]) return false;
    return true;
}

} // namespace

ByteRange RangeAsked(std::string_view header, std::uint64_t size) {
    const ByteRange whole;
    std::size_t equals = header.find('=');
    if (equals == std::string_view::npos || !SameLetters(Trimmed(header.substr(0, equals)), "bytes")) return whole;
    // One range, among empty list elements at most.
    std::string_view spec;
    // Elements are split at commas and trimmed: "bytes=, 0-9," is one range, while "bytes=0-1,5-6"
    // is two and so gives the whole body.
    for (std::string_view rest = header.substr(equals + 1);;) {
        std::size_t comma = rest.find(',');
        std::string_view element = Trimmed(rest.substr(0, comma));
        if (!element.empty()) {
            if (!spec.empty()) return whole;
            spec = element;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    std::string_view from = Trimmed(spec.substr(0, dash)), to = Trimmed(spec.substr(dash + 1));
    std::uint64_t first = 0, last = 0;
    if (from.empty()) { // the last bytes
        if (!ReadNumber(to, last)) return whole;
        if (last == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable};
        // A suffix longer than the body takes all of it: for size 1000, "-500" is 500..999 and
        // "-5000" is 0..999.
        return {ByteRange::Kind::Part, size - std::min(last, size), size - 1};
    }
    if (!ReadNumber(from, first)) return whole;
    // An open end runs to the last byte: on 1000 bytes, "200-" is 200..999, and "0-99999" is
    // clamped to 0..999.
    if (to.empty()) last = std::numeric_limits<std::uint64_t>::max();
    else if (!ReadNumber(to, last) || last < first) return whole;
    // On 1000 bytes, "1000-" starts past the end. A backwards "500-100" has already been read as
    // Whole.
    if (first >= size) return {ByteRange::Kind::Unsatisfiable};
    return {ByteRange::Kind::Part, first, std::min(last, size - 1)};
}
