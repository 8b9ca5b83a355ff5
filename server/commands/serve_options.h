#pragma once
// The serve command's options, as read from the command line.
#include "../library/track_tags.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ServeOptions {
    std::string domain, state, address = "127.0.0.1";
    int port = -1; // -1: the default (a free one for the demo)
    bool demo = false, tlsAsked = false, plainAsked = false;
    std::string certificate, key;
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> misbehaviours; // where, mode
    int hostileEvery = 0;
    std::string fileName; // --file: served as a track of fileBytes
    std::size_t fileBytes = 0;
    TagEncoding tagEncoding = TagEncoding::Auto;
    int mp3Kilobits = 192;
    std::uint64_t cacheBytes = std::uint64_t(2) << 30;
};

// Reads the options into options: -1 when the command is to go on, else the exit status to end
// with (0 after --help or --version, 2 after a usage error, said on standard error).
int ReadServeOptions(int argc, char** argv, ServeOptions& options);
// Only this machine can reach an address of the loopback network.
bool IsLoopbackAddress(const std::string& address);
