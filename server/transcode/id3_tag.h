#pragma once
// An ID3v2.4 tag for the head of an MP3 made on the way, so that a saved copy keeps what the
// source file said of itself. Texts are UTF-8; the same tags always give the same bytes.
#include <string>

struct Id3Fields {
    std::string performer, title, album, track; // track: "3" or "3/12"
    std::string coverType;                      // "image/jpeg" or "image/png"; "" for no cover
    std::string cover;                          // the picture's bytes
};

// The whole tag (header and frames, no padding); "" when no field is set.
std::string Id3v24Tag(const Id3Fields& fields);
// A picture larger than this stays out of the tag: a saved track should not be mostly cover.
constexpr std::size_t LargestCoverBytes = 1 << 20;
