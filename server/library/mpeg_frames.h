#pragma once
// MPEG audio frame headers, read without decoding: enough to tell whether a file named MP3
// still holds frames at its end, or is a few frames ahead of something else.
#include <cstddef>
#include <string>

// The length in bytes of the frame whose header begins at header (four bytes); 0 when those
// bytes are no frame header (or one of the free format, whose length no header tells).
std::size_t MpegFrameBytes(const unsigned char* header);

// Whether the last 32 KB of the file (before an ID3v1 tag) hold two frames one after the
// other, as every MP3 whose frames run to its end does.
bool EndsInMpegFrames(const std::string& path);
