#pragma once
// Files for tests that save into the working directory.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

// The download window's titles at the end: "Файл успешно сохранён!", and the start of
// "Файл не сохранён: " and the reason.
inline const std::string SavedTitle = "\xD4\xE0\xE9\xEB \xF3\xF1\xEF\xE5\xF8\xED\xEE \xF1\xEE\xF5\xF0\xE0\xED\xB8\xED!";
inline const std::string NotSaved = "\xD4\xE0\xE9\xEB \xED\xE5 \xF1\xEE\xF5\xF0\xE0\xED\xB8\xED: ";

// What a shell command writes on its standard output.
inline std::string CommandOutput(const std::string& command) {
    std::string said;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
        pclose(pipe);
    }
    return said;
}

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
