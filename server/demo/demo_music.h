#pragma once
// The demo's music: short pieces of chords, arpeggios, a bass line and drums made from noise,
// composed in code and encoded as MP3 when first asked for.
#include <string>
#include <vector>

struct DemoPiece {
    int seconds;
    int rate;
    int channels;
    int kilobitsPerSecond;
};

// The pieces, from 12 s to about 3 minutes, at several rates and bit rates.
const std::vector<DemoPiece>& DemoPieces();
// Interleaved samples of piece number index (its own key and tempo).
std::vector<float> ComposeDemoPiece(int index);
// The piece as an MP3 file, composed and encoded on the first call and kept; thread-safe.
const std::string& DemoPieceMp3(int index);
