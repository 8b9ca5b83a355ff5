// muzyka: searches and plays the audio of the service, and saves tracks as MP3 files.
#include "../platform/audio.h"
#include "../platform/gui.h"
#include "core.h"
#include "program_state.h"

#include <cstdio>
#include <cstring>

#ifndef MUZYKA_VERSION
#define MUZYKA_VERSION "0.1.0"
#endif

namespace {

void PrintUsage() {
    std::printf("Usage: muzyka [--service DOMAIN] [--audio-output device|null|wav:PATH]\n"
                "Searches and plays the audio of a VKontakte-style service.\n\n"
                "  --service DOMAIN  the service's domain (default vk.com); the login host is\n"
                "                    login.DOMAIN and the stream hosts csN.DOMAIN\n"
                "  --audio-output device|null|wav:PATH\n"
                "                    where the sound goes: the default sound device (the default;\n"
                "                    the null output when none opens), nowhere in real time, or a\n"
                "                    16-bit stereo 44100 Hz WAV file of what would be heard\n"
                "  --help            show this text and exit\n"
                "  --version         show the version and exit\n");
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            PrintUsage();
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("muzyka %s\n", MUZYKA_VERSION);
            return 0;
        }
        if (!std::strcmp(argv[i], "--service")) {
            if (i + 1 >= argc || !argv[i + 1][0]) {
                std::fprintf(stderr, "muzyka: --service needs a domain\n");
                return 2;
            }
            ServiceDomain = argv[++i];
            continue;
        }
        if (!std::strcmp(argv[i], "--audio-output") || !std::strncmp(argv[i], "--audio-output=", 15)) {
            const char* choice = argv[i][14] == '=' ? argv[i] + 15 : i + 1 < argc ? argv[++i] : "";
            if (!SelectAudioOutput(choice)) {
                std::fprintf(stderr, "muzyka: --audio-output takes device, null or wav:PATH\n");
                return 2;
            }
            continue;
        }
        if (!std::strncmp(argv[i], "--service=", 10) && argv[i][10]) {
            ServiceDomain = argv[i] + 10;
            continue;
        }
        std::fprintf(stderr, "muzyka: unknown option '%s' (try --help)\n", argv[i]);
        return 2;
    }
    InitialiseGui(argc, argv);
    RunStartUp();
    while (RunLoopPass() == PassContinue) {
    }
    RunReleaseOrder();
    return 0;
}
