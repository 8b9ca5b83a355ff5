#include "id3_tag.h"

#include <cstdint>

namespace {

// Four bytes of seven bits each, as ID3v2.4 writes every size.
std::string SyncSafe(std::uint32_t size) {
    return {char((size >> 21) & 0x7F), char((size >> 14) & 0x7F), char((size >> 7) & 0x7F), char(size & 0x7F)};
}

std::string Frame(const char* id, const std::string& data) { return id + SyncSafe(std::uint32_t(data.size())) + std::string(2, '\0') + data; }

// Text frames are UTF-8 (encoding 3); a zero byte would end the text early, so there is none.
std::string TextFrame(const char* id, std::string text) {
    std::erase(text, '\0');
    return text.empty() ? std::string() : Frame(id, '\x03' + text);
}

} // namespace

std::string Id3v24Tag(const Id3Fields& fields) {
    std::string frames = TextFrame("TPE1", fields.performer) + TextFrame("TIT2", fields.title) + TextFrame("TALB", fields.album) +
                         TextFrame("TRCK", fields.track);
    if (!fields.coverType.empty() && !fields.cover.empty() && fields.cover.size() <= LargestCoverBytes)
        // UTF-8, the type, the front cover (3), an empty description, the picture.
        frames += Frame("APIC", '\x03' + fields.coverType + '\0' + '\x03' + '\0' + fields.cover);
    if (frames.empty()) return {};
    return std::string("ID3\x04\x00\x00", 6) + SyncSafe(std::uint32_t(frames.size())) + frames;
}
