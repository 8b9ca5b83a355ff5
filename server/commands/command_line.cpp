/*
 * Helpers every command uses: the usage error and its status 2, the default state folder, and
 * making that folder and its files private to the user.
 */
#include "command_line.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int UsageError(const std::string& message) {
    std::fprintf(stderr, "muzyka-server: %s (try --help)\n", message.c_str());
    return 2;
}

std::string DefaultStateFolder() {
    // An empty XDG_STATE_HOME counts as unset; without HOME the folder lies under the working
    // directory.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) return std::string(state) + "/muzyka-server";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/state/muzyka-server";
}

std::string PrepareStateFolder(const std::string& folder) {
    std::error_code failed;
    // create_directories also succeeds on a path that exists already, so is_directory then catches
    // a path that names a file.
    std::filesystem::create_directories(folder, failed);
    if (failed || !std::filesystem::is_directory(folder)) {
        std::string reason = failed ? failed.message() : "it is no folder";
        std::fprintf(stderr, "muzyka-server: cannot make the state folder %s: %s\n", folder.c_str(), reason.c_str());
        return {};
    }
    chmod(folder.c_str(), 0700);
    return folder;
}

void KeepStatePrivate(const std::string& state) {
    // The umask keeps files made later private; chmod narrows the existing ones, and a missing
    // file just makes chmod fail unnoticed.
    umask(077);
    for (const char* name : {"accounts.sqlite", "accounts.sqlite-wal", "accounts.sqlite-shm", "accounts.sqlite-journal",
                             "library.sqlite", "library.sqlite-wal", "library.sqlite-shm"})
        chmod((state + "/" + name).c_str(), 0600);
}
