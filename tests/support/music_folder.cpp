/*
 * Writes test MP3 files and tags them with TagLib, either with UTF-8 ID3v2 text or with raw bytes
 * read as Latin-1; ToneMp3 makes the audio itself with the program's own encoder.
 */
#include "music_folder.h"

#include "../../server/demo/mp3_encoder.h"

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <fstream>

bool WriteTaggedMp3(const std::string& path, const std::string& mp3, const TrackTagsToWrite& tags) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The inner block closes the stream, so the bytes are flushed before TagLib opens the same
        // file.
        if (!(out << mp3)) return false;
    }
    // All three strings empty leaves the file untagged, even when number is set.
    if (tags.performer.empty() && tags.title.empty() && tags.album.empty()) return true;
    TagLib::MPEG::File file(path.c_str(), false);
    if (!file.isValid()) return false;
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    tag->setArtist(TagLib::String(tags.performer, TagLib::String::UTF8));
    tag->setTitle(TagLib::String(tags.title, TagLib::String::UTF8));
    tag->setAlbum(TagLib::String(tags.album, TagLib::String::UTF8));
    tag->setTrack(unsigned(tags.number));
    return file.save(TagLib::MPEG::File::ID3v2);
}

bool WriteLatin1TaggedMp3(const std::string& path, const std::string& mp3, const std::string& performerBytes,
                          const std::string& titleBytes, bool id3v1) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!(out << mp3)) return false;
    }
    TagLib::MPEG::File file(path.c_str(), false);
    if (!file.isValid()) return false;
    // Read as Latin-1, each byte becomes one character of the same value, so bytes of another code
    // page reach the tag unchanged.
    TagLib::Tag* tag = id3v1 ? static_cast<TagLib::Tag*>(file.ID3v1Tag(true)) : file.ID3v2Tag(true);
    tag->setArtist(TagLib::String(performerBytes, TagLib::String::Latin1));
    tag->setTitle(TagLib::String(titleBytes, TagLib::String::Latin1));
    return file.save(id3v1 ? TagLib::MPEG::File::ID3v1 : TagLib::MPEG::File::ID3v2);
}

std::string ToneMp3(double frequency, double seconds) {
    // Half amplitude, 44100 frames a second in two channels, encoded at 128 kb/s.
    return EncodeMp3(SineSamples(frequency, 0.5, seconds, 44100, 2), 44100, 2, 128);
}
