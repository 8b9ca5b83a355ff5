#pragma once
// Music folders made for the tests and benchmarks: MP3 files encoded with libmp3lame and
// tagged with TagLib.
#include <string>

struct TrackTagsToWrite {
    std::string performer, title, album; // UTF-8; all empty: no tag at all
    int number = 0;
};

// Writes the MP3 bytes to path and tags the file; false when either fails.
bool WriteTaggedMp3(const std::string& path, const std::string& mp3, const TrackTagsToWrite& tags);
// A second of a sine at the frequency, 44100 Hz stereo at 128 kb/s.
std::string ToneMp3(double frequency, double seconds = 1.0);
