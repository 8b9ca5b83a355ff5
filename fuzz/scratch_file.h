#pragma once
// A fuzz input as a file of its own for this process, rewritten for every input. It lives in
// memory (/dev/shm) where there is such a place: on a disk, write-back costs more than the parse.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

// The file's path, or "" when it could not be written.
inline std::string WriteScratchFile(const char* kind, const std::uint8_t* data, std::size_t size) {
    static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                    "/muzyka-fuzz-" + kind + "-" + std::to_string(getpid());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return {};
    bool written = std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written ? path : std::string();
}
