#include "download_figures.h"

#include "../platform/files/files.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

const std::string SizeLabelStart = "\xD0\xE0\xE7\xEC\xE5\xF0 \xF4\xE0\xE9\xEB\xE0 :  ";       // "Размер файла :  "
const std::string ReceivedLabelStart = "\xCF\xEE\xEB\xF3\xF7\xE5\xED\xEE \xE1\xE0\xE9\xF2 :  "; // "Получено байт :  "
const std::string MegabyteUnit = "    \xCC\xE1\xE0\xE9\xF2";                                 // "    Мбайт"
const std::string PartSuffix = ".part";
const std::string Mp3Suffix = ".mp3";

} // namespace

std::string MegabyteFigure(std::int64_t bytes) {
    float megabytes = float(double(bytes) / 1048576.0);
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(megabytes));
    return text;
}

std::string SizeLabelText(std::int64_t size) { return SizeLabelStart + MegabyteFigure(size) + MegabyteUnit; }
std::string ReceivedLabelText(std::int64_t received) { return ReceivedLabelStart + MegabyteFigure(received) + MegabyteUnit; }

std::int64_t ReadContentLength(const std::string& answer) {
    std::size_t at = answer.find_first_not_of(" \t");
    if (at == std::string::npos) return 0;
    bool negative = answer[at] == '-';
    if (answer[at] == '+' || answer[at] == '-') ++at;
    std::uint64_t value = 0; // wraps as a 64-bit accumulator would, never undefined
    for (; at < answer.size() && answer[at] >= '0' && answer[at] <= '9'; ++at) value = value * 10 + std::uint64_t(answer[at] - '0');
    return std::int64_t(negative ? 0 - value : value);
}

std::string DownloadFileNameRule(const std::string& downloadFileName) {
    std::string name = downloadFileName.size() <= 2 ? std::string() : downloadFileName.substr(2);
    name.erase(0, name.find_first_not_of(' ') == std::string::npos ? name.size() : name.find_first_not_of(' '));
    for (char& c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == '\x7F') c = '_';
    if (!name.empty() && name.find_first_not_of('.') == std::string::npos) name.assign(name.size(), '_');
    bool mp3 = name.size() >= Mp3Suffix.size() && name.compare(name.size() - Mp3Suffix.size(), Mp3Suffix.size(), Mp3Suffix) == 0;
    std::string stem = mp3 ? name.substr(0, name.size() - Mp3Suffix.size()) : name;
    std::string ending = mp3 ? Mp3Suffix : std::string();
    // A row without a title is named by its number, never as a hidden ".mp3".
    if (stem.empty() && mp3) stem = downloadFileName.substr(0, downloadFileName.find_first_not_of("0123456789"));
    // The longest start of the stem that fits with its ending and ".part", counted in one pass:
    // each byte takes its own fixed length in the file system.
    std::size_t room = LongestFileSystemName - std::min(LongestFileSystemName, FileSystemNameLength(ending + PartSuffix));
    std::size_t kept = 0;
    for (std::size_t used = 0; kept < stem.size(); ++kept) {
        used += FileSystemByteLength(static_cast<unsigned char>(stem[kept]));
        if (used > room) break;
    }
    stem.resize(kept);
    return stem + ending;
}

namespace {

// The length of the MPEG audio frame whose header starts at data, 0 when it is no header.
std::size_t MpegFrameLength(const unsigned char* header) {
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return 0;
    int version = (header[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    int layer = (header[1] >> 1) & 3;   // 1: III, 2: II, 3: I
    int bitrateIndex = header[2] >> 4, rateIndex = (header[2] >> 2) & 3, padding = (header[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    static const int Kilobits[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1, layer I
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},     // layer III
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2 and 2.5, layer I
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // layers II and III
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int Rates[3] = {44100, 48000, 32000};
    bool mpeg1 = version == 3;
    int rate = Rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    int bitrate = Kilobits[mpeg1 ? 0 : 1][3 - layer] [bitrateIndex] * 1000;
    if (layer == 3) return std::size_t((12 * bitrate / rate + padding) * 4);
    int perSample = layer == 1 && !mpeg1 ? 72 : 144;
    return std::size_t(perSample * bitrate / rate + padding);
}

} // namespace

bool LooksLikeMpegAudio(const char* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (size >= 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') return true;
    // The first frame may follow a little junk; its successor must follow it exactly.
    for (std::size_t at = 0; at + 4 <= size && at < 4096; ++at) {
        std::size_t length = MpegFrameLength(bytes + at);
        if (length < 4) continue;
        if (at + length + 4 > size) return true; // the body ends within this frame or just after
        if (MpegFrameLength(bytes + at + length) != 0) return true;
    }
    return false;
}

int ProgressShift(std::int64_t size) {
    int shift = 0;
    while ((size >> shift) > INT_MAX) ++shift;
    return shift;
}
