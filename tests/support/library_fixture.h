#pragma once
// A music folder of a person's own, made for a test, and the server over it: tagged files with
// Cyrillic and accented names and tags, untagged ones, a text file named .mp3 and a link that
// leads out of the library.
#include "../../server/library/music_library.h"
#include "../../server/service/music_server.h"

#include <filesystem>
#include <memory>
#include <string>

constexpr const char* LibraryEmail = "owner@home.example";
constexpr const char* LibraryPassword = "correct horse&battery+staple";

struct LibraryUnderTest {
    std::filesystem::path root;      // a scratch folder: library/, outside/, state/
    std::filesystem::path library;
    std::string kinoFile, bjorkFile; // the tagged tracks' paths
    std::unique_ptr<MusicLibrary> index;
    std::unique_ptr<MusicServer> server;
    int port = -1;

    // Makes the folders and the account, scans and starts the server; port stays -1 when that fails.
    LibraryUnderTest();
    ~LibraryUnderTest();
    // The index and server started anew over the same folders and state, as at a restart.
    ScanFigures Restart();
};

// Frequencies of the tagged tracks' tones.
constexpr double KinoTone = 440, BjorkTone = 660;
