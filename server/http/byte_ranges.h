#pragma once
// Which bytes of a body a request's Range header asks for, read as nginx reads it: an end past
// the body is clamped to it, and a range that cannot be used as one piece (malformed, backwards,
// or several ranges) is ignored, so the whole body is sent.
#include <cstdint>
#include <string_view>

struct ByteRange {
    enum class Kind {
        Whole,        // no usable range: 200 with everything
        Part,         // 206 with bytes first..last
        Unsatisfiable // 416: it starts past the end, or asks for no bytes
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0, last = 0; // inclusive, for Part
};

ByteRange RangeAsked(std::string_view header, std::uint64_t size);
