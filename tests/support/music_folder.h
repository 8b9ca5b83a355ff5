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
// Writes the MP3 bytes to path with performer and title tags of those bytes, stored as Latin-1
// (an ID3v1 tag, or ID3v2 frames marked Latin-1), as old players wrote Windows-1251.
bool WriteLatin1TaggedMp3(const std::string& path, const std::string& mp3, const std::string& performerBytes,
                          const std::string& titleBytes, bool id3v1);
// A second of a sine at the frequency, 44100 Hz stereo at 128 kb/s.
std::string ToneMp3(double frequency, double seconds = 1.0);
