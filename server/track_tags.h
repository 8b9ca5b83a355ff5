#pragma once
// What a music file says of itself: its tags and length, read with TagLib.
#include "library_index.h"

#include <string>

// How the text of tags stored as Latin-1 (ID3v1, and ID3v2 frames so marked) is read: old
// Russian collections hold Windows-1251 there. Auto reads it so where it looks like it.
enum class TagEncoding { Auto, Windows1251, Latin1 };
// "auto", "windows-1251" or "latin-1"; false for anything else.
bool ParseTagEncoding(const std::string& name, TagEncoding& encoding);
const char* TagEncodingName(TagEncoding encoding);

// Fills the tags and seconds of file (whose path is set) from the file; false when it holds
// no MPEG audio. Without a title tag, the name tells: "Performer - Title.mp3", or the name alone.
bool ReadTrackTags(IndexedFile& file, TagEncoding encoding);
