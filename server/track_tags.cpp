#include "track_tags.h"

#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>

namespace {

std::string Trimmed(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// "Performer - Title" from the file's name without its folder and extension.
void TagsFromName(IndexedFile& file) {
    std::string name = file.path.substr(file.path.rfind('/') + 1);
    if (std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    std::size_t dash = name.find(" - ");
    if (dash == std::string::npos) {
        file.title = Trimmed(name);
        return;
    }
    file.performer = Trimmed(name.substr(0, dash));
    file.title = Trimmed(name.substr(dash + 3));
}

} // namespace

bool ReadTrackTags(IndexedFile& file) {
    // Read-only: a file opened for writing tells the folder's watch it was written on close,
    // and the walker would read it all over again.
    TagLib::FileStream stream(file.path.c_str(), true);
    TagLib::MPEG::File mpeg(&stream, TagLib::ID3v2::FrameFactory::instance(), true, TagLib::AudioProperties::Fast);
    if (!mpeg.isValid() || !mpeg.audioProperties() || mpeg.audioProperties()->sampleRate() == 0) return false;
    file.seconds = mpeg.audioProperties()->lengthInSeconds();
    if (const TagLib::Tag* tag = mpeg.tag()) {
        file.performer = Trimmed(tag->artist().to8Bit(true));
        file.title = Trimmed(tag->title().to8Bit(true));
        file.album = Trimmed(tag->album().to8Bit(true));
        file.number = int(tag->track());
    }
    if (file.title.empty()) {
        std::string album = file.album;
        int number = file.number;
        std::string performer = file.performer;
        TagsFromName(file);
        if (file.performer.empty()) file.performer = performer;
        file.album = album, file.number = number;
    }
    return true;
}
