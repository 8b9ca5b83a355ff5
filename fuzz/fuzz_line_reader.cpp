// The line reader on any file: lines hold no line ending, and together with their endings they
// never add up to more than the file.
#include "../platform/files/files.h"
#include "scratch_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = WriteScratchFile("lines", data, size);
    if (path.empty()) return 0;
    TextFile* file = OpenTextFileForReading(path);
    if (!file) std::abort();
    std::size_t total = 0, lines = 0;
    while (!TextFileAtEnd(file)) {
        std::string line = ReadTextLine(file);
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();
        total += line.size() + 1; // at least one byte of ending, or the end of the file
        if (++lines > size + 1) std::abort();
    }
    if (total > size + 1) std::abort();
    CloseTextFile(file);
    return 0;
}
