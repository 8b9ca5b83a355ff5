#include "download_figures.h"

#include "../platform/files.h"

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

int ProgressShift(std::int64_t size) {
    int shift = 0;
    while ((size >> shift) > INT_MAX) ++shift;
    return shift;
}
