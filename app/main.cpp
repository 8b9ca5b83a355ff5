// muzyka: searches and plays the audio of the service, and saves tracks as MP3 files.
#include "../platform/audio/audio.h"
#include "../platform/gui/gui.h"
#include "../platform/files/files.h"
#include "core.h"
#include "program_state.h"
#include "desktop_player.h"
#include "settings.h"

#include <cstdio>
#include <cstring>

#ifndef MUZYKA_VERSION
// Used only when the build defines no MUZYKA_VERSION of its own; --version prints it after the
// program's name.
#define MUZYKA_VERSION "0.1.0"
#endif

namespace {

// Goes to standard output, unlike the errors, which go to standard error; main returns 0 right
// after it, so options after --help are never looked at.
void PrintUsage() {
    std::printf("Usage: muzyka [--service DOMAIN] [--server ADDRESS:PORT] [--audio-output auto|pulse|portaudio|null|wav:PATH]\n"
                "Searches and plays the audio of a VKontakte-style service.\n\n"
                "  --service DOMAIN  the service's domain (default vk.com, or muzyka.home.arpa with\n"
                "                    --server); the login host is login.DOMAIN and the stream hosts csN.DOMAIN\n"
                "  --server ADDRESS:PORT\n"
                "                    connect every request to this server (a muzyka-server on this\n"
                "                    machine or another of the network), whatever its host name\n"
                "  --audio-output auto|pulse|portaudio|null|wav:PATH\n"
                "                    where the sound goes: auto (the default; also called device)\n"
                "                    is the desktop's sound server when one answers, else the sound\n"
                "                    device through PortAudio, else nowhere; pulse and portaudio ask\n"
                "                    for one of them (nowhere when it does not open); null is\n"
                "                    nowhere in real time; a WAV file gets 16-bit stereo 44100 Hz\n"
                "                    of what would be heard\n"
                "  --help            show this text and exit\n"
                "  --version         show the version and exit\n\n"
                "Settings: $XDG_CONFIG_HOME/muzyka/muzyka.conf (~/.config/muzyka/muzyka.conf), lines\n"
                "\"key = value\" with the keys service, server, email and password (the account to\n"
                "log in with; keep the file private: chmod 600), fingerprint (the pin of the server's\n"
                "key, sha256//..., as muzyka-server fingerprint prints it) and plain-http = yes. The\n"
                "command line wins over the file. A server of the network (or one with a fingerprint)\n"
                "is spoken to over HTTPS and must show the key of its pin, or else the key it showed\n"
                "first, kept in $XDG_STATE_HOME/muzyka/known_servers.\n\n"
                "The connection window (F2 opens it; so does a first start with no settings file and\n"
                "no --service or --server, a refused login, and a login no server answers) lists the\n"
                "muzyka-servers found on the network, takes an address and the account, shows the pin\n"
                "of a key not trusted before (compare it with muzyka-server fingerprint), writes the\n"
                "settings file (mode 600) and logs in with it at once.\n");
}

} // namespace

// Options are taken left to right, and the first bad one ends the program with code 2. Only
// service and server of commandLine are filled here; the rest stays empty, so the file alone can
// give the account and the fingerprint.
int main(int argc, char** argv) {
    ProgramSettings commandLine;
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
            // A missing or empty domain is an error; otherwise ++i consumes the value so the loop
            // does not read it as an option.
            if (i + 1 >= argc || !argv[i + 1][0]) {
                std::fprintf(stderr, "muzyka: --service needs a domain\n");
                return 2;
            }
            commandLine.service = argv[++i];
            continue;
        }
        if (!std::strcmp(argv[i], "--server")) {
            // Only a colon is required; what stands before and after it is not checked here.
            if (i + 1 >= argc || !std::strchr(argv[i + 1], ':')) {
                std::fprintf(stderr, "muzyka: --server needs ADDRESS:PORT\n");
                return 2;
            }
            commandLine.server = argv[++i];
            continue;
        }
        if (!std::strcmp(argv[i], "--audio-output") || !std::strncmp(argv[i], "--audio-output=", 15)) {
            // The option name is 14 characters, so character 14 is '=' only in the joined form,
            // which takes the rest of the argument. The split form takes the next argument, and
            // with none left an empty choice goes to SelectAudioOutput. The choice is made during
            // parsing, before the toolkit or any audio output exists.
            const char* choice = argv[i][14] == '=' ? argv[i] + 15 : i + 1 < argc ? argv[++i] : "";
            if (!SelectAudioOutput(choice)) {
                std::fprintf(stderr, "muzyka: --audio-output takes auto, pulse, portaudio, null or wav:PATH\n");
                return 2;
            }
            continue;
        }
        // An empty --service= falls through to the unknown-option error, as does any --server=,
        // which has no joined form.
        if (!std::strncmp(argv[i], "--service=", 10) && argv[i][10]) {
            commandLine.service = argv[i] + 10;
            continue;
        }
        std::fprintf(stderr, "muzyka: unknown option '%s' (try --help)\n", argv[i]);
        return 2;
    }
    ProgramSettings file;
    // Read whatever the command line says; false, for a file that is absent or unreadable, is what
    // marks a first start below.
    bool settingsRead = ReadSettingsFile(SettingsFilePath(), file);
    ApplySettings(commandLine, file);
    // A first start, with nothing chosen yet, asks where the music is.
    ConnectionWindowAtStart = !settingsRead && commandLine.service.empty() && commandLine.server.empty();
    // Settings are applied before the toolkit starts. The hand-over check comes before RunStartUp,
    // so a second copy shuts the toolkit down and exits 0 without creating a window.
    InitialiseGui(argc, argv);
    if (HandOverToRunningPlayer()) { // one player a session, as desktop players are
        ShutdownGui();
        return 0;
    }
    RunStartUp();
    // Each pass handles one event; only a close request of MainWindow ends the loop, and
    // RunReleaseOrder then lets go of what start-up made.
    while (RunLoopPass() == PassContinue) {
    }
    RunReleaseOrder();
    return 0;
}
