#pragma once
// Files for tests that save into the working directory.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

// A file's bytes; empty when it cannot be read.
inline std::string FileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Makes a new directory under /tmp the working directory of the process, removed at its end;
// false when it could not. Test processes run side by side: each saves into one of its own.
inline bool EnterScratchWorkingDirectory() {
    static char directory[] = "/tmp/muzyka-files-XXXXXX";
    if (!mkdtemp(directory) || chdir(directory) != 0) return false;
    std::atexit([] { std::filesystem::remove_all(directory); });
    return true;
}
