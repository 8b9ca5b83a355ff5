#pragma once
// What a music file says of itself: its kind, tags and length, read with TagLib.
#include "library_index.h"

#include <string>

// How the text of tags stored as Latin-1 (ID3v1, and ID3v2 frames so marked) is read: old
// Russian collections hold Windows-1251 there, or KOI8-R, CP866, UTF-8. Auto tells them and
// Latin-1 apart by the letters each reading makes (GuessEightBit); the others read every such
// tag as they say.
enum class TagEncoding { Auto, Windows1251, Latin1 };
// "auto", "windows-1251" or "latin-1"; false for anything else.
bool ParseTagEncoding(const std::string& name, TagEncoding& encoding);
const char* TagEncodingName(TagEncoding encoding);

// Fills the tags, seconds and kind of file (whose path is set) from the file, whatever its
// format, told by its content: MP3, FLAC, Ogg Vorbis, Opus, Ogg FLAC, MP4 (AAC, ALAC), WAV, AIFF,
// WavPack, Monkey's Audio, WMA. False, with why ("not audio", "damaged", "unreadable"), when it
// is no track. Without a title tag, the name tells: "Performer - Title.ext", or the name alone.
bool ReadTrackTags(IndexedFile& file, TagEncoding encoding, std::string& why);
