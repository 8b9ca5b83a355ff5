// The download's file name rule on any DownloadFileName: the name never leaves the working
// directory and fits the file system with its ".part".
#include "../download/download_figures.h"
#include "../platform/files/files.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name = DownloadFileNameRule(std::string(reinterpret_cast<const char*>(data), size));
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) std::abort();
    if (name == "." || name == "..") std::abort();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp3") == 0 &&
        FileSystemNameLength(name + ".part") > LongestFileSystemName)
        std::abort();
    return 0;
}
