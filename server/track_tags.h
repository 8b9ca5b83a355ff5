#pragma once
// What a music file says of itself: its tags and length, read with TagLib.
#include "library_index.h"

#include <string>

// Fills the tags and seconds of file (whose path is set) from the file; false when it holds
// no MPEG audio. Without a title tag, the name tells: "Performer - Title.mp3", or the name alone.
bool ReadTrackTags(IndexedFile& file);
