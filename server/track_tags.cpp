#include "track_tags.h"

#include "text_forms.h"

#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>

#include <algorithm>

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

// A tag's text as UTF-8. Text that TagLib read as Latin-1 holds only characters below 256:
// their bytes are Windows-1251 when the library says so, or when they look like it.
std::string TagText(const TagLib::String& text, TagEncoding encoding) {
    if (encoding == TagEncoding::Latin1 || !text.isLatin1()) return Trimmed(text.to8Bit(true));
    std::string bytes = text.to8Bit(false);
    bool high = std::any_of(bytes.begin(), bytes.end(), [](char byte) { return byte & 0x80; });
    if (high && (encoding == TagEncoding::Windows1251 || LooksLikeWindows1251(bytes))) return Trimmed(Utf8FromWindows1251(bytes));
    return Trimmed(text.to8Bit(true));
}

} // namespace

bool ParseTagEncoding(const std::string& name, TagEncoding& encoding) {
    if (name == "auto") encoding = TagEncoding::Auto;
    else if (name == "windows-1251") encoding = TagEncoding::Windows1251;
    else if (name == "latin-1") encoding = TagEncoding::Latin1;
    else return false;
    return true;
}

const char* TagEncodingName(TagEncoding encoding) {
    switch (encoding) {
    case TagEncoding::Windows1251: return "windows-1251";
    case TagEncoding::Latin1: return "latin-1";
    case TagEncoding::Auto: break;
    }
    return "auto";
}

bool ReadTrackTags(IndexedFile& file, TagEncoding encoding) {
    // Read-only: a file opened for writing tells the folder's watch it was written on close,
    // and the walker would read it all over again.
    TagLib::FileStream stream(file.path.c_str(), true);
    TagLib::MPEG::File mpeg(&stream, TagLib::ID3v2::FrameFactory::instance(), true, TagLib::AudioProperties::Fast);
    if (!mpeg.isValid() || !mpeg.audioProperties() || mpeg.audioProperties()->sampleRate() == 0) return false;
    file.seconds = mpeg.audioProperties()->lengthInSeconds();
    if (const TagLib::Tag* tag = mpeg.tag()) {
        file.performer = TagText(tag->artist(), encoding);
        file.title = TagText(tag->title(), encoding);
        file.album = TagText(tag->album(), encoding);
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
